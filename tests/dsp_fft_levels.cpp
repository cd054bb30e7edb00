// Every vector level of the transforms gives the bytes of the plain (scalar)
// level: complex and real, forward and inverse, in place and out of place
// (where the forward transforms permute while copying), at lengths below
// one vector, around the 512-value blocking and beyond the tabled chunk
// twiddles, on random data and on data with -0, infinities and NaN, whose
// propagation the unit twiddle of group 0 must not change. A NaN matches
// any NaN: which operand's NaN an x86 instruction passes on depends on the
// order the compiler gives the operands, in the plain level as much as in
// the others.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "slib/core/simd.h"
#include "slib/dsp/fft.h"

namespace {

enum class Kind { Complex, Real };

std::vector<float> randomFloats(size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (auto& x : v) x = u(gen);
  return v;
}

// Random data with special values sprinkled in: -0 in a whole run (so that
// -0 - (+0) and -0 * w reach every pass), one infinity and one NaN.
std::vector<float> specialFloats(size_t count, unsigned seed) {
  std::vector<float> v = randomFloats(count, seed);
  for (size_t i = 0; i < count; i += 3) v[i] = -0.0f;
  if (count > 5) v[5] = std::numeric_limits<float>::infinity();
  if (count > 9) v[count - 9] = std::numeric_limits<float>::quiet_NaN();
  return v;
}

std::vector<float> transform(Kind kind, int dir, bool inPlace, const std::vector<float>& in,
                             int n) {
  std::vector<float> out(in.size());
  if (inPlace) {
    out = in;
    if (kind == Kind::Complex)
      EXPECT_EQ(cfft(out.data(), n, dir), 0);
    else
      EXPECT_EQ(rfft(out.data(), n, dir), 0);
  } else if (kind == Kind::Complex) {
    (dir > 0 ? Scfft : Sicfft)(in.data(), out.data(), n);
  } else {
    (dir > 0 ? Srfft : Sirfft)(in.data(), out.data(), n);
  }
  return out;
}

// Index of the first float whose bits differ (NaN matching NaN), or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  for (size_t i = 0; i < a.size(); i++) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<long>(i);
  }
  return -1;
}

TEST(FftLevels, EveryLevelGivesTheBytesOfThePlainLevel) {
  const int best = SsimdMachineLevel();
  for (int n : {1, 2, 4, 8, 16, 32, 64, 256, 512, 1024, 2048, 8192}) {
    for (Kind kind : {Kind::Complex, Kind::Real}) {
      const size_t floats = kind == Kind::Complex ? 2 * n : n;
      for (int data = 0; data < 2; data++) {
        const std::vector<float> in =
            data == 0 ? randomFloats(floats, 17 + n) : specialFloats(floats, 5 + n);
        for (int dir : {1, -1}) {
          for (bool inPlace : {false, true}) {
            SsimdSetLevel(SSIMD_SCALAR);
            const std::vector<float> plain = transform(kind, dir, inPlace, in, n);
            for (int level = SSIMD_SSE2; level <= best; level++) {
              SsimdSetLevel(level);
              const std::vector<float> got = transform(kind, dir, inPlace, in, n);
              const long at = firstDifference(plain, got);
              EXPECT_EQ(at, -1) << SsimdName(level)
                                << (kind == Kind::Complex ? " complex" : " real") << " n " << n
                                << " dir " << dir << (inPlace ? " in place" : " copied")
                                << (data ? " special" : " random") << ": float " << at << " is "
                                << (at >= 0 ? got[at] : 0) << ", plain "
                                << (at >= 0 ? plain[at] : 0);
            }
          }
        }
      }
    }
  }
  SsimdSetLevel(best);
}

// A later call with a shorter length after a longer one (tables are made for
// the longest length so far and shared) gives what a fresh start gives: the
// same bytes at every level as the plain level.
TEST(FftLevels, ShorterLengthAfterLongerAtEveryLevel) {
  const std::vector<float> big = randomFloats(4096, 3), small = randomFloats(64, 4);
  std::vector<float> out(4096);
  SsimdSetLevel(SSIMD_SCALAR);
  std::vector<float> plainSmall(64);
  Srfft(small.data(), plainSmall.data(), 64);
  for (int level = SSIMD_SCALAR; level <= SsimdMachineLevel(); level++) {
    SsimdSetLevel(level);
    Srfft(big.data(), out.data(), 4096);
    std::vector<float> got(64);
    Srfft(small.data(), got.data(), 64);
    EXPECT_EQ(firstDifference(plainSmall, got), -1) << SsimdName(level);
  }
  SsimdSetLevel(SsimdMachineLevel());
}

}  // namespace
