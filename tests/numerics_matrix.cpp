// Matrices: elementary routines, products, LU decomposition, solving,
// inversion and the symmetric eigenproblem.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "slib/numerics/matrix.h"

namespace {

// A Sfloat2d matrix owned by the test, filled from rows.
struct Mat {
  float** m;
  int rows, cols;
  Mat(int r, int c, std::vector<std::vector<float>> values = {})
      : m(Sfloat2d(r, c)), rows(r), cols(c) {
    for (int i = 0; i < r; i++)
      for (int j = 0; j < c; j++) m[i][j] = values.empty() ? 0.0f : values[i][j];
  }
  ~Mat() { Sfree(m); }
  Mat(const Mat&) = delete;
  Mat& operator=(const Mat&) = delete;
  float* operator[](int i) const { return m[i]; }
};

// A fixed, well-conditioned test matrix with no special structure.
void fillPseudoRandom(const Mat& a, unsigned int seed, bool symmetric) {
  unsigned int s = seed;
  auto next = [&s]() {
    s = s * 1664525u + 1013904223u;
    return (float)((s >> 8) % 2001) / 1000.0f - 1.0f;
  };
  for (int i = 0; i < a.rows; i++)
    for (int j = 0; j < a.cols; j++) a[i][j] = next();
  if (symmetric)
    for (int i = 0; i < a.rows; i++)
      for (int j = 0; j < i; j++) a[i][j] = a[j][i];
}

TEST(MatrixElementary, SetCopyTranspose) {
  Mat a(2, 3, {{1, 2, 3}, {4, 5, 6}});
  Mat b(2, 3);
  SmatSet(b.m, 2, 3, 7.5f);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(b[i][j], 7.5f);
  SmatCpy(a.m, b.m, 2, 3);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(b[i][j], a[i][j]);
  SmatCpy(a.m, a.m, 2, 3);  // same matrix: nothing to do
  EXPECT_EQ(a[1][2], 6.0f);

  Mat t(3, 2);
  SmatTrn(a.m, t.m, 2, 3);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(t[j][i], a[i][j]);

  Mat sq(3, 3, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  SmatTrn(sq.m, sq.m, 3, 3);
  const float expect[3][3] = {{1, 4, 7}, {2, 5, 8}, {3, 6, 9}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(sq[i][j], expect[i][j]);

  // Dimensions of 0 or less leave everything alone.
  SmatSet(b.m, 0, 3, -1.0f);
  SmatSet(b.m, 2, -1, -1.0f);
  EXPECT_EQ(b[0][0], 1.0f);
}

TEST(MatrixElementaryDeathTest, InPlaceTransposeOfNonSquareStops) {
  EXPECT_EXIT(
      {
        Mat a(2, 3);
        SmatTrn(a.m, a.m, 2, 3);
      },
      testing::ExitedWithCode(1), "^SmatTran: same memory but different dimensions!\n$");
}

TEST(MatrixProducts, HandComputedProducts) {
  Mat a(2, 3, {{1, 2, 3}, {4, 5, 6}});
  Mat b(3, 2, {{7, 8}, {9, 10}, {11, 12}});
  Mat c(2, 2, {{1, 1}, {1, 1}});
  SmatMatMul(a.m, b.m, c.m, 2, 3, 2);
  EXPECT_EQ(c[0][0], 58.0f);
  EXPECT_EQ(c[0][1], 64.0f);
  EXPECT_EQ(c[1][0], 139.0f);
  EXPECT_EQ(c[1][1], 154.0f);
  SmatMatMac(a.m, b.m, c.m, 2, 3, 2);
  EXPECT_EQ(c[0][0], 116.0f);
  EXPECT_EQ(c[1][1], 308.0f);

  const float x3[] = {1, -1, 2};
  const float x2[] = {2, -1};
  float y2[] = {10, 20};
  SmatVecMul(a.m, x3, y2, 2, 3);
  EXPECT_EQ(y2[0], 5.0f);
  EXPECT_EQ(y2[1], 11.0f);
  SmatVecMac(a.m, x3, y2, 2, 3);
  EXPECT_EQ(y2[0], 10.0f);
  EXPECT_EQ(y2[1], 22.0f);

  float y3[] = {9, 9, 9};
  SvecMatMul(x2, a.m, y3, 2, 3);  // x^T A
  EXPECT_EQ(y3[0], -2.0f);
  EXPECT_EQ(y3[1], -1.0f);
  EXPECT_EQ(y3[2], 0.0f);
  SvecMatMac(x2, a.m, y3, 2, 3);
  EXPECT_EQ(y3[0], -4.0f);
  EXPECT_EQ(y3[1], -2.0f);

  Mat outer(2, 3);
  SvecVecMul(x2, x3, outer.m, 2, 3);
  EXPECT_EQ(outer[0][2], 4.0f);
  EXPECT_EQ(outer[1][1], 1.0f);
  SvecVecMac(x2, x3, outer.m, 2, 3);
  EXPECT_EQ(outer[0][2], 8.0f);
  EXPECT_EQ(outer[1][0], -2.0f);
}

// Mac adds the finished single-precision sum once: with products 1e8, 1,
// -1e8 the sum is 0 (1e8 + 1 rounds to 1e8), so y = -1 stays -1. Adding
// each product straight into y would give 0.
TEST(MatrixProducts, MacAddsTheFinishedSumOnce) {
  Mat row(1, 3, {{1e8f, 1.0f, -1e8f}});
  const float ones[] = {1, 1, 1};
  float y = -1.0f;
  SmatVecMac(row.m, ones, &y, 1, 3);
  EXPECT_EQ(y, -1.0f);

  Mat column(3, 1, {{1e8f}, {1.0f}, {-1e8f}});
  float z = -1.0f;
  SvecMatMac(ones, column.m, &z, 3, 1);
  EXPECT_EQ(z, -1.0f);

  Mat onesRow(1, 3, {{1, 1, 1}});
  Mat c(1, 1, {{-1.0f}});
  SmatMatMac(onesRow.m, column.m, c.m, 1, 3, 1);
  EXPECT_EQ(c[0][0], -1.0f);
}

TEST(MatrixLU, SolvesThePermutationSystem) {
  Mat a(2, 2, {{0, 1}, {1, 0}});
  const float b[] = {2, 3};
  float x[2];
  SlinSolve(a.m, b, 2, x);
  EXPECT_EQ(x[0], 3.0f);
  EXPECT_EQ(x[1], 2.0f);
  EXPECT_EQ(b[0], 2.0f);     // right side untouched
  EXPECT_EQ(a[0][0], 0.0f);  // matrix untouched

  Mat lu(2, 2);
  int indx[2];
  float d = 0;
  SluDecomp(a.m, lu.m, 2, indx, &d);
  EXPECT_EQ(d, -1.0f);
  EXPECT_EQ(indx[0], 1);
  EXPECT_EQ(indx[1], 1);
}

// Rows (2, 1000) and (1, 1): plain partial pivoting would take row 0 (2 > 1),
// but relative to its row's largest element row 1 is far the better pivot.
TEST(MatrixLU, PivotsRelativeToEachRowsScale) {
  Mat a(2, 2, {{2, 1000}, {1, 1}});
  int indx[2];
  float d;
  SluDecomp(a.m, a.m, 2, indx, &d);  // in place
  EXPECT_EQ(indx[0], 1);
  EXPECT_EQ(d, -1.0f);
  EXPECT_EQ(a[0][0], 1.0f);  // U row 0 = (1, 1)
  EXPECT_EQ(a[0][1], 1.0f);
  EXPECT_EQ(a[1][0], 2.0f);    // L multiplier
  EXPECT_EQ(a[1][1], 998.0f);  // 1000 - 2*1
}

// Equal candidates: the last one wins; an exactly zero pivot becomes 1e-30.
TEST(MatrixLU, TiesTakeTheLastRowAndZeroPivotsAreReplaced) {
  // Merits 2 * (1/2) and 3 * (1/3): both exactly 1 in float.
  Mat a(2, 2, {{2, 1}, {3, 3}});
  Mat lu(2, 2);
  int indx[2];
  float d;
  SluDecomp(a.m, lu.m, 2, indx, &d);
  EXPECT_EQ(indx[0], 1);
  EXPECT_EQ(d, -1.0f);

  Mat singular(2, 2, {{1, 1}, {1, 1}});
  SluDecomp(singular.m, lu.m, 2, indx, &d);
  EXPECT_EQ(lu[1][1], 1e-30f);
}

// P A = L U for a general matrix, and A x = b solved to single precision.
TEST(MatrixLU, DecompositionReproducesTheMatrixAndSolves) {
  const int n = 6;
  Mat a(n, n);
  fillPseudoRandom(a, 7, false);
  for (int i = 0; i < n; i++) a[i][i] += 3.0f;  // keep it well conditioned
  Mat lu(n, n);
  std::vector<int> indx(n);
  float d;
  SluDecomp(a.m, lu.m, n, indx.data(), &d);

  // Apply the recorded exchanges to a copy of A, then compare with L U.
  std::vector<std::vector<double>> pa(n, std::vector<double>(n));
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) pa[i][j] = a[i][j];
  int exchanges = 0;
  for (int i = 0; i < n; i++) {
    ASSERT_GE(indx[i], i);
    ASSERT_LT(indx[i], n);
    if (indx[i] != i) {
      std::swap(pa[i], pa[indx[i]]);
      exchanges++;
    }
  }
  EXPECT_EQ(d, exchanges % 2 ? -1.0f : 1.0f);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double sum = 0;
      for (int t = 0; t <= std::min(i, j); t++) sum += (t == i ? 1.0 : lu[i][t]) * lu[t][j];
      EXPECT_NEAR(sum, pa[i][j], 1e-5) << i << "," << j;
    }

  std::vector<float> xTrue = {1, -2, 0.5f, 3, 0, -1};
  std::vector<float> b(n, 0.0f);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) b[i] += a[i][j] * xTrue[j];
  std::vector<float> x(n);
  SluBackSub(b.data(), lu.m, indx.data(), n, x.data());
  for (int i = 0; i < n; i++) EXPECT_NEAR(x[i], xTrue[i], 1e-5) << i;
  // Solving in place (b and x the same array) gives the same answer.
  std::vector<float> inPlace = b;
  SluBackSub(inPlace.data(), lu.m, indx.data(), n, inPlace.data());
  for (int i = 0; i < n; i++) EXPECT_EQ(inPlace[i], x[i]);
  // A right side with leading zeros (the skipped part of the forward pass).
  std::vector<float> e(n, 0.0f);
  e[n - 1] = 1.0f;
  SluBackSub(e.data(), lu.m, indx.data(), n, x.data());
  for (int i = 0; i < n; i++) {
    double row = 0;
    for (int j = 0; j < n; j++) row += a[i][j] * x[j];
    EXPECT_NEAR(row, i == n - 1 ? 1.0 : 0.0, 1e-5) << i;
  }
}

