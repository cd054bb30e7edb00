// netrun's forward-pass kernels: every vector level the machine offers gives
// the same bits as the plain loops, for the weight product (each sum in the
// order of its terms) and for the logistic (a vector exp in place of the
// math library's, checked over every float it can be given); the LNA
// encoder against the stream's formula; the blocked product against the
// plain two-by-two kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "netrun/kernels.h"
#include "netrun/network.h"
#include "netrun/weights_file.h"
#include "slib/core/simd.h"
#include "slib/lna/lna.h"
#include "testsupport.h"
#include "weights_bytes.h"

using namespace tarno;

// The 512-bit kernels themselves: the AVX-512 level uses only their
// logistic, so their product is checked here directly.
extern const NetKernels avx512Kernels;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSampled = true;  // the sanitizer build sweeps a sample
#else
constexpr bool kSampled = false;
#endif

float fromBits(uint32_t b) {
  float f;
  memcpy(&f, &b, 4);
  return f;
}
uint32_t bitsOf(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

std::vector<int> levels() {
  std::vector<int> v;
  for (int l = SSIMD_SCALAR; l <= SsimdMachineLevel(); l++) v.push_back(l);
  return v;
}

}  // namespace

TEST(NetrunKernels, MM2x2PEqualsPlainLoopBitForBit) {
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
  // ldb == 1 with n == 1, the shape of the linear transform, through the
  // unrolled path.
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

// Values whose sums depend on the order of the terms: large and small
// magnitudes of both signs, so that any reordering changes the last bits.
// The weights once as they are (float panels), once cut to bfloat16 values
// (zero low 16 bits), which also go through the half-width panels.
TEST(NetrunKernels, BlockedProductKeepsEverySumInOrderAtEveryLevel) {
  std::vector<std::pair<std::string, const NetKernels*>> kernels;
  for (int level : levels()) kernels.push_back({SsimdName(level), &netKernels(level)});
  if (SsimdMachineLevel() >= SSIMD_AVX512) kernels.push_back({"avx512 kernels", &avx512Kernels});
  for (bool bfloat16 : {false, true})
    for (int rows : {1, 63, 64, 65, 296})
      for (int k : {1, 3, 270}) {
        std::vector<float> w(static_cast<size_t>(rows) * k), x(k);
        for (size_t i = 0; i < w.size(); i++)
          w[i] = ((i * 2654435761u) % 1000 - 500) * (i % 7 == 0 ? 1e3f : 1e-3f);
        // Cut in a loop of its own: g++ 12 -O1 and up drops the masking
        // when it shares the loop above.
        if (bfloat16)
          for (float& v : w) v = fromBits(bitsOf(v) & 0xFFFF0000u);
        for (int t = 0; t < k; t++) x[t] = ((t * 40503u) % 200 - 100) * (t % 3 ? 0.37f : 11.0f);
        std::vector<float> expect(rows);
        for (int r = 0; r < rows; r++) {
          float s = 0.0f;
          for (int t = 0; t < k; t++) s += w[static_cast<size_t>(r) * k + t] * x[t];
          expect[r] = s;
        }
        const int nPanel = panelCount(rows);
        ASSERT_TRUE(!bfloat16 || weightsAreBfloat16(w.data(), static_cast<long>(w.size())));
        std::vector<float> panel(static_cast<size_t>(nPanel) * kPanelRows * k);
        blockWeights(w.data(), rows, k, panel.data());
        std::vector<uint16_t> half(panel.size());
        if (bfloat16) blockWeightsHalf(w.data(), rows, k, half.data());
        for (const auto& [name, kernel] : kernels)
          for (bool halfWidth : {false, true}) {
            if (halfWidth && !bfloat16) continue;
            std::vector<float> y(nPanel * kPanelRows, -7.0f);
            if (halfWidth)
              kernel->productHalf(half.data(), nPanel, k, x.data(), y.data());
            else
              kernel->product(panel.data(), nPanel, k, x.data(), y.data());
            const std::string where = name + (halfWidth ? " half-width" : " float") + " rows " +
                                      std::to_string(rows) + " k " + std::to_string(k);
            for (int r = 0; r < rows; r++)
              ASSERT_EQ(bitsOf(y[r]), bitsOf(expect[r])) << where << " row " << r;
            for (int r = rows; r < nPanel * kPanelRows; r++)
              ASSERT_EQ(y[r], 0.0f) << where << " padding row " << r;
          }
      }
}

// Every float the logistic can be given: the sums are limited to -32..32
// first, so that range holds every distinct input. In the release build the
// sweep is exhaustive (about 1.1e9 values for each sign, one test per sign so
// that they can run side by side); the sanitizer build checks every 509th.
// The plain level is logisticOf itself and is not swept.
void sweepLogistic(uint32_t sign) {
  const uint32_t top = bitsOf(32.0f);
  const uint32_t step = kSampled ? 509 : 1;
  constexpr int kChunk = 1 << 16;
  std::vector<float> x(kChunk), expect(kChunk), got(kChunk);
  std::vector<int> vector;
  for (int level : levels())
    if (level > SSIMD_SCALAR) vector.push_back(level);
  long mismatches = 0, checked = 0;
  uint32_t b = 0;
  while (b <= top) {
    int n = 0;
    for (; n < kChunk && b <= top; n++, b += step) x[n] = fromBits(sign | b);
    for (int i = 0; i < n; i++) expect[i] = logisticOf(x[i]);
    for (int level : vector) {
      netKernels(level).logistic(x.data(), got.data(), n);
      for (int i = 0; i < n; i++)
        if (bitsOf(got[i]) != bitsOf(expect[i]) && mismatches++ < 10)
          ADD_FAILURE() << SsimdName(level) << " logistic(" << x[i] << ") = " << got[i]
                        << ", library exp gives " << expect[i];
    }
    checked += n;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(checked, kSampled ? 2000000L : 1000000000L);
}

TEST(NetrunKernels, VectorLogisticEqualsLibraryExpForEveryNegativeFloat) {
  sweepLogistic(0x80000000u);
}

TEST(NetrunKernels, VectorLogisticEqualsLibraryExpForEveryPositiveFloat) { sweepLogistic(0); }

// Outside the limits, and values that are not numbers; in place (y == x).
TEST(NetrunKernels, VectorLogisticEdgeValuesInPlace) {
  std::vector<float> edge = {
      -1e30f, -32.5f,  33.0f, 1e30f, INFINITY, -INFINITY, NAN, -NAN, fromBits(0x7fc12345),
      1e-45f, -1e-45f, 0.0f,  -0.0f};
  while (edge.size() % 16) edge.push_back(0.5f);
  for (int level : levels()) {
    std::vector<float> y = edge;
    netKernels(level).logistic(y.data(), y.data(), static_cast<int>(y.size()));
    for (size_t i = 0; i < edge.size(); i++)
      EXPECT_EQ(bitsOf(y[i]), bitsOf(logisticOf(edge[i]))) << SsimdName(level) << " " << edge[i];
  }
}

// The one LNA encoder gives the stream's code, floor(-24 ln(p + 1e-37))
// limited to 0..255, for every float from 2^-17 (below it both code 255) up
// to 2 (a rounding step above 1 must code as 0, not wrap), and for a sample
// of all others.
TEST(NetrunKernels, LnaEncoderEqualsStreamFormula) {
  auto formula = [](float p) -> int {
    const double c = std::floor(-24.0 * std::log(p + 1e-37));
    if (c < 0.0) return 0;
    if (c <= 255.0) return static_cast<int>(c);
    return 255;  // also NaN
  };
  const uint32_t two = bitsOf(2.0f);
  const uint32_t step = kSampled ? 1009 : 1;
  constexpr int kChunk = 1 << 16;
  std::vector<float> p(kChunk);
  std::vector<unsigned char> codes(kChunk);
  long mismatches = 0;
  auto check = [&](int n) {
    Slinear2lna(p.data(), codes.data(), n);
    for (int i = 0; i < n; i++)
      if (codes[i] != formula(p[i]) && mismatches++ < 10)
        ADD_FAILURE() << "p = " << p[i] << " (bits " << std::hex << bitsOf(p[i]) << std::dec
                      << "): " << int(codes[i]) << ", formula " << formula(p[i]);
  };
  for (uint32_t b = bitsOf(std::ldexp(1.0f, -17)); b <= two;) {
    int n = 0;
    for (; n < kChunk && b <= two; n++, b += step) p[n] = fromBits(b);
    check(n);
  }
  // Every 65537th bit pattern of all floats: the tiny and large values,
  // infinities, NaN, negative numbers.
  int n = 0;
  for (uint64_t b = 0; b <= 0xFFFFFFFFu; b += 65537) {
    p[n++] = fromBits(static_cast<uint32_t>(b));
    if (n == kChunk) check(n), n = 0;
  }
  for (float v : {1.0000001f, 1.5f, INFINITY, -INFINITY, NAN, -0.0f, -1e-31f, -1.0f}) p[n++] = v;
  check(n);
  EXPECT_EQ(mismatches, 0);
}

// Passes that sweep the weight panels downwards give the same units, bit for
// bit, as passes that always sweep upwards: three panels and a partial one,
// at every level, over passes that feed the state back.
TEST(NetrunKernels, SweepDirectionDoesNotChangeTheUnits) {
  WeightsLayout l;
  l.nInput = 5;
  l.nState = 150;
  l.nHidden = 3;
  l.nOutput = 40;
  std::vector<float> w(weightsCount(l));
  for (size_t i = 0; i < w.size(); i++)
    w[i] = ((i * 2654435761u) % 1000 - 500) * (i % 5 == 0 ? 3e-3f : 1e-4f);
  TempDir d;
  writeFile(d.file("net.wts"), weightsFileBytes(l, w));
  const std::string name = d.file("net.wts");
  for (int level : levels()) {
    SsimdSetLevel(level);
    Network* alternating = readNetwork(name.c_str());
    Network* upwards = readNetwork(name.c_str());
    ASSERT_EQ(alternating->nPanel, 4);
    for (int pass = 0; pass < 6; pass++) {
      for (int i = 0; i < l.nInput; i++)
        alternating->unit[alternating->firstInput + i] = upwards->unit[upwards->firstInput + i] =
            0.3f * (pass - i);
      upwards->descending = 0;
      forward(alternating);
      forward(upwards);
      saveState(alternating);
      saveState(upwards);
      for (int u = 0; u < alternating->nUnit; u++)
        ASSERT_EQ(bitsOf(alternating->unit[u]), bitsOf(upwards->unit[u]))
            << SsimdName(level) << " pass " << pass << " unit " << u;
    }
    EXPECT_EQ(alternating->descending, 0);  // six passes: up, down, ... down
    freeNetwork(alternating);
    freeNetwork(upwards);
  }
  SsimdSetLevel(SSIMD_AVX512);
}

// A network whose weights are all bfloat16 values is kept in half-width
// panels and gives, at every level, the units of the plain loops over float
// panels, bit for bit, over passes in both sweep directions that feed the
// state back. One weight with any of its low 16 bits set keeps the float
// panels.
TEST(NetrunKernels, HalfWidthPanelsGiveTheFloatPanelsUnits) {
  WeightsLayout l;
  l.nInput = 5;
  l.nState = 150;
  l.nHidden = 3;
  l.nOutput = 40;  // 193 computed units: three panels and a partial one
  std::vector<float> w(weightsCount(l));
  for (size_t i = 0; i < w.size(); i++) {
    const float v = (static_cast<int>((i * 2654435761u) % 1000) - 500) * (i % 5 ? 1e-4f : 3e-3f);
    w[i] = fromBits(bitsOf(v) & 0xFFFF0000u);
  }
  TempDir d;
  const std::string name = d.file("net.wts");
  writeFile(name, weightsFileBytes(l, w));
  auto run = [&](int level, bool floatPanels) {
    SsimdSetLevel(level);
    Network* net = readNetwork(name.c_str(), "", floatPanels);
    EXPECT_EQ(net->panelHalf == nullptr, floatPanels);
    EXPECT_EQ(net->panel == nullptr, !floatPanels);
    std::vector<float> units;
    for (int pass = 0; pass < 6; pass++) {
      for (int i = 0; i < l.nInput; i++) net->unit[net->firstInput + i] = 0.3f * (pass - i);
      forward(net);
      saveState(net);
      units.insert(units.end(), net->unit, net->unit + net->nUnit);
    }
    freeNetwork(net);
    SsimdSetLevel(SSIMD_AVX512);
    return units;
  };
  const std::vector<float> plain = run(SSIMD_SCALAR, true);
  for (int level : levels())
    for (bool floatPanels : {false, true}) {
      const std::vector<float> units = run(level, floatPanels);
      for (size_t u = 0; u < units.size(); u++)
        ASSERT_EQ(bitsOf(units[u]), bitsOf(plain[u]))
            << SsimdName(level) << (floatPanels ? " float" : " half-width") << " pass "
            << u / (units.size() / 6) << " unit " << u % (units.size() / 6);
    }

  for (size_t at : {size_t{0}, w.size() / 2, w.size() - 1})
    for (uint32_t lowBit : {0x1u, 0x8000u}) {
      std::vector<float> off = w;
      off[at] = fromBits(bitsOf(off[at]) | lowBit);
      writeFile(name, weightsFileBytes(l, off));
      Network* net = readNetwork(name.c_str());
      EXPECT_TRUE(net->panel && !net->panelHalf) << "weight " << at << " bit " << lowBit;
      freeNetwork(net);
    }
}

// netrun's stored reference outputs come out the same at every level
// (TARNO_SIMD caps the level of the program).
TEST(NetrunKernels, ReferenceStreamsIdenticalAtEveryLevel) {
  const std::string ref = data("ref/");
  struct Case {
    std::string args, input, expect;
  };
  const Case cases[] = {
      {"", "stream.norm", "stream.lna"},
      {"-fpOut", "stream.norm", "stream.fplna"},
      {"-fpIn -fpOut", "stream.normfp", "stream.fpin.fplna"},
      {"", "stream.nobuf.norm", "stream.nobuf.lna"},
  };
  for (int level : levels())
    for (const Case& c : cases) {
      RunResult r = run("TARNO_SIMD=" + std::string(SsimdName(level)) + " " + bin("netrun") + " " +
                        c.args + " " + ref + "fixture.wts " + ref + c.input + " -");
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out == readFile(ref + c.expect))
          << SsimdName(level) << " " << c.args << " " << c.input << ": output differs";
    }
}
