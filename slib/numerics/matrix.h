// Matrices and linear algebra in single precision.
//
// A matrix is a row-pointer matrix of floats as made by Sfloat2d: m[i] is
// row i, m[i][j] the element. Vectors are float arrays. Dimensions are
// signed ints; a dimension of 0 or less makes a routine do nothing.
//
// Products: each exists as "Mul" (overwrites the result) and "Mac" (adds to
// it). Every element of a product is a sum of products formed in single
// precision, starting at 0, in ascending index order; Mac adds that finished
// sum to the existing element once. So Mac onto zeros equals Mul, bit for
// bit. Results must not share memory with the operands (except where noted).
//
// Decompositions:
//   - SluDecomp: Crout LU with partial pivoting scaled by each row's largest
//     element (implicit pivoting). indx receives the pivot rows, d the sign
//     of the permutation (+1 / -1). A zero pivot is replaced by 1e-30 so a
//     singular matrix without a zero row still decomposes (with huge results).
//   - SluBackSub / SlinSolve / SmatInverse solve with that decomposition.
//   - SeigenSym: symmetric eigenproblem by Householder tridiagonalisation
//     (tred2) and the QL method with implicit shifts (tqli). Eigenvalues are
//     left unsorted.
//
// Ownership: the caller owns every matrix and vector. Only SluDecomp,
// SlinSolve, SmatInverse and SeigenSym allocate scratch space (through the
// core allocators) and free it before returning.
//
// Failures that end the process (Spanic, status 1):
//   "SmatTran: same memory but different dimensions!\n"  (SmatTrn in place,
//                                                         rows != cols)
//   "SluDecomp: Singular matrix\n"                        (a row of zeros)
//   "tqli: Too many iterations\n"                         (no convergence)
#ifndef SLIB_NUMERICS_MATRIX_H
#define SLIB_NUMERICS_MATRIX_H

#include "slib/core/core.h"

// Every element of M (rows x cols) becomes value.
void SmatSet(float **M, int rows, int cols, float value);
// dst = src (rows x cols); nothing when they are the same matrix.
void SmatCpy(float **src, float **dst, int rows, int cols);
// B[j][i] = A[i][j] for the rows x cols matrix A. A may be B only when
// rows == cols (elements are swapped across the diagonal).
void SmatTrn(float **A, float **B, int rows, int cols);

// C = A B and C += A B; A is m x k, B is k x n, C is m x n.
void SmatMatMul(float **A, float **B, float **C, int m, int k, int n);
void SmatMatMac(float **A, float **B, float **C, int m, int k, int n);
// y = M x and y += M x; M is m x n, x has n values, y has m.
void SmatVecMul(float **M, const float *x, float *y, int m, int n);
void SmatVecMac(float **M, const float *x, float *y, int m, int n);
// y = x^T M and y += x^T M; x has m values, M is m x n, y has n.
void SvecMatMul(const float *x, float **M, float *y, int m, int n);
void SvecMatMac(const float *x, float **M, float *y, int m, int n);
// M[i][j] = a[i] * b[j] and M[i][j] += a[i] * b[j]; a has m, b has n values.
void SvecVecMul(const float *a, const float *b, float **M, int m, int n);
void SvecVecMac(const float *a, const float *b, float **M, int m, int n);

// LU decomposition of the n x n matrix A into LU (which may be A itself;
// otherwise A is copied and left unchanged). indx (n ints) receives the
// pivot row of each column, *d +1 or -1 for an even or odd number of row
// exchanges. A row of zeros ends the process ("SluDecomp: Singular matrix\n").
void SluDecomp(float **A, float **LU, int n, int *indx, float *d);
// Solves A x = b from the decomposition (LU, indx); b (n values) is left
// unchanged and may be the same array as x.
void SluBackSub(const float *b, float **LU, const int *indx, int n, float *x);
// Solves A x = b (A is n x n and left unchanged) through a scratch LU.
void SlinSolve(float **A, const float *b, int n, float *x);
// Writes the inverse of A into Ainv (which may be A), column by column from
// one decomposition; returns 1.0.
float SmatInverse(float **A, float **Ainv, int n);

// Eigenvalues of the symmetric n x n matrix A into d (n floats) and the
// eigenvectors into the columns of V: V[k][i] is component k of the
// eigenvector of d[i]. A is copied into V first unless they are the same
// matrix. No sorting.
void SeigenSym(float **A, int n, float **V, float *d);

// The steps of SeigenSym. tred2 reduces the symmetric matrix V in place to
// tridiagonal form: diagonal into d, sub-diagonal into e[1..n-1] (e[0] = 0),
// V becomes the accumulated orthogonal transformation. tqli diagonalises
// that tridiagonal matrix (d, e, n floats each; e is destroyed), leaving the
// eigenvalues in d and rotating the columns of V into eigenvectors.
void tred2(float **V, int n, float *d, float *e);
void tqli(float *d, float *e, int n, float **V);
// sqrt(a^2 + b^2) without overflow or destructive underflow.
float pythag(float a, float b);

#endif
