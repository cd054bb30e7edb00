// netrun's blocked matrix product against the plain loop: the same sums in
// the same order, so the results must agree to the bit, for every shape of
// odd rows, odd columns and unroll remainders.
#include <gtest/gtest.h>

#include <vector>

#include "netrun/network.cpp"

TEST(NetrunMatrix, MM2x2PEqualsPlainLoopBitForBit) {
  for (int m : {1, 2, 5, 8})
    for (int n : {1, 2, 3})
      for (int k : {1, 2, 3, 4, 7, 270}) {
        const int lda = k + 2, ldb = n + 1;
        std::vector<float> a(m * lda), b(k * ldb), c(m * n, -1.0f);
        for (size_t i = 0; i < a.size(); i++) a[i] = 0.37f * ((i * 7919) % 23) - 4.1f;
        for (size_t i = 0; i < b.size(); i++) b[i] = 0.11f * ((i * 104729) % 31) - 1.7f;
        MM2x2P(c.data(), a.data(), b.data(), m, n, k, lda, ldb);
        for (int i = 0; i < m; i++)
          for (int j = 0; j < n; j++) {
            float s = 0.0f;
            for (int t = 0; t < k; t++) s += a[i * lda + t] * b[t * ldb + j];
            EXPECT_EQ(c[i * n + j], s) << m << "x" << n << " k=" << k << " at " << i << "," << j;
          }
      }
  // ldb == 1 with n == 1, the shape netrun uses, through the unrolled path.
  std::vector<float> a(9 * 10), b(10), c(9);
  for (size_t i = 0; i < a.size(); i++) a[i] = 1.0f / (1 + i);
  for (size_t i = 0; i < b.size(); i++) b[i] = 1.0f + i;
  MM2x2P(c.data(), a.data(), b.data(), 9, 1, 10, 10, 1);
  for (int i = 0; i < 9; i++) {
    float s = 0.0f;
    for (int t = 0; t < 10; t++) s += a[i * 10 + t] * b[t];
    EXPECT_EQ(c[i], s);
  }
}
