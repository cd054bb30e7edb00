// Recurrent network library: creation, network file, forward step, the
// backward pass against finite differences, and the adaptive update.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "slib/numerics/random.h"
#include "slib/rnn/rnn.h"
#include "testsupport.h"

namespace {

struct Shape {
  const char* name;
  float** SrnnNet::*weights;
  int rows, cols;
};

// The present weight matrices of a network with their shapes.
std::vector<std::pair<float**, std::pair<int, int>>> matrices(const SrnnNet* n) {
  std::vector<std::pair<float**, std::pair<int, int>>> m;
  int nIn = n->nInput + 1;
  if (n->wIO) m.push_back({n->wIO, {n->nOutput, nIn}});
  m.push_back({n->wIS, {n->nState, nIn}});
  m.push_back({n->wSO, {n->nOutput, n->nState}});
  m.push_back({n->wSS, {n->nState, n->nState}});
  return m;
}

std::vector<float**> gradients(const SrnnNet* n) {
  std::vector<float**> g;
  if (n->wIO) g.push_back(n->train->gradIO);
  g.push_back(n->train->gradIS);
  g.push_back(n->train->gradSO);
  g.push_back(n->train->gradSS);
  return g;
}

TEST(RnnNet, InitDrawsWeightsInOrder) {
  for (int mode : {0, 1, 2, 3}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    SrandInit(17);
    SrnnNet* net = SrnnInit(2, 3, 4, 5, mode, 0.01f);
    EXPECT_EQ(net->nInput, 2);
    EXPECT_EQ(net->delay, 5);
    EXPECT_EQ(net->mode, mode);
    EXPECT_EQ(net->wIO == nullptr, (mode & 1) != 0);
    EXPECT_EQ(net->nWeight, 3 * 3 + 3 * 4 + 3 * 3 + ((mode & 1) ? 0 : 3 * 4));
    // Replay the draws: wIO, wIS, wSO, wSS row by row, 0.125 * (r1 - r2),
    // and one more draw after each row of wSS for its diagonal.
    SrandInit(17);
    auto m = matrices(net);
    for (size_t k = 0; k < m.size(); k++) {
      bool isSS = k == m.size() - 1;
      for (int i = 0; i < m[k].second.first; i++) {
        std::vector<float> row(m[k].second.second);
        for (float& w : row) {
          float r1 = SrandFloat();
          float r2 = SrandFloat();
          w = 0.125f * (r1 - r2);
        }
        if (isSS) row[i] += 2.0f * SrandFloat();
        for (int j = 0; j < m[k].second.second; j++) EXPECT_EQ(m[k].first[i][j], row[j]);
      }
    }
    ASSERT_EQ(net->train != nullptr, (mode & 2) != 0);
    if (net->train) {
      EXPECT_EQ(net->train->passes, 0.0f);
      EXPECT_EQ(net->train->initStep, 0.01f);
      EXPECT_EQ(net->train->meanStep, 0.01f);
      EXPECT_EQ(net->train->gradIO == nullptr, (mode & 1) != 0);
      EXPECT_EQ(net->train->stepSS[2][1], 0.01f);
      EXPECT_EQ(net->train->avgIS[1][2], 0.0f);
      EXPECT_EQ(net->train->gradSO[3][2], 0.0f);
    }
    SrnnFree(net);
  }
}

TEST(RnnNet, FileRoundTrip) {
  for (int mode : {2, 3, 0}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    SrandInit(3);
    SrnnNet* net = SrnnInit(3, 2, 2, 4, mode, 0.05f);
    if (net->train) {
      net->train->passes = 7;
      net->train->meanStep = 0.0625f;
      net->train->avgSO[1][0] = -0.25f;
      net->train->stepSS[0][1] = 0.125f;
      if (net->train->stepIO) net->train->stepIO[1][3] = 0.5f;
      net->train->gradIS[0][0] = 9.0f;  // gradients are not saved
    }
    FILE* f = tmpfile();
    SrnnFprint(net, f);
    std::string text = tarno::contents(f);
    EXPECT_EQ(text.rfind("RNN\n# version number\nint 1\n# number of inputs\nint 3\n", 0), 0u);
    EXPECT_EQ(text.find("weights from input to output") != std::string::npos, (mode & 1) == 0);
    EXPECT_EQ(text.find("step size from c-state to n-state") != std::string::npos, (mode & 2) != 0);
    EXPECT_NE(text.find("# total number of weights in all weight matrices\nint " +
                        std::to_string(net->nWeight) + "\n"),
              std::string::npos);

    SrnnNet* back = SrnnFread(f);
    fclose(f);
    EXPECT_EQ(back->nInput, 3);
    EXPECT_EQ(back->nState, 2);
    EXPECT_EQ(back->nOutput, 2);
    EXPECT_EQ(back->delay, 4);
    EXPECT_EQ(back->mode, mode);
    EXPECT_EQ(back->nWeight, net->nWeight);
    auto a = matrices(net), b = matrices(back);
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); k++)
      for (int i = 0; i < a[k].second.first; i++)
        for (int j = 0; j < a[k].second.second; j++)  // text keeps six digits
          EXPECT_NEAR(b[k].first[i][j], a[k].first[i][j],
                      5e-6 * std::max(1.0f, std::fabs(a[k].first[i][j])))
              << k << " " << i << " " << j;
    if (net->train) {
      const SrnnTrain* t = back->train;
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->passes, 7.0f);
      EXPECT_EQ(t->initStep, 0.05f);
      EXPECT_EQ(t->meanStep, 0.0625f);
      EXPECT_EQ(t->avgSO[1][0], -0.25f);
      EXPECT_EQ(t->stepSS[0][1], 0.125f);
      EXPECT_EQ(t->stepIS[1][1], 0.05f);
      if (t->stepIO) {
        EXPECT_EQ(t->stepIO[1][3], 0.5f);
      }
      EXPECT_EQ(t->gradIS[0][0], 0.0f);
    }
    SrnnFree(back);
    SrnnFree(net);
  }

  // The file's weight count replaces the computed one; SrnnRead opens a name.
  tarno::TempDir dir;
  std::string path = dir.file("net.rnn");
  tarno::writeFile(path,
                   "RNN\n# version number\nint 9\nint 0\nint 1\nint 1\nint 0\nint 1\n"
                   "float[1][1]\n0.5\nfloat[1][1]\n-2\nfloat[1][1]\n0.25\nint 42\n");
  SrnnNet* net = SrnnRead(path.c_str());
  EXPECT_EQ(net->wIO, nullptr);
  EXPECT_EQ(net->wIS[0][0], 0.5f);
  EXPECT_EQ(net->wSO[0][0], -2.0f);
  EXPECT_EQ(net->wSS[0][0], 0.25f);
  EXPECT_EQ(net->nWeight, 42);
  SrnnFree(net);
}