TEST(MatrixLUDeathTest, ZeroRowStops) {
  EXPECT_EXIT(
      {
        Mat a(3, 3, {{1, 2, 3}, {0, 0, 0}, {4, 5, 6}});
        Mat lu(3, 3);
        int indx[3];
        float d;
        SluDecomp(a.m, lu.m, 3, indx, &d);
      },
      testing::ExitedWithCode(1), "^SluDecomp: Singular matrix\n$");
}

TEST(MatrixInverse, DiagonalAndGeneral) {
  Mat diag(2, 2, {{2, 0}, {0, 4}});
  Mat inv(2, 2);
  EXPECT_EQ(SmatInverse(diag.m, inv.m, 2), 1.0f);
  EXPECT_EQ(inv[0][0], 0.5f);
  EXPECT_EQ(inv[1][1], 0.25f);
  EXPECT_EQ(inv[0][1], 0.0f);
  EXPECT_EQ(inv[1][0], 0.0f);

  const int n = 5;
  Mat a(n, n);
  fillPseudoRandom(a, 99, false);
  for (int i = 0; i < n; i++) a[i][i] += 2.5f;
  Mat ainv(n, n);
  SmatInverse(a.m, ainv.m, n);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double sum = 0;
      for (int t = 0; t < n; t++) sum += (double)a[i][t] * ainv[t][j];
      EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-5) << i << "," << j;
    }
  // Into the matrix itself.
  SmatInverse(a.m, a.m, n);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) EXPECT_EQ(a[i][j], ainv[i][j]);
}

