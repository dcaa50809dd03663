#pragma once

#include <cstdint>

namespace settle {

// A handle on elements addressed from a lower bound lo: v[i] is the element i - lo places after
// `first`. Copying a handle copies the address, never the elements.
template <class T>
struct OffsetVector {
  T* first = nullptr;  // the element that index lo addresses
  long lo = 0;

  T& operator[](long i) const { return first[i - lo]; }
  /// Returns the element in front of index lo: the block start of a vector or table made here.
  T* block() const { return first - 1; }
};

// A matrix handle is its row table: m[i] is the row handle of row i, so m[i][j] is element (i, j).
template <class T>
using OffsetMatrix = OffsetVector<OffsetVector<T>>;
// A tensor handle is its row table of column tables: t[i][j][k].
template <class T>
using OffsetTensor = OffsetVector<OffsetMatrix<T>>;

using FloatVector = OffsetVector<float>;
using DoubleVector = OffsetVector<double>;
using IntVector = OffsetVector<std::int32_t>;
using CharVector = OffsetVector<char>;
using FloatMatrix = OffsetMatrix<float>;
using DoubleMatrix = OffsetMatrix<double>;
using IntMatrix = OffsetMatrix<std::int32_t>;
using FloatTensor = OffsetTensor<float>;

// Storage that cannot be had throws FailureError (kind NUMERIC, the maker's message), after
// releasing whatever the maker had already obtained.

/// Returns floats with indices nl..nh, in a block of nh - nl + 2 that starts with a spare.
FloatVector vector(long nl, long nh);
/// Returns 32-bit integers with indices nl..nh, laid out as a vector.
IntVector ivector(long nl, long nh);
/// Returns 8-bit characters with indices nl..nh, laid out as a vector.
CharVector cvector(long nl, long nh);
/// Returns 32-bit long integers with indices nl..nh, laid out as a vector.
IntVector lvector(long nl, long nh);
/// Returns doubles with indices nl..nh, laid out as a vector.
DoubleVector dvector(long nl, long nh);

/// Frees the block of a vector made with lower bound nl; nh is not used.
void release_vector(FloatVector v, long nl, long nh);
/// Frees the block of an ivector made with lower bound nl; nh is not used.
void release_ivector(IntVector v, long nl, long nh);
/// Frees the block of a cvector made with lower bound nl; nh is not used.
void release_cvector(CharVector v, long nl, long nh);
/// Frees the block of an lvector made with lower bound nl; nh is not used.
void release_lvector(IntVector v, long nl, long nh);
/// Frees the block of a dvector made with lower bound nl; nh is not used.
void release_dvector(DoubleVector v, long nl, long nh);

/// Returns floats (nrl..nrh, ncl..nch): row table and data block, the rows contiguous in order.
FloatMatrix matrix(long nrl, long nrh, long ncl, long nch);
/// Returns doubles (nrl..nrh, ncl..nch), laid out as a matrix.
DoubleMatrix double_matrix(long nrl, long nrh, long ncl, long nch);
/// Returns 32-bit integers (nrl..nrh, ncl..nch), laid out as a matrix.
IntMatrix int_matrix(long nrl, long nrh, long ncl, long nch);

/// Frees the data block, then the row table, of a matrix made with lower bounds nrl and ncl.
void release_matrix(FloatMatrix m, long nrl, long nrh, long ncl, long nch);
/// Frees the data block, then the row table, of a double_matrix with lower bounds nrl and ncl.
void release_double_matrix(DoubleMatrix m, long nrl, long nrh, long ncl, long nch);
/// Frees the data block, then the row table, of an int_matrix with lower bounds nrl and ncl.
void release_int_matrix(IntMatrix m, long nrl, long nrh, long ncl, long nch);

/// Returns a new row table viewing rows oldrl..oldrh, columns oldcl on, of a from (newrl, newcl).
FloatMatrix submatrix(FloatMatrix a, long oldrl, long oldrh, long oldcl, long oldch, long newrl,
                      long newcl);
/// Frees only the row table of a submatrix whose rows start at nrl.
void release_submatrix(FloatMatrix b, long nrl, long nrh, long ncl, long nch);

/// Returns a new row table viewing the row-major floats a[0..nrow * ncol - 1] as (nrl.., ncl..).
FloatMatrix convert_matrix(float* a, long nrl, long nrh, long ncl, long nch);
/// Frees only the row table of a convert_matrix view whose rows start at nrl.
void release_convert_matrix(FloatMatrix b, long nrl, long nrh, long ncl, long nch);

/// Returns floats (nrl..nrh, ncl..nch, ndl..ndh): row table, column handles, contiguous data.
FloatTensor f3tensor(long nrl, long nrh, long ncl, long nch, long ndl, long ndh);
/// Frees the data, the column handles, then the row table of an f3tensor by nrl, ncl and ndl.
void release_f3tensor(FloatTensor t, long nrl, long nrh, long ncl, long nch, long ndl, long ndh);

}  // namespace settle