// Caps the address space of a death-test child far below what the sizes in
// a bad file claim; sanitizer builds reserve far more than they use, so there
// it is left off.
void capMemory() {
#if !defined(__SANITIZE_ADDRESS__)
  struct rlimit r;
  r.rlim_cur = r.rlim_max = 300u << 20;
  setrlimit(RLIMIT_AS, &r);
#endif
}

// A pipe holding a network file whose matrix header claims 23000 rows.
FILE* shortPipe() {
  const char text[] = "RNN\nint 1\nint 1\nint 23000\nint 1\nint 0\nint 1\nfloat[23000][2]\n0 0\n";
  int fds[2];
  if (pipe(fds) != 0 || write(fds[1], text, sizeof text - 1) < 0) exit(2);
  close(fds[1]);
  return fdopen(fds[0], "r");
}

TEST(RnnNet, BadFiles) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"magic", "RNX\nint 1\n", "^SrnnFread: Bad magic number, file starts with: RNX\n\n$"},
      {"negative size", "RNN\nint 1\nint -3\nint 1\nint 1\nint 0\nint 0\n",
       "^SrnnFread: bad network sizes: -3 inputs, 1 states, 1 outputs\n$"},
      {"huge size", "RNN\nint 1\nint 1\nint 100000\nint 100000\nint 0\nint 0\n",
       "^SrnnFread: bad network sizes: 1 inputs, 100000 states, 100000 outputs\n$"},
      {"wrong matrix shape", "RNN\nint 1\nint 1\nint 1\nint 1\nint 0\nint 1\nfloat[2][2]\n",
       "^typeSearch: required dimension 1 at position 0 and found float\\[2\\]\\[2\\]\n$"},
      {"truncated", "RNN\nint 1\nint 1\nint 1\n", "^Unexpected EOF whilst searching for data\n$"},
      // Sizes that a short file cannot back: refused before the network (2 GB
      // of random weights for 23000 state units) is made.
      {"44 bytes declaring 23000 state units",
       "RNN\nint 1\nint 1\nint 23000\nint 1\nint 0\nint 0\n",
       "^Unexpected EOF whilst searching for data\n$"},
      {"matrix larger than the file",
       "RNN\nint 1\nint 1\nint 23000\nint 1\nint 0\nint 1\nfloat[23000][2]\n0 0\n",
       "^SrnnFread: a 23000 x 2 matrix needs more than the 4 bytes left in the file\n$"},
      // Found by fuzzing: the byte count of a 2e9 x 2e9 matrix overflowed
      // before it was compared.
      {"square of huge state count", "RNN\nint 1\nint 0\nint 2000000000\nint 1\nint 0\nint 0\n",
       "^SrnnFread: bad network sizes: 0 inputs, 2000000000 states, 1 outputs\n$"},
      {"outputs without state units", "RNN\nint 1\nint 0\nint 0\nint 200000000\nint 0\nint 1\n",
       "^SrnnFread: bad network sizes: 0 inputs, 0 states, 200000000 outputs\n$"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          capMemory();
          FILE* f = tmpfile();
          fputs(c.text.c_str(), f);
          rewind(f);
          SrnnFread(f);
        },
        testing::ExitedWithCode(1), c.message)
        << c.name;
  }
  // From a pipe the matrix is read as it arrives, and the short file fails
  // as a short read.
  EXPECT_EXIT(
      {
        capMemory();
        SrnnFread(shortPipe());
      },
      testing::ExitedWithCode(1), "^Sfscanf1\\(0x[0-9a-f]+, \"%f\", \\.\\.\\.\\) = -1\n$");
  EXPECT_EXIT(SrnnInit(1, -1, 1, 0, 0, 0.1f), testing::ExitedWithCode(1),
              "^SrnnInit: bad network sizes: 1 inputs, -1 states, 1 outputs\n$");
  SrnnNet* plain = SrnnInit(1, 1, 1, 0, 0, 0.1f);
  float v[2] = {0, 0}, d[2];
  EXPECT_EXIT(SrnnBackAcc(plain, v, v, d, nullptr, v, v), testing::ExitedWithCode(1),
              "^SrnnBackAcc: network has no training record\n$");
  EXPECT_EXIT(SrnnUpdate(plain, 1.2f, 0.5f), testing::ExitedWithCode(1),
              "^SrnnUpdate: network has no training record\n$");
  SrnnFree(plain);
}

