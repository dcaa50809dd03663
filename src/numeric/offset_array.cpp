#include "numeric/offset_array.h"

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>

#include "base/failure.h"

namespace settle {
namespace {

constexpr const char* MATRIX_TABLE_FAILURE = "allocation failure 1 in matrix()";
constexpr const char* MATRIX_DATA_FAILURE = "allocation failure 2 in matrix()";

// An element count, or none when the bounds give a number that does not fit in a long: such a
// block could never be had, so it takes the failure path instead of wrapping to a small size.
using Count = std::optional<long>;

Count extent(long lo, long hi) {
  long span = 0;
  if (__builtin_sub_overflow(hi, lo, &span) || __builtin_add_overflow(span, 1L, &span)) {
    return std::nullopt;
  }
  return span;
}

Count plus_one(Count n) {
  long sum = 0;
  if (!n || __builtin_add_overflow(*n, 1L, &sum)) return std::nullopt;
  return sum;
}

Count product(Count a, Count b) {
  long result = 0;
  if (!a || !b || __builtin_mul_overflow(*a, *b, &result)) return std::nullopt;
  return result;
}

[[noreturn]] void storage_failure(const char* message) {
  throw FailureError({FailureKind::NUMERIC, message});
}

// Every block holds at least its spare, so a count below 1 cannot be had; nor can one whose
// elements a pointer difference could not span, since indexing it would overflow. Null then.
template <class T>
T* try_block(Count count) {
  constexpr long MOST = std::numeric_limits<std::ptrdiff_t>::max() / static_cast<long>(sizeof(T));
  const bool possible = count && *count >= 1 && *count <= MOST;
  void* block = possible ? std::malloc(static_cast<std::size_t>(*count) * sizeof(T)) : nullptr;
  return static_cast<T*>(block);
}

template <class T>
T* obtain_block(Count count, const char* message) {
  T* block = try_block<T>(count);
  if (block == nullptr) storage_failure(message);
  return block;
}

template <class T>
OffsetVector<T> make_vector(long nl, long nh, const char* message) {
  T* block = obtain_block<T>(plus_one(extent(nl, nh)), message);
  return {block + 1, nl};
}

template <class T>
void free_vector(const OffsetVector<T>& v, long nl) {
  std::free(&v[nl - 1]);
}

// Fills table elements 1..nrow with handles on consecutive runs of ncol elements of data from
// element 1 on. The spare element 0 gets the handle of the first run as well, so the data block
// can be found from the table even when there are no rows.
template <class T>
void point_rows(OffsetVector<T>* table, long nrow, T* data, long ncol, long lo) {
  new (table) OffsetVector<T>{data + 1, lo};
  T* row = data + 1;
  for (long k = 1; k <= nrow; ++k) {
    new (table + k) OffsetVector<T>{row, lo};
    row += ncol;  // after the last row this is one past the end of the block
  }
}

template <class T>
OffsetMatrix<T> make_matrix(long nrl, long nrh, long ncl, long nch, const char* table_message,
                            const char* data_message) {
  const Count nrow = extent(nrl, nrh);
  const Count ncol = extent(ncl, nch);
  auto* table = obtain_block<OffsetVector<T>>(plus_one(nrow), table_message);
  T* data = try_block<T>(plus_one(product(nrow, ncol)));
  if (data == nullptr) {
    std::free(table);
    storage_failure(data_message);
  }
  point_rows(table, *nrow, data, *ncol, ncl);
  return {table + 1, nrl};
}

template <class T>
void free_matrix(const OffsetMatrix<T>& m, long nrl, long ncl) {
  std::free(&m[nrl - 1][ncl - 1]);
  std::free(&m[nrl - 1]);
}

template <class T>
OffsetTensor<T> make_tensor(long nrl, long nrh, long ncl, long nch, long ndl, long ndh) {
  const Count cells = product(extent(nrl, nrh), extent(ncl, nch));
  const Count ndep = extent(ndl, ndh);
  const OffsetTensor<T> t =
      make_matrix<OffsetVector<T>>(nrl, nrh, ncl, nch, "allocation failure 1 in f3tensor()",
                                   "allocation failure 2 in f3tensor()");
  T* data = try_block<T>(plus_one(product(cells, ndep)));
  if (data == nullptr) {
    free_matrix(t, nrl, ncl);
    storage_failure("allocation failure 3 in f3tensor()");
  }
  // The column handles are a table of their own, one run of ndep elements per (row, column) cell.
  point_rows(t[nrl - 1].block(), *cells, data, *ndep, ndl);
  return t;
}

template <class T>
void free_tensor(const OffsetTensor<T>& t, long nrl, long ncl, long ndl) {
  std::free(&t[nrl - 1][ncl - 1][ndl - 1]);
  free_matrix(t, nrl, ncl);
}

}  // namespace

FloatVector vector(long nl, long nh) {
  return make_vector<float>(nl, nh, "allocation failure in vector()");
}

IntVector ivector(long nl, long nh) {
  return make_vector<std::int32_t>(nl, nh, "allocation failure in ivector()");
}

CharVector cvector(long nl, long nh) {
  return make_vector<char>(nl, nh, "allocation failure in cvector()");
}

IntVector lvector(long nl, long nh) {
  return make_vector<std::int32_t>(nl, nh, "allocation failure in lvector()");
}

DoubleVector dvector(long nl, long nh) {
  return make_vector<double>(nl, nh, "allocation failure in dvector()");
}

void release_vector(FloatVector v, long nl, long /*nh*/) {
  free_vector(v, nl);
}
void release_ivector(IntVector v, long nl, long /*nh*/) {
  free_vector(v, nl);
}
void release_cvector(CharVector v, long nl, long /*nh*/) {
  free_vector(v, nl);
}
void release_lvector(IntVector v, long nl, long /*nh*/) {
  free_vector(v, nl);
}
void release_dvector(DoubleVector v, long nl, long /*nh*/) {
  free_vector(v, nl);
}

FloatMatrix matrix(long nrl, long nrh, long ncl, long nch) {
  return make_matrix<float>(nrl, nrh, ncl, nch, MATRIX_TABLE_FAILURE, MATRIX_DATA_FAILURE);
}

DoubleMatrix double_matrix(long nrl, long nrh, long ncl, long nch) {
  return make_matrix<double>(nrl, nrh, ncl, nch, MATRIX_TABLE_FAILURE, MATRIX_DATA_FAILURE);
}

IntMatrix int_matrix(long nrl, long nrh, long ncl, long nch) {
  return make_matrix<std::int32_t>(nrl, nrh, ncl, nch, MATRIX_TABLE_FAILURE, MATRIX_DATA_FAILURE);
}

void release_matrix(FloatMatrix m, long nrl, long /*nrh*/, long ncl, long /*nch*/) {
  free_matrix(m, nrl, ncl);
}

void release_double_matrix(DoubleMatrix m, long nrl, long /*nrh*/, long ncl, long /*nch*/) {
  free_matrix(m, nrl, ncl);
}

void release_int_matrix(IntMatrix m, long nrl, long /*nrh*/, long ncl, long /*nch*/) {
  free_matrix(m, nrl, ncl);
}

FloatMatrix submatrix(FloatMatrix a, long oldrl, long oldrh, long oldcl, long /*oldch*/, long newrl,
                      long newcl) {
  const Count nrow = extent(oldrl, oldrh);
  auto* table = obtain_block<FloatVector>(plus_one(nrow), "allocation failure in submatrix()");
  for (long k = 0; k < *nrow; ++k) new (table + 1 + k) FloatVector{&a[oldrl + k][oldcl], newcl};
  return {table + 1, newrl};
}

void release_submatrix(FloatMatrix b, long nrl, long /*nrh*/, long /*ncl*/, long /*nch*/) {
  std::free(&b[nrl - 1]);
}

FloatMatrix convert_matrix(float* a, long nrl, long nrh, long ncl, long nch) {
  const Count nrow = extent(nrl, nrh);
  const Count ncol = extent(ncl, nch);
  // No flat array holds a negative or uncountable number of elements, so no view of one can be had.
  const Count cells = product(nrow, ncol);
  const Count rows = (cells && *cells >= 0) ? plus_one(nrow) : std::nullopt;
  auto* table = obtain_block<FloatVector>(rows, "allocation failure in convert_matrix()");
  float* row = a;
  for (long k = 1; k <= *nrow; ++k) {
    new (table + k) FloatVector{row, ncl};
    row += *ncol;
  }
  return {table + 1, nrl};
}

void release_convert_matrix(FloatMatrix b, long nrl, long /*nrh*/, long /*ncl*/, long /*nch*/) {
  std::free(&b[nrl - 1]);
}

FloatTensor f3tensor(long nrl, long nrh, long ncl, long nch, long ndl, long ndh) {
  return make_tensor<float>(nrl, nrh, ncl, nch, ndl, ndh);
}

void release_f3tensor(FloatTensor t, long nrl, long /*nrh*/, long ncl, long /*nch*/, long ndl,
                      long /*ndh*/) {
  free_tensor(t, nrl, ncl, ndl);
}

}  // namespace settle
