// Elementary matrix routines: fill, copy, transpose and the products.
// See matrix.h for the contracts. Every product element is a single-precision
// sum in ascending index order starting at 0; the Mac forms add that sum to
// the result once.
#include "slib/numerics/matrix.h"

void SmatSet(float **M, int rows, int cols, float value) {
  if (rows <= 0 || cols <= 0) return;
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++) M[i][j] = value;
}

void SmatCpy(float **src, float **dst, int rows, int cols) {
  // Returning when src and dst are the same matrix lets callers such as SluDecomp and SeigenSym
  // pass the same matrix for input and output and work in place.
  if (rows <= 0 || cols <= 0 || src == dst) return;
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++) dst[i][j] = src[i][j];
}

void SmatTrn(float **A, float **B, int rows, int cols) {
  if (rows <= 0 || cols <= 0) return;
  if (A == B) {
    if (rows != cols) Spanic("SmatTran: same memory but different dimensions!\n");
    // Only elements above the diagonal (j > i) start a swap, so each off-diagonal pair is
    // exchanged exactly once; a second swap would undo the first.
    for (int i = 0; i < rows; i++)
      for (int j = i + 1; j < cols; j++) {
        float t = A[i][j];
        A[i][j] = A[j][i];
        A[j][i] = t;
      }
    return;
  }
  // The result B is cols x rows, so it needs at least cols row pointers of rows floats each.
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++) B[j][i] = A[i][j];
}

// Row i of A times column j of B.
static inline float rowColumn(float **A, float **B, int i, int j, int k) {
  float sum = 0.0f;
  // Each element is an independent sum from 0, so for k = 0 the result is 0 and Mac adds nothing;
  // callers return earlier in that case anyway.
  for (int t = 0; t < k; t++) sum += A[i][t] * B[t][j];
  return sum;
}

void SmatMatMul(float **A, float **B, float **C, int m, int k, int n) {
  if (m <= 0 || k <= 0 || n <= 0) return;
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++) C[i][j] = rowColumn(A, B, i, j, k);
}

void SmatMatMac(float **A, float **B, float **C, int m, int k, int n) {
  if (m <= 0 || k <= 0 || n <= 0) return;
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++) C[i][j] += rowColumn(A, B, i, j, k);
}

static inline float rowDot(const float *row, const float *x, int n) {
  float sum = 0.0f;
  for (int j = 0; j < n; j++) sum += row[j] * x[j];
  return sum;
}

void SmatVecMul(float **M, const float *x, float *y, int m, int n) {
  if (m <= 0 || n <= 0) return;
  // If y were the same array as x, y[0] would overwrite x[0] before the later rows read it.
  for (int i = 0; i < m; i++) y[i] = rowDot(M[i], x, n);
}

void SmatVecMac(float **M, const float *x, float *y, int m, int n) {
  if (m <= 0 || n <= 0) return;
  for (int i = 0; i < m; i++) y[i] += rowDot(M[i], x, n);
}

static inline float columnDot(const float *x, float **M, int j, int m) {
  float sum = 0.0f;
  for (int i = 0; i < m; i++) sum += x[i] * M[i][j];
  return sum;
}

void SvecMatMul(const float *x, float **M, float *y, int m, int n) {
  if (m <= 0 || n <= 0) return;
  // Each y[j] reads every x[i], so y must not be x.
  for (int j = 0; j < n; j++) y[j] = columnDot(x, M, j, m);
}

void SvecMatMac(const float *x, float **M, float *y, int m, int n) {
  if (m <= 0 || n <= 0) return;
  for (int j = 0; j < n; j++) y[j] += columnDot(x, M, j, m);
}

void SvecVecMul(const float *a, const float *b, float **M, int m, int n) {
  if (m <= 0 || n <= 0) return;
  // For example, a = {1, 2} and b = {3, 4, 5} give row 0 = 3, 4, 5 and row 1 = 6, 8, 10.
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++) M[i][j] = a[i] * b[j];
}

void SvecVecMac(const float *a, const float *b, float **M, int m, int n) {
  if (m <= 0 || n <= 0) return;
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++) M[i][j] += a[i] * b[j];
}