TEST(RnnNet, ForwardStepByHand) {
  // One input plus bias, two states, two outputs.
  SrnnNet* net = SrnnInit(1, 2, 2, 0, 0, 0.1f);
  float wIO[2][2] = {{1, 0}, {0, -1}};
  float wIS[2][2] = {{0.5f, 0}, {-1, 2}};
  float wSO[2][2] = {{2, 0}, {1, 1}};
  float wSS[2][2] = {{1, 0}, {0, 0}};
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) {
      net->wIO[i][j] = wIO[i][j];
      net->wIS[i][j] = wIS[i][j];
      net->wSO[i][j] = wSO[i][j];
      net->wSS[i][j] = wSS[i][j];
    }
  const float x[2] = {2, 1};
  const float s[2] = {0.5f, 0.25f};
  float sOut[2], y[2];
  SrnnForward(net, x, s, sOut, y);
  // Output before softmax: (2*0.5 + 2, 0.5 + 0.25 - 1) = (3, -0.25).
  double e = exp(-3.25);
  EXPECT_NEAR(y[0], 1 / (1 + e), 1e-7);
  EXPECT_NEAR(y[1], e / (1 + e), 1e-7);
  // States before the logistic: (1 + 0.5, -2 + 2) = (1.5, 0).
  EXPECT_NEAR(sOut[0], 1 / (1 + exp(-1.5)), 1e-7);
  EXPECT_EQ(sOut[1], 0.5f);
  // Large activations: the softmax subtracts the maximum and stays finite.
  net->wIO[0][0] = 400;
  SrnnForward(net, x, s, sOut, y);
  EXPECT_EQ(y[0], 1.0f);
  EXPECT_EQ(y[1], 0.0f);
  SrnnFree(net);
}

// Log-likelihood of the targets over a sequence, run forward from the initial
// state logistic(z0): the loss whose gradient the backward pass computes.
struct Sequence {
  std::vector<std::vector<float>> x;  // T inputs of nInput + 1 values
  std::vector<int> target;            // T target outputs
  std::vector<float> z0;              // initial state before its logistic
};

