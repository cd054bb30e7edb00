// LU decomposition, linear solving, inversion and the symmetric
// eigenproblem, in single precision with 0-based indices. See matrix.h.
#include <math.h>

#include "slib/numerics/matrix.h"

// A zero pivot becomes this, so that a singular matrix without a zero row
// still decomposes (its solutions are then merely very large).
static const float kTinyPivot = 1e-30f;

void SluDecomp(float **A, float **LU, int n, int *indx, float *d) {
  if (n <= 0) return;
  SmatCpy(A, LU, n, n);

  // Implicit pivoting: each row is judged relative to its largest element.
  float *scale = Sfloat1d(n);
  for (int i = 0; i < n; i++) {
    float big = 0.0f;
    for (int j = 0; j < n; j++) {
      float a = fabsf(LU[i][j]);
      if (a > big) big = a;
    }
    if (big == 0.0f) Spanic("SluDecomp: Singular matrix\n");
    scale[i] = 1.0f / big;
  }

  *d = 1.0f;
  for (int j = 0; j < n; j++) {
    // Upper triangle of column j.
    for (int i = 0; i < j; i++) {
      float sum = LU[i][j];
      for (int t = 0; t < i; t++) sum -= LU[i][t] * LU[t][j];
      LU[i][j] = sum;
    }
    // Diagonal and below; pick the pivot (the last of equal candidates).
    float big = 0.0f;
    int pivot = j;
    for (int i = j; i < n; i++) {
      float sum = LU[i][j];
      for (int t = 0; t < j; t++) sum -= LU[i][t] * LU[t][j];
      LU[i][j] = sum;
      float merit = scale[i] * fabsf(sum);
      if (merit >= big) {
        big = merit;
        pivot = i;
      }
    }
    if (pivot != j) {
      float *a = LU[pivot];
      float *b = LU[j];
      for (int t = 0; t < n; t++) {
        float tmp = a[t];
        a[t] = b[t];
        b[t] = tmp;
      }
      *d = -*d;
      scale[pivot] = scale[j];
    }
    indx[j] = pivot;
    if (LU[j][j] == 0.0f) LU[j][j] = kTinyPivot;
    if (j < n - 1) {
      float inverse = 1.0f / LU[j][j];
      for (int i = j + 1; i < n; i++) LU[i][j] *= inverse;
    }
  }
  Sfree(scale);
}

void SluBackSub(const float *b, float **LU, const int *indx, int n, float *x) {
  if (n <= 0) return;
  if (x != b)
    for (int i = 0; i < n; i++) x[i] = b[i];

  // Forward substitution with the row exchanges undone on the fly; leading
  // zeros of the right side are skipped (first is the first non-zero row).
  int first = -1;
  for (int i = 0; i < n; i++) {
    int row = indx[i];
    float s = x[row];
    x[row] = x[i];
    if (first >= 0) {
      for (int t = first; t < i; t++) s -= LU[i][t] * x[t];
    } else if (s != 0.0f) {
      first = i;
    }
    x[i] = s;
  }
  // Back substitution.
  for (int i = n - 1; i >= 0; i--) {
    float s = x[i];
    for (int t = i + 1; t < n; t++) s -= LU[i][t] * x[t];
    x[i] = s / LU[i][i];
  }
}

void SlinSolve(float **A, const float *b, int n, float *x) {
  if (n <= 0) return;
  float **LU = Sfloat2d(n, n);
  int *indx = Sint1d(n);
  float d;
  SluDecomp(A, LU, n, indx, &d);
  SluBackSub(b, LU, indx, n, x);
  Sfree(indx);
  Sfree(LU);
}

float SmatInverse(float **A, float **Ainv, int n) {
  if (n <= 0) return 1.0f;
  float **LU = Sfloat2d(n, n);
  int *indx = Sint1d(n);
  float *column = Sfloat1d(n);
  float d;
  SluDecomp(A, LU, n, indx, &d);
  for (int j = 0; j < n; j++) {
    for (int i = 0; i < n; i++) column[i] = i == j ? 1.0f : 0.0f;
    SluBackSub(column, LU, indx, n, column);
    for (int i = 0; i < n; i++) Ainv[i][j] = column[i];
  }
  Sfree(column);
  Sfree(indx);
  Sfree(LU);
  return 1.0f;
}

float pythag(float a, float b) {
  float absa = fabsf(a);
  float absb = fabsf(b);
  if (absa > absb) {
    float ratio = absb / absa;
    return (float)(absa * sqrt(1.0 + ratio * ratio));
  }
  if (absb == 0.0f) return 0.0f;
  float ratio = absa / absb;
  return (float)(absb * sqrt(1.0 + ratio * ratio));
}

