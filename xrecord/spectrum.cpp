// Integer spectrogram arithmetic: the 240-point Winograd transform, the Q14
// Hamming window, the bit-counting logarithm and the frame loop.
#include "xrecord/spectrum.h"

#include <cmath>

namespace {

// Transform tables, built once by summer(). 240 = 16 * 3 * 5; the 3- and
// 5-point modules are nested inside the 16-point one.
int green[240];  // input map (Good's mapping), index i5 + 5 i3 + 15 i16
int blue[240];   // output map (Chinese remainder mapping), same index
int red[324];    // nested multipliers in Q13, index 18 a + 6 b + c
int flag[54];    // 1 when the 16- and 3-point multiplier product is real
bool tablesBuilt = false;

// Work arrays: input sums, and real and imaginary parts after the nested
// multiplications, each 18 rows of 15 (row = 16-point multiplier).
int32_t b[270];
int64_t cr[270], ci[270];

struct Cplx {
  double re, im;
};
Cplx mul(Cplx a, Cplx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

void summer() {
  for (int i16 = 0; i16 < 16; i16++)
    for (int i3 = 0; i3 < 3; i3++)
      for (int i5 = 0; i5 < 5; i5++) {
        static const int t5[5] = {0, 96, 192, 48, 144};
        static const int t3[3] = {0, 160, 80};
        int idx = i5 + 5 * i3 + 15 * i16;
        green[idx] = (48 * i5 + 80 * i3 + 15 * i16) % 240;
        blue[idx] = (t5[i5] + t3[i3] + 15 * ((16 - i16) % 16)) % 240;
      }

  const double u16 = 2.0 * M_PI / 16.0, u3 = 2.0 * M_PI / 3.0, u5 = 2.0 * M_PI / 5.0;
  const Cplx m16[18] = {{1, 0},
                        {1, 0},
                        {1, 0},
                        {1, 0},
                        {1, 0},
                        {std::cos(2 * u16), 0},
                        {std::cos(2 * u16), 0},
                        {std::cos(3 * u16), 0},
                        {std::cos(u16) + std::cos(3 * u16), 0},
                        {std::cos(3 * u16) - std::cos(u16), 0},
                        {0, 1},
                        {0, 1},
                        {0, 1},
                        {0, std::sin(2 * u16)},
                        {0, std::sin(2 * u16)},
                        {0, std::sin(3 * u16)},
                        {0, std::sin(u16) - std::sin(3 * u16)},
                        {0, std::sin(u16) + std::sin(3 * u16)}};
  const Cplx m3[3] = {{1, 0}, {std::cos(u3) - 1, 0}, {0, std::sin(u3)}};
  const Cplx m5[6] = {{1, 0},
                      {(std::cos(u5) + std::cos(2 * u5)) / 2 - 1, 0},
                      {(std::cos(u5) - std::cos(2 * u5)) / 2, 0},
                      {0, std::sin(u5)},
                      {0, std::sin(u5) + std::sin(2 * u5)},
                      {0, std::sin(2 * u5) - std::sin(u5)}};

  for (int a = 0; a < 18; a++)
    for (int bb = 0; bb < 3; bb++) {
      Cplx ab = mul(m16[a], m3[bb]);
      flag[3 * a + bb] = ab.im == 0.0 ? 1 : 0;
      for (int c = 0; c < 6; c++) {
        Cplx p = mul(ab, m5[c]);
        double v = p.re != 0.0 ? p.re : p.im;
        red[18 * a + 6 * bb + c] = static_cast<int>(v * 8192.0);  // truncation toward zero
      }
    }
  tablesBuilt = true;
}

// The 5-point multiplication of the nested block: y[0..5] from v[0..4] with
// multipliers m[0..5]; each sum is divided by 256 (toward zero) first.
inline void fivePoint(const int32_t* v, const int* m, int64_t* y) {
  int32_t e = v[1] + v[4], f = v[3] + v[2], d1 = v[1] - v[4], d2 = v[3] - v[2];
  y[0] = int64_t((e + f + v[0]) / 256) * m[0];
  y[1] = int64_t((e + f) / 256) * m[1];
  y[2] = int64_t((e - f) / 256) * m[2];
  y[3] = int64_t((d1 + d2) / 256) * m[3];
  y[4] = int64_t(d2 / 256) * m[4];
  y[5] = int64_t(d1 / 256) * m[5];
}

// Wraps a 64-bit intermediate to the 32-bit two's-complement result. Only
// additions, subtractions and multiplications follow the last division, so
// this equals doing every step in wrapping 32-bit arithmetic.
inline int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Output additions of the 16-point module for one column.
void outputColumn(const int64_t* C, int c, int32_t* out) {
  auto put = [&](int n, int64_t v) { out[blue[c + 15 * n]] = wrap32(v); };
  put(0, C[0]);
  put(4, C[2] + C[10]);
  put(8, C[1]);
  put(12, C[2] - C[10]);
  put(2, (C[3] + C[5]) + (C[11] + C[13]));
  put(6, (C[3] - C[5]) + (C[13] - C[11]));
  put(10, (C[3] - C[5]) - (C[13] - C[11]));
  put(14, (C[3] + C[5]) - (C[11] + C[13]));
  int64_t e = C[4] + C[6], f = C[8] - C[7], g = C[12] + C[14], h = C[15] + C[16];
  put(1, (e + f) + (g + h));
  put(7, (e - f) + (h - g));
  put(9, (e - f) + (g - h));
  put(15, (e + f) - (g + h));
  int64_t p = C[4] - C[6], q = C[9] - C[7], u = C[12] - C[14], v = C[15] - C[17];
  put(3, (p - q) + (v - u));
  put(5, (p + q) + (u + v));
  put(11, (p + q) - (u + v));
  put(13, (p - q) + (u - v));
}

void winter(const int16_t* in, int32_t* re, int32_t* im) {
  // Input additions of the 16-point module, one column per 3x5 index.
  for (int c = 0; c < 15; c++) {
    int32_t x[16];
    for (int j = 0; j < 16; j++) x[j] = in[green[c + 15 * j]];
    int32_t e0 = x[0] + x[8], e1 = x[4] + x[12], e2 = x[2] + x[10], e3 = x[6] + x[14];
    int32_t o0 = x[1] + x[9], o1 = x[3] + x[11], o2 = x[5] + x[13], o3 = x[7] + x[15];
    int32_t f0 = x[2] - x[10], f1 = x[6] - x[14];
    int32_t g0 = x[1] - x[9], g1 = x[3] - x[11], g2 = x[5] - x[13];
    int32_t* B = b + c;
    B[15 * 0] = (e0 + e1 + e2 + e3) + (o0 + o1 + o2 + o3);
    B[15 * 1] = (e0 + e1 + e2 + e3) - (o0 + o1 + o2 + o3);
    B[15 * 2] = (e0 + e1) - (e2 + e3);
    B[15 * 3] = e0 - e1;
    B[15 * 4] = x[0] - x[8];
    B[15 * 5] = (o0 - o2) + (o3 - o1);
    B[15 * 6] = f0 - f1;
    B[15 * 7] = (g2 - g1) + (x[15] - x[7] + g0);
    B[15 * 8] = x[15] - x[7] + g0;
    B[15 * 9] = g2 - g1;
    B[15 * 10] = (o0 + o2) - (o1 + o3);
    B[15 * 11] = e2 - e3;
    B[15 * 12] = x[4] - x[12];
    B[15 * 13] = (o0 - o2) + (o1 - o3);
    B[15 * 14] = f0 + f1;
    B[15 * 15] = (g1 + g2) + (x[7] - x[15] + g0);
    B[15 * 16] = x[7] - x[15] + g0;
    B[15 * 17] = g1 + g2;
  }

  // Nested 3- and 5-point block, one row per 16-point multiplier.
  for (int r = 0; r < 18; r++) {
    const int32_t* B = b + 15 * r;
    const int* M = red + 18 * r;
    int32_t t[5], s[5], d[5];
    for (int i5 = 0; i5 < 5; i5++) {
      s[i5] = B[i5 + 5] + B[i5 + 10];
      d[i5] = B[i5 + 5] - B[i5 + 10];
      t[i5] = B[i5] + s[i5];
    }
    int64_t T[6], S[6], U[6];
    fivePoint(t, M, T);
    fivePoint(s, M + 6, S);
    fivePoint(d, M + 12, U);
    int64_t a = T[3] - T[4], a2 = T[3] + T[5];
    int64_t c1 = T[0] + T[1] + T[2], c2 = T[0] + T[1] - T[2];
    int64_t w = S[0] + S[1], h = S[3] - S[4], k = S[3] + S[5];
    int64_t z1 = U[0] + U[1] + U[2], z2 = U[0] + U[1] - U[2];

    int64_t P[15], Q[15];
    P[0] = T[0];
    P[5] = P[10] = T[0] + S[0];
    P[1] = P[4] = c1;
    P[2] = P[3] = c2;
    P[6] = P[14] = c1 + w + S[2] + (U[3] - U[4]);
    P[9] = P[11] = c1 + w + S[2] + (U[4] - U[3]);
    P[7] = P[13] = c2 + w - S[2] + (U[3] + U[5]);
    P[8] = P[12] = c2 + w - S[2] - (U[3] + U[5]);
    Q[0] = 0;
    Q[5] = U[0];
    Q[10] = -U[0];
    Q[1] = a;
    Q[4] = -a;
    Q[2] = a2;
    Q[3] = -a2;
    Q[6] = a + h + z1;
    Q[9] = -a - h + z1;
    Q[11] = a + h - z1;
    Q[14] = -a - h - z1;
    Q[7] = a2 + k + z2;
    Q[8] = -a2 - k + z2;
    Q[12] = a2 + k - z2;
    Q[13] = -a2 - k - z2;

    bool real = flag[3 * r] == 1;
    for (int j = 0; j < 15; j++) {
      cr[15 * r + j] = real ? P[j] : Q[j];
      ci[15 * r + j] = real ? Q[j] : P[j];
    }
  }

  // Output additions, once for the real and once for the imaginary parts.
  for (int c = 0; c < 15; c++) {
    int64_t C[18];
    for (int m = 0; m < 18; m++) C[m] = cr[c + 15 * m];
    outputColumn(C, c, re);
    for (int m = 0; m < 18; m++) C[m] = ci[c + 15 * m];
    outputColumn(C, c, im);
  }
}

}  // namespace

void wft240(const int16_t* in, int32_t* re, int32_t* im) {
  if (!tablesBuilt) summer();
  winter(in, re, im);
}

void hammingWindow240(int32_t* window) {
  for (int i = 0; i < 120; i++) {
    double w = 0.54 - 0.46 * std::cos(2.0 * i * M_PI / 240.0);
    window[i] = window[239 - i] = static_cast<int32_t>(std::floor(w * 16384.0 + 0.5));
  }
}

int fastLog(int32_t p) {
  if (p <= 0) return 0;
  int bits = 0;
  for (uint32_t v = static_cast<uint32_t>(p); v != 0; v >>= 1) bits++;
  return 3 * bits;
}

SpectrogramResult computeSpectrogram(const int16_t* samples, int n, const int32_t* window,
                                     std::vector<int16_t>& spec, void (*perFrame)(void* context),
                                     void* context) {
  SpectrogramResult r;
  if (n <= 0) return r;
  spec.resize(static_cast<size_t>((n + kSpecStep - 1) / kSpecStep) * kSpecBins);

  int64_t sum = 0;
  for (int i = 0; i < n; i++) sum += samples[i];
  const int32_t mean = static_cast<int32_t>(sum / n);

  int16_t frame[kWftSize];
  int32_t re[kWftSize], im[kWftSize];
  int minLog = 0x40000000, maxLog = 0;
  for (int pos = 0; pos < n; pos += kSpecStep) {
    if (perFrame) perFrame(context);
    int len = n - pos < kWftSize ? n - pos : kWftSize;
    for (int j = 0; j < len; j++)
      frame[j] = static_cast<int16_t>(((samples[pos + j] - mean) * window[j]) >> 14);
    for (int j = len; j < kWftSize; j++) frame[j] = 0;
    wft240(frame, re, im);
    int16_t* row = &spec[static_cast<size_t>(r.nframes) * kSpecBins];
    for (int k = 0; k < kSpecBins; k++) {
      uint32_t x = static_cast<uint32_t>(re[k] >> 12), y = static_cast<uint32_t>(im[k] >> 12);
      int L = fastLog(static_cast<int32_t>(x * x + y * y));  // wraps in 32 bits
      if (L > maxLog) maxLog = L;
      if (L < minLog) minLog = L;
      row[kSpecBins - 1 - k] = static_cast<int16_t>(L);
    }
    r.nframes++;
  }
  r.minLog = minLog;
  r.maxLog = maxLog;
  int range = maxLog - minLog;
  if (range != 0)
    r.scale = static_cast<int>(std::floor(409600.0 / range + 0.5));
  else if (maxLog != 0)
    r.scale = static_cast<int>(std::floor(409600.0 / maxLog + 0.5));
  else
    r.scale = 0;  // silence: every level is 0
  return r;
}

int greyLevel(int L, const SpectrogramResult& r) {
  int level = ((L - r.minLog) * r.scale) >> 12;
  return level < 0 ? 0 : level > 100 ? 100 : level;
}
