// The trainer's batched engine against the library's step-by-step routines
// (gradients), and the converted weights file against netrun (posteriors).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "nettrain/matmul.h"
#include "nettrain/rnnbatch.h"
#include "slib/core/simd.h"
#include "slib/slib.h"
#include "testsupport.h"

using namespace tarno;

namespace {

struct Utt {
  std::vector<float> feats;
  std::vector<int16_t> targets;
};

Utt randomUtt(int frames, int nInput, int nOutput) {
  Utt u;
  for (int i = 0; i < frames * nInput; i++) u.feats.push_back(3.0f * (SrandFloat() - 0.5f));
  for (int i = 0; i < frames; i++)
    u.targets.push_back(SrandFloat() < 0.1f ? -1 : static_cast<int16_t>(SrandFloat() * nOutput));
  return u;
}

// The trainer's timing, one step at a time through the library: settle on
// the first frame, T + delay steps with the last frame repeated, output t
// trained on frame t - delay; errors back through SrnnBackAcc.
void libraryGradients(SrnnNet* net, const Utt& u, int delay, int warmup) {
  const int ni = net->nInput + 1, ns = net->nState, no = net->nOutput;
  const int frames = static_cast<int>(u.targets.size()), steps = frames + delay;
  std::vector<std::vector<float>> x(steps, std::vector<float>(ni)),
      s(steps + 1, std::vector<float>(ns)), y(steps, std::vector<float>(no));
  for (int t = 0; t < steps; t++) {
    x[t][0] = 1.0f;
    std::copy_n(&u.feats[std::min(t, frames - 1) * net->nInput], net->nInput, &x[t][1]);
  }
  std::vector<float> settled(ns, 0.0f), next(ns), scratch(no);
  for (int pass = 0; pass < warmup; pass++) {
    SrnnForward(net, x[0].data(), settled.data(), next.data(), scratch.data());
    settled = next;
  }
  s[0] = settled;
  for (int t = 0; t < steps; t++)
    SrnnForward(net, x[t].data(), s[t].data(), s[t + 1].data(), y[t].data());
  std::vector<float> dOut(no), dStateOut(ns, 0.0f), dStateIn(ns);
  for (int t = steps - 1; t >= 0; t--) {
    const int target = t >= delay ? u.targets[t - delay] : -1;
    for (int o = 0; o < no; o++) dOut[o] = target < 0 ? 0.0f : (o == target) - y[t][o];
    SrnnBackAcc(net, dOut.data(), dStateOut.data(), dStateIn.data(), nullptr, x[t].data(),
                s[t].data());
    dStateOut = dStateIn;
  }
}

float maxAbs(float** m, int rows, int cols) {
  float v = 0;
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++) v = std::max(v, std::fabs(m[r][c]));
  return v;
}

}  // namespace