// Householder reduction of the symmetric matrix a to tridiagonal form, from
// the last row up. Row i's part left of the diagonal is reflected away;
// the Householder vectors are kept in a and then accumulated into the
// orthogonal transformation.
void tred2(float **a, int n, float *d, float *e) {
  if (n <= 0) return;
  for (int i = n - 1; i > 0; i--) {
    int l = i - 1;
    float h = 0.0f;
    if (l > 0) {
      float scale = 0.0f;
      for (int k = 0; k <= l; k++) scale += fabsf(a[i][k]);
      if (scale == 0.0f) {
        e[i] = a[i][l];  // row already reduced: skip the reflection
      } else {
        for (int k = 0; k <= l; k++) {
          a[i][k] /= scale;
          h += a[i][k] * a[i][k];
        }
        float f = a[i][l];
        float g = (float)sqrt((double)h);
        if (f >= 0.0f) g = -g;
        e[i] = scale * g;
        h -= f * g;
        a[i][l] = f - g;
        f = 0.0f;
        for (int j = 0; j <= l; j++) {
          a[j][i] = a[i][j] / h;  // kept for the accumulation below
          g = 0.0f;
          for (int k = 0; k <= j; k++) g += a[j][k] * a[i][k];
          for (int k = j + 1; k <= l; k++) g += a[k][j] * a[i][k];
          e[j] = g / h;
          f += e[j] * a[i][j];
        }
        float hh = f / (h + h);
        for (int j = 0; j <= l; j++) {
          f = a[i][j];
          e[j] = g = e[j] - hh * f;
          for (int k = 0; k <= j; k++) a[j][k] -= (f * e[k] + g * a[i][k]);
        }
      }
    } else {
      e[i] = a[i][l];
    }
    d[i] = h;
  }
  d[0] = 0.0f;
  e[0] = 0.0f;
  // Accumulate the transformations; d takes the diagonal.
  for (int i = 0; i < n; i++) {
    int l = i - 1;
    if (d[i] != 0.0f) {
      for (int j = 0; j <= l; j++) {
        float g = 0.0f;
        for (int k = 0; k <= l; k++) g += a[i][k] * a[k][j];
        for (int k = 0; k <= l; k++) a[k][j] -= g * a[k][i];
      }
    }
    d[i] = a[i][i];
    a[i][i] = 1.0f;
    for (int j = 0; j <= l; j++) a[j][i] = a[i][j] = 0.0f;
  }
}

// QL with implicit shifts on the tridiagonal matrix (d, e), rotating the
// columns of z along. e[i] holds the element left of d[i] on entry.
void tqli(float *d, float *e, int n, float **z) {
  if (n <= 0) return;
  for (int i = 1; i < n; i++) e[i - 1] = e[i];
  e[n - 1] = 0.0f;
  for (int l = 0; l < n; l++) {
    int iter = 0;
    int m;
    do {
      // Find a negligible off-diagonal element to split the matrix at.
      for (m = l; m < n - 1; m++) {
        float dd = fabsf(d[m]) + fabsf(d[m + 1]);
        if (fabsf(e[m]) + dd == dd) break;
      }
      if (m != l) {
        if (++iter == 30) Spanic("tqli: Too many iterations\n");
        float g = (d[l + 1] - d[l]) / (2.0f * e[l]);  // shift
        float r = pythag(g, 1.0f);
        g = d[m] - d[l] + e[l] / (g + (g >= 0.0f ? fabsf(r) : -fabsf(r)));
        float s = 1.0f, c = 1.0f, p = 0.0f;
        int i;
        for (i = m - 1; i >= l; i--) {
          float f = s * e[i];
          float b = c * e[i];
          e[i + 1] = (r = pythag(f, g));
          if (r == 0.0f) {  // underflow: recover and start over
            d[i + 1] -= p;
            e[m] = 0.0f;
            break;
          }
          s = f / r;
          c = g / r;
          g = d[i + 1] - p;
          r = (d[i] - g) * s + 2.0f * c * b;
          d[i + 1] = g + (p = s * r);
          g = c * r - b;
          for (int k = 0; k < n; k++) {
            f = z[k][i + 1];
            z[k][i + 1] = s * z[k][i] + c * f;
            z[k][i] = c * z[k][i] - s * f;
          }
        }
        if (r == 0.0f && i >= l) continue;
        d[l] -= p;
        e[l] = g;
        e[m] = 0.0f;
      }
    } while (m != l);
  }
}

void SeigenSym(float **A, int n, float **V, float *d) {
  if (n <= 0) return;
  SmatCpy(A, V, n, n);
  float *e = Sfloat1d(n);
  tred2(V, n, d, e);
  tqli(d, e, n, V);
  Sfree(e);
}
