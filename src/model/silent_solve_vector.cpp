#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "model/silent_solve.h"

// The silent solve's steps in vector registers: each lane is one energy level, and every lane
// takes the plain path's operations in its order (separate multiplies and adds, the same operand
// order, the same ordered comparisons), so each path gives the plain path's bits. The functions
// are compiled for their instruction sets and called only where the processor has them.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

namespace settle {
namespace {

constexpr int PADDED = 24;  // levels 0..23: three vectors of 8 or six of 4
constexpr int ABOVE_TOP = XMAX + 1;
static_assert(ABOVE_TOP < PADDED);

// The terms level by level, padded: levels 0 and 21..23 read cell 0 with weight 0, and their
// results are replaced by those of the plain path (0 and D at level 0; the cell above the top).
struct PaddedTerms {
  alignas(64) std::array<double, PADDED> search_low{};
  alignas(64) std::array<double, PADDED> search_high{};
  alignas(64) std::array<double, PADDED> stay_low{};
  alignas(64) std::array<double, PADDED> stay_high{};
  alignas(64) std::array<double, PADDED> reward_adult{};
  alignas(64) std::array<double, PADDED> reward_biofilm{};
  alignas(64) std::array<std::int64_t, PADDED> search_cell{};  // the cell and the cell above
  alignas(64) std::array<std::int64_t, PADDED> search_next{};
  alignas(64) std::array<std::int64_t, PADDED> stay_cell{};
  alignas(64) std::array<std::int64_t, PADDED> stay_next{};
};

PaddedTerms padded_terms(const SilentTerms& k) {
  PaddedTerms t;
  for (int x = 1; x <= XMAX; ++x) {
    t.search_low[x] = k.search.low[x];
    t.search_high[x] = k.search.high[x];
    t.stay_low[x] = k.stay.low[x];
    t.stay_high[x] = k.stay.high[x];
    t.reward_adult[x] = k.reward_adult[x];
    t.reward_biofilm[x] = k.reward_biofilm[x];
    t.search_cell[x] = k.search.cell[x];
    t.search_next[x] = k.search.cell[x] + 1;
    t.stay_cell[x] = k.stay.cell[x];
    t.stay_next[x] = k.stay.cell[x] + 1;
  }
  return t;
}

// --- AVX-512: the fitness row lives in three registers, read by permutes ---

constexpr int WIDE = 8;
constexpr int WIDE_VECTORS = PADDED / WIDE;

// One reading of the row held in (r0, r1, r2) at `cell` per lane: a cell of 16 or more is in r2.
struct WideReading {
  __m512i cell;
  __mmask8 in_top;
};

[[gnu::target("avx512f,avx512vl")]] inline __m512d read_row(const __m512d (&row)[WIDE_VECTORS],
                                                            const WideReading& r) {
  const __m512d low = _mm512_permutex2var_pd(row[0], r.cell, row[1]);
  // the masked form over every lane (docs/performance.md says why)
  const __m512d top = _mm512_mask_permutexvar_pd(row[2], 0xFF, r.cell, row[2]);
  return _mm512_mask_blend_pd(r.in_top, low, top);
}

[[gnu::target("avx512f,avx512vl")]] WideReading wide_reading(const std::int64_t* cells) {
  const __m512i cell = _mm512_load_si512(cells);
  return {cell, _mm512_cmpge_epi64_mask(cell, _mm512_set1_epi64(2 * WIDE))};
}

// How the levels of a solve read the row. The cells that one vector of levels reads (each level's
// cell and the cell above) lie all below 16, in r0 and r1, or all from 8 up, in r1 and r2, unless a
// rounding far from 0 spreads them: one permute of those two registers then reads them, in place
// of two permutes and a blend. The lanes of no level (0 and 21..23) read whatever their index
// picks there: their results are replaced. Cells rise with the level, so the vectors that read in
// r0 and r1 come first: a solve's reading of one kind (search or stay) is the number of them, 0 to
// 3, or ANY_CELL when some vector's cells lie in neither pair, and every vector is then read by two
// permutes and a blend.
constexpr int ANY_CELL = -1;

// 0 when levels first..last read their cells and the cells above in r0 and r1, 1 when in r1 and r2
// and not in r0 and r1, ANY_CELL when in neither.
int window_of(const PaddedTerms& t, bool search, int first, int last) {
  const std::array<std::int64_t, PADDED>& cell = search ? t.search_cell : t.stay_cell;
  const std::array<std::int64_t, PADDED>& next = search ? t.search_next : t.stay_next;
  std::int64_t lowest = cell[first];
  std::int64_t highest = next[first];
  for (int x = first; x <= last; ++x) {
    lowest = std::min({lowest, cell[x], next[x]});
    highest = std::max({highest, cell[x], next[x]});
  }
  if (lowest >= 0 && highest < 2 * WIDE) return 0;
  if (lowest >= WIDE && highest < 3 * WIDE) return 1;
  return ANY_CELL;
}

// The number of vectors, from the first, that read one kind in r0 and r1 while the rest read it in
// r1 and r2, or ANY_CELL. Only the levels that decide count: 1..7, 8..15 and 16..20.
int low_vectors(const PaddedTerms& t, bool search) {
  const int windows[WIDE_VECTORS] = {window_of(t, search, 1, WIDE - 1),
                                     window_of(t, search, WIDE, 2 * WIDE - 1),
                                     window_of(t, search, 2 * WIDE, XMAX)};
  int low = 0;
  while (low < WIDE_VECTORS && windows[low] == 0) ++low;
  for (int v = low; v < WIDE_VECTORS; ++v) {
    if (windows[v] != 1) return ANY_CELL;
  }
  return low;
}

// What follows, the bodies that for_each_wide_vector takes among them, is compiled for AVX-512.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl")
// clang takes no target from the pragma above, and its lambdas, which carry no attribute of
// their own, would be compiled without the instructions they inline.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512vl"))), apply_to = function)
#endif

// Calls body(V) for V = 0, 1, 2, each a constant of its own type.
template <class Body>
[[gnu::always_inline]] inline void for_each_wide_vector(Body&& body) {
  body(std::integral_constant<int, 0>{});
  body(std::integral_constant<int, 1>{});
  body(std::integral_constant<int, 2>{});
}
static_assert(WIDE_VECTORS == 3);

// Reads the row for vector V of levels, of a reading whose first LOW vectors read in r0 and r1.
template <int LOW, int V>
[[gnu::always_inline]] inline __m512d read_levels(const __m512d (&row)[WIDE_VECTORS],
                                                  const WideReading& r, __m512i window_cell) {
  if constexpr (LOW == ANY_CELL) {
    return read_row(row, r);
  } else if constexpr (V < LOW) {
    return _mm512_permutex2var_pd(row[0], window_cell, row[1]);
  } else {
    return _mm512_permutex2var_pd(row[1], window_cell, row[2]);
  }
}

// The index within its pair of registers of each lane's cell: cell - 8 in r1 and r2.
template <int LOW, int V>
inline __m512i window_index(const WideReading& r) {
  if constexpr (LOW != ANY_CELL && V >= LOW) {
    return _mm512_sub_epi64(r.cell, _mm512_set1_epi64(WIDE));
  } else {
    return r.cell;
  }
}

// The steps of silent_steps_avx512, whose first SEARCH vectors read the search's cells in r0 and
// r1 and first STAY vectors the stay's (ANY_CELL: each vector by two permutes and a blend).
template <int SEARCH, int STAY>
[[gnu::target("avx512f,avx512vl")]] void wide_steps(const SilentTerms& k, const PaddedTerms& t,
                                                    StepFitness& fitness, double above_top,
                                                    DecisionTable& table) {
  alignas(64) std::array<double, PADDED> start{};
  std::copy(fitness.begin(), fitness.end(), start.begin());
  __m512d row[WIDE_VECTORS];
  WideReading search_cell[WIDE_VECTORS], search_next[WIDE_VECTORS];
  WideReading stay_cell[WIDE_VECTORS], stay_next[WIDE_VECTORS];
  __m512i search_cell_index[WIDE_VECTORS], search_next_index[WIDE_VECTORS];
  __m512i stay_cell_index[WIDE_VECTORS], stay_next_index[WIDE_VECTORS];
  __m512d search_low[WIDE_VECTORS], search_high[WIDE_VECTORS];
  __m512d stay_low[WIDE_VECTORS], stay_high[WIDE_VECTORS];
  __m512d reward_adult[WIDE_VECTORS], reward_biofilm[WIDE_VECTORS];
  for_each_wide_vector([&](auto vector) {
    constexpr int v = vector();
    const int at = WIDE * v;
    row[v] = _mm512_load_pd(start.data() + at);
    search_cell[v] = wide_reading(t.search_cell.data() + at);
    search_next[v] = wide_reading(t.search_next.data() + at);
    stay_cell[v] = wide_reading(t.stay_cell.data() + at);
    stay_next[v] = wide_reading(t.stay_next.data() + at);
    search_cell_index[v] = window_index<SEARCH, v>(search_cell[v]);
    search_next_index[v] = window_index<SEARCH, v>(search_next[v]);
    stay_cell_index[v] = window_index<STAY, v>(stay_cell[v]);
    stay_next_index[v] = window_index<STAY, v>(stay_next[v]);
    search_low[v] = _mm512_load_pd(t.search_low.data() + at);
    search_high[v] = _mm512_load_pd(t.search_high.data() + at);
    stay_low[v] = _mm512_load_pd(t.stay_low.data() + at);
    stay_high[v] = _mm512_load_pd(t.stay_high.data() + at);
    reward_adult[v] = _mm512_load_pd(t.reward_adult.data() + at);
    reward_biofilm[v] = _mm512_load_pd(t.reward_biofilm.data() + at);
  });
  // levels 1..20 decide; level 0 is dead and 21..23 are no levels, whatever their lanes read
  const __mmask8 live[WIDE_VECTORS] = {0xFE, 0xFF, 0x1F};
  const __mmask8 above_top_lane = 1 << (ABOVE_TOP - 2 * WIDE);
  const __m512d zero = _mm512_setzero_pd();
  const __m512d lamda_ad = _mm512_set1_pd(k.lamda_ad);
  const __m512d lamda_bio = _mm512_set1_pd(k.lamda_bio);
  const __m512d rho1 = _mm512_set1_pd(k.rho1);
  const __m512d no_encounter = _mm512_set1_pd(k.no_encounter);
  const __m512d search_survival = _mm512_set1_pd(k.search_survival);
  const __m512d above = _mm512_set1_pd(above_top);
  const __m256i dead = _mm256_set1_epi32(CODE_DEAD);
  const __m256i stay_code = _mm256_set1_epi32(CODE_STAY);
  const __m256i reject = _mm256_set1_epi32(SEARCH_CODES[0][0]);
  const __m256i biofilm_only = _mm256_set1_epi32(SEARCH_CODES[0][1]);
  const __m256i adult_only = _mm256_set1_epi32(SEARCH_CODES[1][0]);
  const __m256i either = _mm256_set1_epi32(SEARCH_CODES[1][1]);
  for (int step = TMAX - 1; step >= 0; --step) {
    __m512d now[WIDE_VECTORS];
    int* codes = table[static_cast<std::size_t>(step)].data();
    for_each_wide_vector([&](auto vector) {
      constexpr int v = vector();
      const __m512d go_on = _mm512_add_pd(
          _mm512_mul_pd(search_low[v],
                        read_levels<SEARCH, v>(row, search_cell[v], search_cell_index[v])),
          _mm512_mul_pd(search_high[v],
                        read_levels<SEARCH, v>(row, search_next[v], search_next_index[v])));
      __m512d value = _mm512_mul_pd(go_on, no_encounter);
      const __mmask8 adult = _mm512_cmp_pd_mask(reward_adult[v], go_on, _CMP_GT_OQ);
      value = _mm512_add_pd(
          _mm512_mul_pd(lamda_ad, _mm512_mask_blend_pd(adult, go_on, reward_adult[v])), value);
      const __mmask8 biofilm = _mm512_cmp_pd_mask(reward_biofilm[v], go_on, _CMP_GT_OQ);
      value = _mm512_add_pd(
          _mm512_mul_pd(lamda_bio, _mm512_mask_blend_pd(biofilm, go_on, reward_biofilm[v])), value);
      const __m512d stay_read = _mm512_add_pd(
          _mm512_mul_pd(stay_low[v], read_levels<STAY, v>(row, stay_cell[v], stay_cell_index[v])),
          _mm512_mul_pd(stay_high[v], read_levels<STAY, v>(row, stay_next[v], stay_next_index[v])));
      const __m512d value_stay = _mm512_mul_pd(stay_read, rho1);
      const __m512d value_search = _mm512_mul_pd(search_survival, value);
      const __mmask8 search = _mm512_cmp_pd_mask(value_search, value_stay, _CMP_GE_OQ) &
                              _mm512_cmp_pd_mask(value_search, zero, _CMP_GT_OQ) & live[v];
      const __mmask8 stays = _mm512_cmp_pd_mask(value_stay, value_search, _CMP_GT_OQ) &
                             _mm512_cmp_pd_mask(value_stay, zero, _CMP_GT_OQ) & live[v] &
                             static_cast<__mmask8>(~search);
      now[v] =
          _mm512_mask_mov_pd(_mm512_mask_mov_pd(zero, stays, value_stay), search, value_search);
      __m256i searched = reject;
      searched = _mm256_mask_mov_epi32(searched, adult & ~biofilm, adult_only);
      searched = _mm256_mask_mov_epi32(searched, ~adult & biofilm, biofilm_only);
      searched = _mm256_mask_mov_epi32(searched, adult & biofilm, either);
      __m256i code = _mm256_mask_mov_epi32(dead, stays, stay_code);
      code = _mm256_mask_mov_epi32(code, search, searched);
      if constexpr (v + 1 < WIDE_VECTORS) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + WIDE * v), code);
      } else {
        _mm256_mask_storeu_epi32(codes + WIDE * v, live[v],
                                 code);  // cells above 20 stay as they are
      }
    });
    now[WIDE_VECTORS - 1] = _mm512_mask_mov_pd(now[WIDE_VECTORS - 1], above_top_lane, above);
    for (int v = 0; v < WIDE_VECTORS; ++v) row[v] = now[v];
  }
  for (int v = 0; v < WIDE_VECTORS; ++v) _mm512_store_pd(start.data() + WIDE * v, row[v]);
  std::copy_n(start.begin(), fitness.size(), fitness.begin());
}

