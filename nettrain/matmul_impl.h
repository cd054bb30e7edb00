// The body of one vector version of the trainer's matrix product (matmul.h),
// included once per instruction set by matmul_<set>.cpp with MATMUL_NS (its
// namespace) and MATMUL_FLOATS (floats per vector register) defined, and
// compiled with that set's flags. Written with the compiler's generic vector
// types, so that the versions are one text; only plain arithmetic.
namespace MATMUL_NS {

constexpr int kFloats = MATMUL_FLOATS;
typedef float VecF __attribute__((vector_size(kFloats * 4)));
// The same vector at any float's address, for loads and stores (a memcpy of
// a whole vector may be cut into smaller moves through the stack).
typedef float VecAny __attribute__((vector_size(kFloats * 4), aligned(4), may_alias));

// Rows of the result per tile, vectors of columns per tile, and the terms
// of a sum taken before the running sums go back to memory (so that the
// strip of b a tile reads stays in the first-level cache for the next tile).
// Sixteen vector registers below AVX-512 and 32 with it: the tile's sums,
// one row of b and the broadcast a must fit.
constexpr int kRows = 4, kVecs = kFloats == 16 ? 4 : 2, kChunk = 128;

inline VecF load(const float* p) { return *reinterpret_cast<const VecAny*>(p); }
inline void store(float* p, VecF v) { *reinterpret_cast<VecAny*>(p) = v; }

struct Args {
  const float* a;
  long aRow, aCol;
  const float* b;
  long ldb;
  float* c;
  long ldc;
};

// Rows i0 .. i0+R-1, columns x0 .. x0+V*kFloats-1, terms t0 .. t1-1; the
// running sums start from zero at t0 == 0, else from c.
template <int R, int V>
inline void tile(const Args& g, int i0, int x0, int t0, int t1) {
  VecF acc[R * V];
#pragma GCC unroll 16
  for (int r = 0; r < R; r++)
#pragma GCC unroll 16
    for (int v = 0; v < V; v++)
      acc[r * V + v] = t0 == 0 ? VecF{} : load(g.c + (i0 + r) * g.ldc + x0 + v * kFloats);
  const float* a = g.a + i0 * g.aRow;
  const float* b = g.b + x0;
  for (int t = t0; t < t1; t++) {
    VecF bt[V];
#pragma GCC unroll 16
    for (int v = 0; v < V; v++) bt[v] = load(b + t * g.ldb + v * kFloats);
#pragma GCC unroll 16
    for (int r = 0; r < R; r++) {
      const float at = a[r * g.aRow + t * g.aCol];
#pragma GCC unroll 16
      for (int v = 0; v < V; v++) acc[r * V + v] += bt[v] * at;
    }
  }
#pragma GCC unroll 16
  for (int r = 0; r < R; r++)
#pragma GCC unroll 16
    for (int v = 0; v < V; v++) store(g.c + (i0 + r) * g.ldc + x0 + v * kFloats, acc[r * V + v]);
}

// One column strip of V vectors over every row.
template <int V>
inline void strip(const Args& g, int m, int x0, int t0, int t1) {
  int i = 0;
  for (; i + kRows <= m; i += kRows) tile<kRows, V>(g, i, x0, t0, t1);
  for (; i < m; i++) tile<1, V>(g, i, x0, t0, t1);
}

void matMul(int m, int n, int k, const float* a, long aRow, long aCol, const float* b, long ldb,
            float* c, long ldc) {
  const Args g{a, aRow, aCol, b, ldb, c, ldc};
  constexpr int kWide = kVecs * kFloats;
  if (k == 0)
    for (int i = 0; i < m; i++)
      for (int x = 0; x < n; x++) c[i * ldc + x] = 0.0f;
  for (int t0 = 0; t0 < k; t0 += kChunk) {
    const int t1 = t0 + kChunk < k ? t0 + kChunk : k;
    int x = 0;
    for (; x + kWide <= n; x += kWide) strip<kVecs>(g, m, x, t0, t1);
    for (; x + kFloats <= n; x += kFloats) strip<1>(g, m, x, t0, t1);
    // The last columns one at a time, with the same products and sums.
    for (; x < n; x++)
      for (int i = 0; i < m; i++) {
        float s = t0 == 0 ? 0.0f : c[i * ldc + x];
        for (int t = t0; t < t1; t++) s += b[t * ldb + x] * a[i * aRow + t * aCol];
        c[i * ldc + x] = s;
      }
  }
}

}  // namespace MATMUL_NS
