#include "numeric/offset_array.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include "base/failure.h"

#if defined(__SANITIZE_ADDRESS__)
#define SETTLE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SETTLE_TEST_ASAN 1
#endif
#endif
#if defined(SETTLE_TEST_ASAN)
// Part of the address sanitizer's runtime interface.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace settle {
namespace {

static_assert(std::is_same_v<decltype(ivector(0, 0)), OffsetVector<std::int32_t>>);
static_assert(std::is_same_v<decltype(lvector(0, 0)), OffsetVector<std::int32_t>>);
static_assert(std::is_same_v<decltype(cvector(0, 0)), OffsetVector<char>>);
static_assert(std::is_same_v<decltype(dvector(0, 0)), OffsetVector<double>>);

// The address sanitizer reports the size asked for, so blocks are checked exactly there; the C
// library may round a block up, so elsewhere only "at least" can be checked.
void expect_block_holds(const void* block, std::size_t bytes) {
#if defined(SETTLE_TEST_ASAN)
  EXPECT_EQ(malloc_usable_size(const_cast<void*>(block)), bytes);
#else
  EXPECT_GE(malloc_usable_size(const_cast<void*>(block)), bytes);
#endif
}

// Only the address sanitizer counts the bytes in use exactly (the C library counts the freed blocks
// it caches for reuse as in use), so the checks that a release frees everything run in the
// sanitizer build (make sanitize) and skip elsewhere.
#if defined(SETTLE_TEST_ASAN)
constexpr bool HEAP_COUNTED = true;
std::size_t heap_in_use() {
  return __sanitizer_get_current_allocated_bytes();
}
#else
constexpr bool HEAP_COUNTED = false;
std::size_t heap_in_use() {
  return 0;
}
#endif
constexpr const char* NO_HEAP_COUNT =
    "the bytes in use are counted only under AddressSanitizer: run make sanitize";

template <class T>
void expect_vector_layout(const OffsetVector<T>& v, long nl, long nh) {
  expect_block_holds(v.block(), static_cast<std::size_t>(nh - nl + 2) * sizeof(T));
  for (long i = nl - 1; i <= nh; ++i) EXPECT_EQ(&v[i], v.block() + 1 + (i - nl)) << "index " << i;
}

template <class T>
void expect_matrix_layout(const OffsetMatrix<T>& m, long nrl, long nrh, long ncl, long nch) {
  const long nrow = nrh - nrl + 1;
  const long ncol = nch - ncl + 1;
  expect_vector_layout(m, nrl, nrh);
  T* data = m[nrl].block();
  expect_block_holds(data, static_cast<std::size_t>(nrow * ncol + 1) * sizeof(T));
  for (long i = nrl; i <= nrh; ++i) {
    for (long j = ncl; j <= nch; ++j) {
      EXPECT_EQ(&m[i][j], data + 1 + (i - nrl) * ncol + (j - ncl)) << "(" << i << ", " << j << ")";
    }
  }
}

TEST(Vector, HoldsTheSpareAndOneElementPerIndex) {
  struct Case {
    long nl, nh;
  };
  for (const Case c : {Case{1, 10}, Case{1, 0}, Case{-3, 2}, Case{7, 7}}) {
    SCOPED_TRACE(testing::Message() << "vector(" << c.nl << ", " << c.nh << ")");
    FloatVector v = vector(c.nl, c.nh);
    expect_vector_layout(v, c.nl, c.nh);
    for (long i = c.nl; i <= c.nh; ++i) v[i] = static_cast<float>(i);
    for (long i = c.nl; i <= c.nh; ++i) EXPECT_EQ(v[i], static_cast<float>(i));
    release_vector(v, c.nl, c.nh);
  }
}

TEST(Matrix, ElevenByTenHasATableOfTwelveAndContiguousRows) {
  FloatMatrix m = matrix(1, 11, 1, 10);
  expect_matrix_layout(m, 1, 11, 1, 10);
  EXPECT_EQ(&m[2][1], &m[1][10] + 1);
  EXPECT_EQ(&m[11][10], m[1].block() + 110);
  for (long i = 1; i <= 11; ++i) {
    for (long j = 1; j <= 10; ++j) m[i][j] = static_cast<float>(100 * i + j);
  }
  EXPECT_EQ(m[7][3], 703.0f);
  release_matrix(m, 1, 11, 1, 10);
}

TEST(Matrix, ReleaseFindsBothBlocksFromTheLowerBoundsAlone) {
  if (!HEAP_COUNTED) GTEST_SKIP() << NO_HEAP_COUNT;
  const std::size_t before = heap_in_use();
  FloatMatrix m = matrix(1, 11, 1, 10);
  // The count sees the two blocks, so a release that missed one would show.
  EXPECT_GE(heap_in_use(), before + 12 * sizeof(FloatVector) + 111 * sizeof(float));
  release_matrix(m, 1, 10, 1, -5);
  EXPECT_EQ(heap_in_use(), before);
}

// Each case makes a member with bounds of its own, checks its layout and releases it with upper
// bounds that are deliberately wrong, since only the lower ones may count.
struct MemberCase {
  const char* name;
  std::function<void()> make_check_release;
};

const MemberCase MEMBER_CASES[] = {
    {"ivector",
     [] {
       IntVector v = ivector(-2, 3);
       expect_vector_layout(v, -2, 3);
       release_ivector(v, -2, 0);
     }},
    {"cvector",
     [] {
       CharVector v = cvector(0, 4);
       expect_vector_layout(v, 0, 4);
       release_cvector(v, 0, 0);
     }},
    {"lvector",
     [] {
       IntVector v = lvector(5, 5);
       expect_vector_layout(v, 5, 5);
       release_lvector(v, 5, 0);
     }},
    {"dvector",
     [] {
       DoubleVector v = dvector(-1, 1);
       expect_vector_layout(v, -1, 1);
       release_dvector(v, -1, 0);
     }},
    {"matrix",
     [] {
       FloatMatrix m = matrix(0, 2, -1, 1);
       expect_matrix_layout(m, 0, 2, -1, 1);
       release_matrix(m, 0, 0, -1, 0);
     }},
    {"double_matrix",
     [] {
       DoubleMatrix m = double_matrix(1, 3, 2, 5);
       expect_matrix_layout(m, 1, 3, 2, 5);
       release_double_matrix(m, 1, 0, 2, 0);
     }},
    {"int_matrix",
     [] {
       IntMatrix m = int_matrix(-1, 0, 1, 1);
       expect_matrix_layout(m, -1, 0, 1, 1);
       release_int_matrix(m, -1, 5, 1, 5);
     }},
    {"matrix without rows",
     [] {
       FloatMatrix m = matrix(1, 0, 1, 4);
       expect_block_holds(m.block(), sizeof(FloatVector));
       release_matrix(m, 1, 0, 1, 4);
     }},
    {"submatrix",
     [] {
       FloatMatrix a = matrix(1, 4, 1, 5);
       FloatMatrix b = submatrix(a, 2, 3, 2, 4, 0, 1);
       expect_block_holds(b.block(), 3 * sizeof(FloatVector));
       for (long k = 0; k <= 1; ++k) {
         for (long c = 0; c <= 2; ++c) EXPECT_EQ(&b[0 + k][1 + c], &a[2 + k][2 + c]);
       }
       release_submatrix(b, 0, 9, 1, 9);
       release_matrix(a, 1, 4, 1, 5);
     }},
    {"convert_matrix",
     [] {
       float flat[6];
       FloatMatrix b = convert_matrix(flat, 0, 1, 1, 3);
       expect_block_holds(b.block(), 3 * sizeof(FloatVector));
       for (long k = 0; k <= 1; ++k) {
         for (long c = 0; c <= 2; ++c) EXPECT_EQ(&b[0 + k][1 + c], &flat[k * 3 + c]);
       }
       release_convert_matrix(b, 0, 9, 1, 9);
     }},
    {"f3tensor",
     [] {
       FloatTensor t = f3tensor(1, 2, 0, 2, -1, 1);
       expect_block_holds(t.block(), 3 * sizeof(FloatMatrix));
       expect_block_holds(t[1].block(), 7 * sizeof(FloatVector));
       float* data = t[1][0].block();
       expect_block_holds(data, 19 * sizeof(float));
       for (long i = 1; i <= 2; ++i) {
         for (long j = 0; j <= 2; ++j) {
           EXPECT_EQ(&t[i][j], t[1].block() + 1 + (i - 1) * 3 + j);
           for (long k = -1; k <= 1; ++k) {
             EXPECT_EQ(&t[i][j][k], data + 1 + ((i - 1) * 3 + j) * 3 + (k + 1));
           }
         }
       }
       release_f3tensor(t, 1, 0, 0, 0, -1, 0);
     }},
};

TEST(ArrayFamily, EveryMemberKeepsTheLayout) {
  for (const MemberCase& c : MEMBER_CASES) {
    SCOPED_TRACE(c.name);
    c.make_check_release();
  }
}

TEST(ArrayFamily, EveryMemberReleasesAllItMade) {
  if (!HEAP_COUNTED) GTEST_SKIP() << NO_HEAP_COUNT;
  for (const MemberCase& c : MEMBER_CASES) {
    SCOPED_TRACE(c.name);
    const std::size_t before = heap_in_use();
    c.make_check_release();
    EXPECT_EQ(heap_in_use(), before) << c.name;
  }
}

struct FailureCase {
  const char* name;
  std::function<void()> make;
  const char* message;
};

constexpr long HALF = LONG_MAX / 2;
constexpr long QUARTER = LONG_MAX / 4;

// Ranges whose blocks cannot be counted or addressed: they must end in the report, never in a
// small block made from a wrapped size.
const FailureCase FAILURE_CASES[] = {
    {"vector", [] { vector(1, LONG_MAX); }, "allocation failure in vector()"},
    {"vector beyond addressable bytes", [] { vector(1, QUARTER); },
     "allocation failure in vector()"},
    {"vector running backwards", [] { vector(5, 2); }, "allocation failure in vector()"},
    {"ivector", [] { ivector(LONG_MIN, LONG_MAX); }, "allocation failure in ivector()"},
    {"cvector", [] { cvector(1, LONG_MAX); }, "allocation failure in cvector()"},
    {"lvector", [] { lvector(1, LONG_MAX); }, "allocation failure in lvector()"},
    {"dvector", [] { dvector(1, QUARTER); }, "allocation failure in dvector()"},
    {"matrix row table", [] { matrix(1, LONG_MAX, 1, 1); }, "allocation failure 1 in matrix()"},
    {"matrix data", [] { matrix(1, 2, 1, HALF); }, "allocation failure 2 in matrix()"},
    {"double_matrix row table", [] { double_matrix(0, LONG_MAX, 1, 1); },
     "allocation failure 1 in matrix()"},
    {"double_matrix data", [] { double_matrix(1, 3, 1, QUARTER); },
     "allocation failure 2 in matrix()"},
    {"int_matrix data", [] { int_matrix(1, 2, 1, HALF); }, "allocation failure 2 in matrix()"},
    {"submatrix",
     [] {
       FloatMatrix whole = matrix(1, 1, 1, 1);
       try {
         submatrix(whole, 1, LONG_MAX, 1, 1, 1, 1);
       } catch (const FailureError&) {
         release_matrix(whole, 1, 1, 1, 1);
         throw;
       }
     },
     "allocation failure in submatrix()"},
    {"convert_matrix",
     [] {
       float flat[1];
       convert_matrix(flat, 1, LONG_MAX, 1, 1);
     },
     "allocation failure in convert_matrix()"},
    {"f3tensor row table", [] { f3tensor(1, LONG_MAX, 1, 1, 1, 1); },
     "allocation failure 1 in f3tensor()"},
    {"f3tensor column handles", [] { f3tensor(1, 2, 1, HALF, 1, 1); },
     "allocation failure 2 in f3tensor()"},
    {"f3tensor data", [] { f3tensor(1, 2, 1, 2, 1, QUARTER); },
     "allocation failure 3 in f3tensor()"},
#if !defined(SETTLE_TEST_ASAN)
    // A size that can be counted but exceeds any address space: the allocator itself refuses it.
    // The address sanitizer aborts on such a request instead of refusing it, hence the guard.
    {"vector refused by the allocator", [] { vector(1, 1L << 58); },
     "allocation failure in vector()"},
#endif
};

// The failure comes back to the caller with the maker's message, and whatever the maker had
// obtained before it is released again (the count is exact under the sanitizer's allocator).
TEST(ArrayFamily, StorageThatCannotBeHadIsAFailureThatKeepsNothing) {
  for (const FailureCase& c : FAILURE_CASES) {
    SCOPED_TRACE(c.name);
    const std::size_t before = heap_in_use();
    try {
      c.make();
      ADD_FAILURE() << "no failure";
    } catch (const FailureError& error) {
      EXPECT_EQ(error.failure().kind, FailureKind::NUMERIC);
      EXPECT_EQ(error.failure().subject, c.message);
      EXPECT_EQ(failure_message(error.failure()), "Numerical run-time error...\n" +
                                                      std::string(c.message) +
                                                      "\n...now exiting to system...\n");
    }
    EXPECT_EQ(heap_in_use(), before);
  }
}

}  // namespace
}  // namespace settle