// wide_steps for each number of vectors that read the search's cells and the stay's in r0 and r1.
using WideSteps = void (*)(const SilentTerms&, const PaddedTerms&, StepFitness&, double,
                           DecisionTable&);
template <int SEARCH, int... STAY>
constexpr std::array<WideSteps, sizeof...(STAY)> wide_steps_row(
    std::integer_sequence<int, STAY...>) {
  return {&wide_steps<SEARCH, STAY>...};
}
template <int... SEARCH>
constexpr std::array<std::array<WideSteps, WIDE_VECTORS + 1>, sizeof...(SEARCH)> wide_steps_table(
    std::integer_sequence<int, SEARCH...>) {
  return {wide_steps_row<SEARCH>(std::make_integer_sequence<int, WIDE_VECTORS + 1>{})...};
}
constexpr auto WIDE_STEPS = wide_steps_table(std::make_integer_sequence<int, WIDE_VECTORS + 1>{});

}  // namespace

[[gnu::target("avx512f,avx512vl")]] void silent_steps_avx512(const SilentTerms& k,
                                                             StepFitness& fitness, double above_top,
                                                             DecisionTable& table) {
  const PaddedTerms t = padded_terms(k);
  const int search = low_vectors(t, true);
  const int stay = low_vectors(t, false);
  if (search == ANY_CELL || stay == ANY_CELL) {
    wide_steps<ANY_CELL, ANY_CELL>(k, t, fitness, above_top, table);
    return;
  }
  WIDE_STEPS[search][stay](k, t, fitness, above_top, table);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
#pragma GCC pop_options

// --- AVX2: the fitness row in memory ---

namespace {

constexpr int NARROW = 4;
constexpr int NARROW_VECTORS = PADDED / NARROW;

// The cells of four levels.
struct NarrowCells {
  std::int64_t cell[NARROW];
};

NarrowCells narrow_cells(const std::int64_t* cells) {
  return {{cells[0], cells[1], cells[2], cells[3]}};
}

// Four scalar loads rather than a gather: a gather of what the step before has just stored
// waits for the stores to reach the cache, scalar loads take the stored values on.
[[gnu::target("avx2")]] inline __m256d read_cells(const double* row, const NarrowCells& c) {
  return _mm256_setr_pd(row[c.cell[0]], row[c.cell[1]], row[c.cell[2]], row[c.cell[3]]);
}

}  // namespace

[[gnu::target("avx2")]] void silent_steps_avx2(const SilentTerms& k, StepFitness& fitness,
                                               double above_top, DecisionTable& table) {
  const PaddedTerms t = padded_terms(k);
  // two rows take turns as a step's future and its present
  alignas(32) std::array<double, PADDED> first{};
  alignas(32) std::array<double, PADDED> second{};
  std::copy(fitness.begin(), fitness.end(), first.begin());
  double* next = first.data();
  double* now = second.data();
  NarrowCells search_cell[NARROW_VECTORS], search_next[NARROW_VECTORS];
  NarrowCells stay_cell[NARROW_VECTORS], stay_next[NARROW_VECTORS];
  for (int v = 0; v < NARROW_VECTORS; ++v) {
    search_cell[v] = narrow_cells(t.search_cell.data() + NARROW * v);
    search_next[v] = narrow_cells(t.search_next.data() + NARROW * v);
    stay_cell[v] = narrow_cells(t.stay_cell.data() + NARROW * v);
    stay_next[v] = narrow_cells(t.stay_next.data() + NARROW * v);
  }
  const __m256d ones = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  const __m256d zero = _mm256_setzero_pd();
  // levels 1..20 decide: all of vectors 1..4, lanes 1..3 of vector 0 and lane 0 of vector 5
  const __m256d first_live = _mm256_blend_pd(ones, zero, 0b0001);
  const __m256d last_live = _mm256_blend_pd(zero, ones, 0b0001);
  const __m256d tail = _mm256_setr_pd(0, above_top, 0, 0);  // levels 20..23: the cell above the top
  const __m256d lamda_ad = _mm256_set1_pd(k.lamda_ad);
  const __m256d lamda_bio = _mm256_set1_pd(k.lamda_bio);
  const __m256d rho1 = _mm256_set1_pd(k.rho1);
  const __m256d no_encounter = _mm256_set1_pd(k.no_encounter);
  const __m256d search_survival = _mm256_set1_pd(k.search_survival);
  const __m256d dead = _mm256_set1_pd(CODE_DEAD);
  const __m256d stay_code = _mm256_set1_pd(CODE_STAY);
  const __m256d reject = _mm256_set1_pd(SEARCH_CODES[0][0]);
  const __m256d biofilm_only = _mm256_set1_pd(SEARCH_CODES[0][1]);
  const __m256d adult_only = _mm256_set1_pd(SEARCH_CODES[1][0]);
  const __m256d either = _mm256_set1_pd(SEARCH_CODES[1][1]);
  for (int step = TMAX - 1; step >= 0; --step) {
    int* codes = table[static_cast<std::size_t>(step)].data();
    for (int v = 0; v < NARROW_VECTORS; ++v) {
      const int at = NARROW * v;
      const __m256d go_on = _mm256_add_pd(
          _mm256_mul_pd(_mm256_load_pd(t.search_low.data() + at), read_cells(next, search_cell[v])),
          _mm256_mul_pd(_mm256_load_pd(t.search_high.data() + at),
                        read_cells(next, search_next[v])));
      __m256d value = _mm256_mul_pd(go_on, no_encounter);
      const __m256d reward_adult = _mm256_load_pd(t.reward_adult.data() + at);
      const __m256d adult = _mm256_cmp_pd(reward_adult, go_on, _CMP_GT_OQ);
      value = _mm256_add_pd(_mm256_mul_pd(lamda_ad, _mm256_blendv_pd(go_on, reward_adult, adult)),
                            value);
      const __m256d reward_biofilm = _mm256_load_pd(t.reward_biofilm.data() + at);
      const __m256d biofilm = _mm256_cmp_pd(reward_biofilm, go_on, _CMP_GT_OQ);
      value = _mm256_add_pd(
          _mm256_mul_pd(lamda_bio, _mm256_blendv_pd(go_on, reward_biofilm, biofilm)), value);
      const __m256d stay_read = _mm256_add_pd(
          _mm256_mul_pd(_mm256_load_pd(t.stay_low.data() + at), read_cells(next, stay_cell[v])),
          _mm256_mul_pd(_mm256_load_pd(t.stay_high.data() + at), read_cells(next, stay_next[v])));
      const __m256d value_stay = _mm256_mul_pd(stay_read, rho1);
      const __m256d value_search = _mm256_mul_pd(search_survival, value);
      const __m256d live = v == 0 ? first_live : v + 1 == NARROW_VECTORS ? last_live : ones;
      const __m256d search =
          _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(value_search, value_stay, _CMP_GE_OQ),
                                      _mm256_cmp_pd(value_search, zero, _CMP_GT_OQ)),
                        live);
      const __m256d stays =
          _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(value_stay, value_search, _CMP_GT_OQ),
                                      _mm256_cmp_pd(value_stay, zero, _CMP_GT_OQ)),
                        live);
      __m256d level =
          _mm256_blendv_pd(_mm256_blendv_pd(zero, value_stay, stays), value_search, search);
      if (v + 1 == NARROW_VECTORS) level = _mm256_blend_pd(level, tail, 0b1110);
      _mm256_store_pd(now + at, level);
      const __m256d searched =
          _mm256_blendv_pd(_mm256_blendv_pd(reject, biofilm_only, biofilm),
                           _mm256_blendv_pd(adult_only, either, biofilm), adult);
      const __m256d code =
          _mm256_blendv_pd(_mm256_blendv_pd(dead, stay_code, stays), searched, search);
      const __m128i whole = _mm256_cvtpd_epi32(code);
      if (v + 1 < NARROW_VECTORS) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + at), whole);
      } else {
        codes[at] = _mm_cvtsi128_si32(whole);  // cells above 20 stay as they are
      }
    }
    std::swap(next, now);
  }
  std::copy_n(next, fitness.size(), fitness.begin());
}

}  // namespace settle

#else

namespace settle {

// Elsewhere no processor runs these paths (can_run says so), and nothing calls them.
void silent_steps_avx512(const SilentTerms&, StepFitness&, double, DecisionTable&) {}
void silent_steps_avx2(const SilentTerms&, StepFitness&, double, DecisionTable&) {}

}  // namespace settle

#endif