TEST(MatrixEigen, TwoByTwo) {
  Mat a(2, 2, {{2, 1}, {1, 2}});
  Mat v(2, 2);
  float d[2];
  SeigenSym(a.m, 2, v.m, d);
  EXPECT_EQ(a[0][1], 1.0f);  // A kept
  // Unsorted: the single QL step leaves 1 in d[0] and 3 in d[1].
  EXPECT_NEAR(d[0], 1.0f, 1e-6);
  EXPECT_NEAR(d[1], 3.0f, 1e-6);
  int small = d[0] < d[1] ? 0 : 1;
  int large = 1 - small;
  EXPECT_NEAR(d[small], 1.0f, 1e-6);
  EXPECT_NEAR(d[large], 3.0f, 1e-6);
  // Column vectors, unit length, along (1, -1) and (1, 1).
  EXPECT_NEAR(v[0][small] + v[1][small], 0.0f, 1e-6);
  EXPECT_NEAR(v[0][large] - v[1][large], 0.0f, 1e-6);
  EXPECT_NEAR(std::fabs(v[0][small]), std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(std::fabs(v[0][large]), std::sqrt(0.5f), 1e-6);
}

// A V = V diag(d) and V^T V = I, for a general symmetric matrix and for
// inputs with exact zeros (a diagonal matrix, an already tridiagonal one).
TEST(MatrixEigen, DecomposesSymmetricMatrices) {
  struct Case {
    int n;
    int kind;  // 0 general, 1 diagonal, 2 tridiagonal
  };
  for (Case c : {Case{1, 0}, Case{3, 0}, Case{7, 0}, Case{4, 1}, Case{5, 2}}) {
    const int n = c.n;
    Mat a(n, n);
    fillPseudoRandom(a, 1234 + n, true);
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        if (c.kind == 1 && i != j) a[i][j] = 0.0f;
        if (c.kind == 2 && std::abs(i - j) > 1) a[i][j] = 0.0f;
      }
    Mat v(n, n);
    std::vector<float> d(n);
    SeigenSym(a.m, n, v.m, d.data());
    for (int k = 0; k < n; k++)
      for (int i = 0; i < n; i++) {
        double av = 0;
        for (int t = 0; t < n; t++) av += (double)a[i][t] * v[t][k];
        EXPECT_NEAR(av, (double)d[k] * v[i][k], 2e-5) << "n " << n << " kind " << c.kind;
        double dot = 0;
        for (int t = 0; t < n; t++) dot += (double)v[t][k] * v[t][i];
        EXPECT_NEAR(dot, k == i ? 1.0 : 0.0, 2e-5) << "n " << n << " kind " << c.kind;
      }
    if (c.kind == 1) {  // eigenvalues of a diagonal matrix are its diagonal
      std::vector<float> diag(n), got = d;
      for (int i = 0; i < n; i++) diag[i] = a[i][i];
      std::sort(diag.begin(), diag.end());
      std::sort(got.begin(), got.end());
      for (int i = 0; i < n; i++) EXPECT_NEAR(got[i], diag[i], 1e-6);
    }
    // In place: V may be A itself.
    SeigenSym(a.m, n, a.m, d.data());
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) EXPECT_EQ(a[i][j], v[i][j]);
  }
}

TEST(MatrixEigenDeathTest, NoConvergenceStops) {
  EXPECT_EXIT(
      {
        Mat a(2, 2,
              {{1, std::numeric_limits<float>::quiet_NaN()},
               {std::numeric_limits<float>::quiet_NaN(), 1}});
        Mat v(2, 2);
        float d[2];
        SeigenSym(a.m, 2, v.m, d);
      },
      testing::ExitedWithCode(1), "^tqli: Too many iterations\n$");
}

TEST(MatrixEigen, PythagAvoidsOverflowAndUnderflow) {
  const std::vector<std::vector<float>> cases = {
      {3, 4, 5},
      {-3, 4, 5},
      {4, -3, 5},
      {0, 0, 0},
      {0, -2, 2},
      {-2, 0, 2},
      {3e30f, 4e30f, 5e30f},     // squares overflow float
      {3e-30f, 4e-30f, 5e-30f},  // squares underflow float
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(pythag(c[0], c[1]), c[2]) << c[0] << ", " << c[1];
}

}  // namespace