double logLikelihood(const SrnnNet* net, const Sequence& seq) {
  int nState = net->nState;
  std::vector<float> s(nState), next(nState), y(net->nOutput);
  for (int k = 0; k < nState; k++) s[k] = static_cast<float>(1 / (1 + exp(-(double)seq.z0[k])));
  double L = 0;
  for (size_t t = 0; t < seq.x.size(); t++) {
    SrnnForward(net, seq.x[t].data(), s.data(), next.data(), y.data());
    L += log(static_cast<double>(y[seq.target[t]]));
    s.swap(next);
  }
  return L;
}

// Central difference of the loss in one float; the step actually taken is
// measured, not assumed.
double finiteDifference(const SrnnNet* net, const Sequence& seq, float& value) {
  const float saved = value;
  const float eps = 4e-3f;
  value = saved + eps;
  float up = value;
  double lUp = logLikelihood(net, seq);
  value = saved - eps;
  float down = value;
  double lDown = logLikelihood(net, seq);
  value = saved;
  return (lUp - lDown) / (static_cast<double>(up) - down);
}

void expectClose(double analytic, double numeric, const std::string& what) {
  EXPECT_NEAR(analytic, numeric, 1e-3 + 1e-2 * std::fabs(numeric)) << what;
}

TEST(RnnNet, BackwardMatchesFiniteDifferences) {
  for (int mode : {2, 3}) {  // with and without input-to-output weights
    SCOPED_TRACE("mode " + std::to_string(mode));
    const int nInput = 2, nState = 3, nOutput = 3, T = 4;
    SrandInit(11);
    SrnnNet* net = SrnnInit(nInput, nState, nOutput, 0, mode, 0.1f);
    for (auto& m : matrices(net))
      for (int i = 0; i < m.second.first; i++)
        for (int j = 0; j < m.second.second; j++) m.first[i][j] = 2 * SrandFloat() - 1;
    Sequence seq;
    for (int t = 0; t < T; t++) {
      seq.x.push_back({2 * SrandFloat() - 1, 2 * SrandFloat() - 1, 1.0f});
      seq.target.push_back(t % nOutput);
    }
    seq.z0 = {0.3f, -1.2f, 0.8f};

    // Forward, keeping every state and output.
    std::vector<std::vector<float>> s(T + 1, std::vector<float>(nState));
    std::vector<std::vector<float>> y(T, std::vector<float>(nOutput));
    for (int k = 0; k < nState; k++)
      s[0][k] = static_cast<float>(1 / (1 + exp(-(double)seq.z0[k])));
    for (int t = 0; t < T; t++)
      SrnnForward(net, seq.x[t].data(), s[t].data(), s[t + 1].data(), y[t].data());

    // Backward through time, accumulating the weight gradients.
    std::vector<float> dStateOut(nState, 0.0f), dStateIn(nState);
    std::vector<std::vector<float>> dInput(T, std::vector<float>(nInput + 1, 123.0f));  // stale
    for (int t = T - 1; t >= 0; t--) {
      std::vector<float> dOutput(nOutput);
      for (int i = 0; i < nOutput; i++) dOutput[i] = (i == seq.target[t] ? 1.0f : 0.0f) - y[t][i];
      SrnnBackAcc(net, dOutput.data(), dStateOut.data(), dStateIn.data(), dInput[t].data(),
                  seq.x[t].data(), s[t].data());
      dStateOut = dStateIn;
    }

    auto m = matrices(net);
    auto g = gradients(net);
    double largest = 0;
    for (size_t k = 0; k < m.size(); k++)
      for (int i = 0; i < m[k].second.first; i++)
        for (int j = 0; j < m[k].second.second; j++) {
          double fd = finiteDifference(net, seq, m[k].first[i][j]);
          expectClose(g[k][i][j], fd,
                      "matrix " + std::to_string(k) + " [" + std::to_string(i) + "][" +
                          std::to_string(j) + "]");
          largest = std::max(largest, std::fabs(fd));
        }
    EXPECT_GT(largest, 0.05);  // the comparison is not between near-zeros
    for (int t = 0; t < T; t++)
      for (int j = 0; j <= nInput; j++)
        expectClose(dInput[t][j], finiteDifference(net, seq, seq.x[t][j]),
                    "input " + std::to_string(t) + "," + std::to_string(j));
    // After the first step, dStateIn is the error of the initial state
    // before its logistic.
    for (int k = 0; k < nState; k++)
      expectClose(dStateOut[k], finiteDifference(net, seq, seq.z0[k]), "z0 " + std::to_string(k));
    SrnnFree(net);
  }
}