// Gradients summed over a batch of utterances side by side (different
// lengths, one shorter than the delay, frames without targets) equal the sum
// of the library's per-step gradients. Tolerance: 1e-4 of the largest
// gradient of each matrix (float sums taken in another order).
TEST(NettrainEngine, GradientsEqualLibraryStepByStep) {
  struct Case {
    int nState, nOutput, delay, warmup;
    std::vector<int> lengths;
  };
  const Case cases[] = {
      {16, 5, 4, 20, {30, 7, 2, 18}},
      {40, 12, 0, 0, {25}},
      {8, 40, 2, 3, {11, 11, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("nState " + std::to_string(c.nState) + " delay " + std::to_string(c.delay));
    SrandInit(11);
    SrnnNet* net = SrnnInit(13, c.nState, c.nOutput, c.delay, SRNN_TRAINING, 0.01f);
    std::vector<Utt> utts;
    for (int len : c.lengths) utts.push_back(randomUtt(len, 13, c.nOutput));

    for (const Utt& u : utts) libraryGradients(net, u, c.delay, c.warmup);
    SrnnTrain* tr = net->train;
    std::vector<float**> ref = {tr->gradIS, tr->gradSS, tr->gradIO, tr->gradSO};
    std::vector<std::vector<float>> refCopy;
    const int rows[] = {c.nState, c.nState, c.nOutput, c.nOutput},
              cols[] = {14, c.nState, 14, c.nState};
    for (int k = 0; k < 4; k++) {
      std::vector<float> m;
      for (int r = 0; r < rows[k]; r++) m.insert(m.end(), ref[k][r], ref[k][r] + cols[k]);
      refCopy.push_back(m);
      for (int r = 0; r < rows[k]; r++) std::fill_n(ref[k][r], cols[k], 0.0f);
    }

    RnnBatch engine(13, c.nState, c.nOutput, c.delay, c.warmup);
    engine.loadWeights(net);
    std::vector<TrainUtt> batch;
    for (const Utt& u : utts)
      batch.push_back({u.feats.data(), u.targets.data(), static_cast<int>(u.targets.size())});
    engine.forward(batch.data(), static_cast<int>(batch.size()), true);
    engine.backward();
    engine.addGradients(net);

    for (int k = 0; k < 4; k++) {
      const float scale = maxAbs(ref[k], rows[k], cols[k]);
      float worst = 0, refScale = 0;
      for (int r = 0; r < rows[k]; r++)
        for (int col = 0; col < cols[k]; col++) {
          const float want = refCopy[k][r * cols[k] + col];
          refScale = std::max(refScale, std::fabs(want));
          worst = std::max(worst, std::fabs(ref[k][r][col] - want));
        }
      EXPECT_GT(refScale, 0.0f) << "matrix " << k << " has no gradient";
      EXPECT_LE(worst, 1e-4f * refScale)
          << "matrix " << k << " (largest " << refScale << ", engine " << scale << ")";
    }
    SrnnFree(net);
  }
}

// The forward pass reports loss and accuracy of the frames with targets
// only, and its outputs are distributions.
TEST(NettrainEngine, ForwardCountsOnlyTargetFrames) {
  SrandInit(3);
  SrnnNet* net = SrnnInit(13, 8, 4, 2, SRNN_TRAINING, 0.01f);
  Utt u = randomUtt(10, 13, 4);
  int withTarget = 0;
  for (int16_t t : u.targets) withTarget += t >= 0;
  RnnBatch engine(13, 8, 4, 2, 5);
  engine.loadWeights(net);
  TrainUtt t{u.feats.data(), u.targets.data(), 10};
  BatchStats s = engine.forward(&t, 1, true);
  EXPECT_EQ(s.frames, withTarget);
  EXPECT_GT(s.loss, 0.0);
  for (int step = 0; step < 12; step++) {
    const float* y = engine.output(0, step);
    float sum = 0;
    for (int o = 0; o < 4; o++) sum += y[o];
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
  }
  SrnnFree(net);
}

// A network file, converted to netrun's weights file, run by netrun -fpOut
// over a real utterance (featplp | featnorm), gives the engine's posteriors
// for the same network, frame by frame, within 2e-4 (netrun limits and
// rounds its exponentials differently). Checked for a random network and the
// shipped model.
TEST(NettrainEngine, ConvertedWeightsGiveEnginePosteriorsInNetrun) {
  TempDir dir;
  RunResult feats = run(bin("featplp") + " " + quote(data("chain_seven.raw")) + " | " +
                        bin("featnorm") + " > " + quote(dir.file("seven.norm")));
  ASSERT_EQ(feats.status, 0) << feats.err;
  const std::string bytes = readFile(dir.file("seven.norm"));
  ASSERT_EQ(bytes.size() % 16, 0u);
  const int frames = static_cast<int>(bytes.size() / 16);
  ASSERT_GT(frames, 40);
  float* table = SmkIerfTab();
  std::vector<float> x;
  for (int f = 0; f < frames; f++)
    for (int i = 0; i < 13; i++)
      x.push_back(table[static_cast<unsigned char>(bytes[f * 16 + 1 + i])]);
  Sfree(table);
  std::vector<int16_t> noTargets(frames, -1);

  SrandInit(5);
  SrnnNet* random = SrnnInit(13, 32, 40, 4, 0, 0.0f);
  FILE* f = Sfopen(dir.file("random.rnn").c_str(), "w");
  SrnnFprint(random, f);
  Sfclose(f);
  SrnnFree(random);
  const std::string shipped = std::string(TARNO_SOURCE_DIR) + "/models/en40/net.rnn";

  for (const std::string& rnn : {dir.file("random.rnn"), shipped}) {
    SCOPED_TRACE(rnn);
    SrnnNet* net = SrnnRead(rnn.c_str());
    FILE* w = Sfopen(dir.file("net.wts").c_str(), "wb");
    writeNetrunWeights(w, net);
    Sfclose(w);
    RunResult r = run(bin("netrun") + " -fpOut " + quote(dir.file("net.wts")) + " " +
                      quote(dir.file("seven.norm")) + " " + quote(dir.file("out.fp")));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = readFile(dir.file("out.fp"));
    const size_t frameBytes = 1 + 4 * net->nOutput;
    ASSERT_EQ(out.size(), frameBytes * frames);

    RnnBatch engine(13, net->nState, net->nOutput, 4, 20);
    engine.loadWeights(net);
    TrainUtt t{x.data(), noTargets.data(), frames};
    engine.forward(&t, 1, false);
    float worst = 0;
    for (int j = 0; j < frames; j++) {
      const float* y = engine.output(0, j + 4);
      for (int o = 0; o < net->nOutput; o++) {
        float v;
        memcpy(&v, &out[j * frameBytes + 1 + 4 * o], 4);
        worst = std::max(worst, std::fabs(v - y[o]));
      }
    }
    EXPECT_LE(worst, 2e-4f);
    EXPECT_EQ(static_cast<unsigned char>(out[(frames - 1) * frameBytes]), 0x80);
    SrnnFree(net);
  }
}

// The trainer's product gives the same bits at every vector level: each
// element the sum of its products in increasing order from zero, so a
// training run does not depend on the processor. Shapes with rows and
// columns left over by the tiles, sums longer than a block, a read
// transposed (the gradient's), a sum of one term and of none.
TEST(NettrainEngine, ProductHasTheSameBitsAtEveryLevel) {
  struct Case {
    int m, n, k;
    bool transposed;
  } cases[] = {{16, 552, 526, false}, {7, 37, 300, true}, {5, 19, 1, false}, {3, 9, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n) + "x" + std::to_string(c.k));
    SrandInit(17);
    const long ldb = c.n + 3, ldc = c.n + 1;
    std::vector<float> a(std::max(1, c.m * c.k)), b(std::max(1L, c.k * ldb));
    for (float& x : a) x = SrandGauss();
    for (float& x : b) x = SrandGauss();
    const long aRow = c.transposed ? 1 : c.k, aCol = c.transposed ? c.m : 1;
    std::vector<float> want(c.m * ldc, -1.0f);
    for (int i = 0; i < c.m; i++)
      for (int x = 0; x < c.n; x++) {
        float s = 0.0f;
        for (int t = 0; t < c.k; t++) s += a[i * aRow + t * aCol] * b[t * ldb + x];
        want[i * ldc + x] = s;
      }
    for (int level = SSIMD_SCALAR; level <= SsimdMachineLevel(); level++) {
      SCOPED_TRACE(SsimdName(level));
      std::vector<float> got(c.m * ldc, -1.0f);
      matMulAtLevel(level, c.m, c.n, c.k, a.data(), aRow, aCol, b.data(), ldb, got.data(), ldc);
      EXPECT_EQ(memcmp(got.data(), want.data(), 4 * want.size()), 0);
    }
  }
}