TEST(RnnNet, UpdateOfOneWeight) {
  SrnnNet* net = SrnnInit(0, 1, 1, 0, 3, 0.1f);
  net->train->avgFactor = 0.75f;
  net->train->meanStep = 0.1f;  // lo = 0.00625, hi = 1.6
  net->train->initStep = 0.1f;
  struct Case {
    const char* name;
    float w, g, a, s;      // before
    float wAfter, sAfter;  // after
    float statStep;        // the step as counted in the statistics
  } cases[] = {
      {"same sign grows", 0.0f, 1.0f, 0.5f, 0.1f, 0.12f, 0.12f, 0.12f},
      {"sign change halves", 0.0f, -1.0f, 0.5f, 0.1f, -0.05f, 0.05f, 0.05f},
      {"zero gradient moves down", 0.0f, 0.0f, -0.5f, 0.1f, -0.05f, 0.05f, 0.05f},
      {"step limited to hi", 0.0f, 1.0f, 1.0f, 1.5f, 1.8f, 1.6f, 1.8f},
      {"step limited to lo", 0.0f, -1.0f, 1.0f, 0.01f, -0.005f, 0.00625f, 0.005f},
      {"weight limited to 32", 31.95f, 1.0f, 1.0f, 0.1f, 32.0f, 0.11f, 0.12f},
      {"weight limited to -32", -31.95f, -1.0f, -1.0f, 0.1f, -32.0f, 0.11f, 0.12f},
  };
  for (const Case& c : cases) {
    float w = c.w, g = c.g, a = c.a, s = c.s;
    float *wr = &w, *gr = &g, *ar = &a, *sr = &s;
    float stats[6] = {0, 0, 0, 0, 0, 0};
    SrnnUpdateMatrix(&wr, &gr, &ar, &sr, 1, 1, net, 1.2f, 0.5f, stats);
    EXPECT_NEAR(w, c.wAfter, 1e-6) << c.name;
    EXPECT_NEAR(s, c.sAfter, 1e-6) << c.name;
    EXPECT_FLOAT_EQ(a, 0.75f * c.a + 0.25f * c.g) << c.name;
    EXPECT_EQ(g, 0.0f) << c.name;
    float sg = c.g < 0 ? -1.0f : 1.0f;
    EXPECT_FLOAT_EQ(stats[1], c.statStep) << c.name;
    EXPECT_FLOAT_EQ(stats[2], sg * c.statStep * c.a) << c.name;
    EXPECT_FLOAT_EQ(stats[3], c.statStep * c.statStep) << c.name;
    EXPECT_FLOAT_EQ(stats[4], c.a * c.a) << c.name;
  }
  SrnnFree(net);
}

TEST(RnnNet, UpdateStepsGrowWhileGradientsAgree) {
  // Three weights (no input-to-output matrix), every gradient +1 each round.
  SrnnNet* net = SrnnInit(0, 1, 1, 0, 3, 0.1f);
  ASSERT_EQ(net->nWeight, 3);
  net->train->avgFactor = 0.5f;
  float w0 = net->wSO[0][0];
  float expectedStep = 0.1f, moved = 0;
  for (int round = 0; round < 5; round++) {
    net->train->gradIS[0][0] = net->train->gradSO[0][0] = net->train->gradSS[0][0] = 1.0f;
    float* stats = SrnnUpdate(net, 1.2f, 0.5f);
    expectedStep *= 1.2f;
    moved += expectedStep;
    EXPECT_FLOAT_EQ(net->train->stepSO[0][0], expectedStep) << round;
    EXPECT_FLOAT_EQ(net->train->meanStep, expectedStep) << round;
    EXPECT_FLOAT_EQ(stats[1], 3 * expectedStep);
    EXPECT_NEAR(net->wSO[0][0], w0 + moved, 1e-6);
    // The first round has no average change yet; then steps and averages agree.
    EXPECT_NEAR(stats[5], round == 0 ? 0.0f : 1.0f, 1e-5) << round;
    EXPECT_EQ(net->train->gradSO[0][0], 0.0f);
  }
  // A sign change halves the step of that weight alone.
  net->train->gradSO[0][0] = -1.0f;
  net->train->gradIS[0][0] = net->train->gradSS[0][0] = 1.0f;
  SrnnUpdate(net, 1.2f, 0.5f);
  EXPECT_FLOAT_EQ(net->train->stepSO[0][0], expectedStep * 0.5f);
  EXPECT_FLOAT_EQ(net->train->stepIS[0][0], expectedStep * 1.2f);
  SrnnFree(net);
}

}  // namespace
