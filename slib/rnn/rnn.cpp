// Recurrent network: creation, network file, forward and backward steps,
// gradient accumulation and the adaptive weight update.
#include "slib/rnn/rnn.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "slib/core/typed.h"
#include "slib/numerics/matrix.h"
#include "slib/numerics/random.h"

namespace {

// Every network file begins with these bytes: SrnnFprint writes them first, and SrnnFread refuses
// any file whose first bytes differ.
const char kMagic[] = "RNN\n";
// SrnnUpdateMatrix clamps every weight to [-kWeightLimit, kWeightLimit], and a weight that reaches
// either bound also pulls its step size half way back to initStep.
const float kWeightLimit = 32.0f;
// Rows that a file may declare for a matrix without columns.
const int kMaxRowsWithoutColumns = 4096;

// Gradient and average matrices start from this, because SrnnBackAcc adds into the gradients and
// SrnnUpdateMatrix reads the averages before writing them.
float** zeroMatrix(int rows, int cols) {
  float** m = Sfloat2d(rows, cols);
  SmatSet(m, rows, cols, 0.0f);
  return m;
}

float** filledMatrix(int rows, int cols, float value) {
  float** m = Sfloat2d(rows, cols);
  SmatSet(m, rows, cols, value);
  return m;
}

// The products below are formed as clear, then multiply-accumulate, so an output buffer never
// keeps what the caller left in it.
void zero(float* v, int n) {
  for (int i = 0; i < n; i++) v[i] = 0.0f;
}

// Sizes must be non-negative and every matrix (with its row table) must fit
// the int byte counts of the allocators; the weight count must fit an int.
void checkSizes(int nInput, int nState, int nOutput, const char* who) {
  // nInput == INT_MAX is refused because the input width nInput + 1 would overflow int.
  bool bad = nInput < 0 || nState < 0 || nOutput < 0 || nInput == INT_MAX;
  if (!bad) {
    long long cols = static_cast<long long>(nInput) + 1;
    // The shapes of wIO, wIS, wSO and wSS, in that order. wIO is counted even when the mode leaves
    // it out. Example: 9 inputs, 100 states and 10 outputs give 100, 1000, 1000 and 10000
    // elements.
    long long shapes[4][2] = {{nOutput, cols}, {nState, cols}, {nOutput, nState}, {nState, nState}};
    long long total = 0;
    for (auto& s : shapes) {
      // Each factor is below 2^31, so the element count fits; the byte
      // count is formed only once the count is known to be small.
      long long elements = s[0] * s[1];
      if (elements > INT_MAX) {
        bad = true;
        break;
      }
      // Values plus one row pointer per row plus 8 more bytes must fit an int. A 10 x 10 matrix
      // with 8-byte pointers needs 400 + 80 + 8 = 488.
      long long bytes = elements * static_cast<long long>(sizeof(float)) +
                        s[0] * static_cast<long long>(sizeof(float*)) + 8;
      if (bytes > INT_MAX) bad = true;
      total += elements;
    }
    // The sum of all four element counts must fit an int, since nWeight is an int.
    if (total > INT_MAX) bad = true;
  }
  if (bad)
    Spanic("%s: bad network sizes: %d inputs, %d states, %d outputs\n", who, nInput, nState,
           nOutput);
}

// Each weight takes exactly two SrandFloat draws in column order, so the random sequence fixes
// every weight given the order of calls in SrnnInit.
void randomRow(float* row, int n) {
  for (int j = 0; j < n; j++) {
    float r1 = SrandFloat();
    float r2 = SrandFloat();
    row[j] = 0.125f * (r1 - r2);
  }
}

// The statistics record SrnnUpdate returns.
float updateStats[6];

}  // namespace

// Sizes are checked before anything is allocated, so bad sizes end the process without leaking.
SrnnNet* SrnnInit(int nInput, int nState, int nOutput, int delay, int mode, float step) {
  checkSizes(nInput, nState, nOutput, "SrnnInit");
  SrnnNet* net = static_cast<SrnnNet*>(Smalloc(sizeof(SrnnNet)));
  // The input vector has one extra column, the bias input, so every matrix fed by the input has
  // nInput + 1 columns.
  const int nIn = nInput + 1;
  net->nInput = nInput;
  net->nState = nState;
  net->nOutput = nOutput;
  net->delay = delay;
  net->mode = mode;
  bool hasIO = !(mode & SRNN_NO_IO);

  // Random weights, matrix by matrix and row by row, in this fixed order.
  net->wIO = nullptr;
  if (hasIO) {
    net->wIO = Sfloat2d(nOutput, nIn);
    for (int i = 0; i < nOutput; i++) randomRow(net->wIO[i], nIn);
  }
  net->wIS = Sfloat2d(nState, nIn);
  for (int i = 0; i < nState; i++) randomRow(net->wIS[i], nIn);
  net->wSO = Sfloat2d(nOutput, nState);
  for (int i = 0; i < nOutput; i++) randomRow(net->wSO[i], nState);
  net->wSS = Sfloat2d(nState, nState);
  for (int i = 0; i < nState; i++) {
    randomRow(net->wSS[i], nState);
    // This extra draw comes after the row's own draws, so each wSS row consumes 2 * nState + 1
    // draws.
    net->wSS[i][i] += 2.0f * SrandFloat();  // a self-loop keeps state alive
  }
  // Example: 9 inputs, 100 states, 10 outputs and wIO present give 10*100 + 100*10 + 100*100 +
  // 10*10 = 12100. Without wIO the count is 12000. SrnnUpdate divides the sum of steps by this.
  net->nWeight = nIn * nState + nState * nOutput + nState * nState + (hasIO ? nIn * nOutput : 0);

  net->train = nullptr;
  // avgFactor stays 0 until the caller sets it. With B = 0 each update makes the average just the
  // latest gradient.
  if (mode & SRNN_TRAINING) {
    SrnnTrain* t = static_cast<SrnnTrain*>(Smalloc(sizeof(SrnnTrain)));
    t->passes = 0.0f;
    t->avgFactor = 0.0f;
    t->initStep = step;
    t->meanStep = step;
    t->gradIO = hasIO ? zeroMatrix(nOutput, nIn) : nullptr;
    t->gradIS = zeroMatrix(nState, nIn);
    t->gradSO = zeroMatrix(nOutput, nState);
    t->gradSS = zeroMatrix(nState, nState);
    t->avgIO = hasIO ? zeroMatrix(nOutput, nIn) : nullptr;
    t->avgIS = zeroMatrix(nState, nIn);
    t->avgSO = zeroMatrix(nOutput, nState);
    t->avgSS = zeroMatrix(nState, nState);
    // SrnnFread passes step -1 here and then overwrites these fills from the file.
    t->stepIO = hasIO ? filledMatrix(nOutput, nIn, step) : nullptr;
    t->stepIS = filledMatrix(nState, nIn, step);
    t->stepSO = filledMatrix(nOutput, nState, step);
    t->stepSS = filledMatrix(nState, nState, step);
    net->train = t;
  }
  return net;
}

// Matrices left null (wIO and the training IO matrices without direct weights) are skipped, so
// SrnnFree takes any network from SrnnInit or SrnnFread.
void SrnnFree(SrnnNet* net) {
  float** all[] = {net->wIO, net->wIS, net->wSO, net->wSS};
  for (float** m : all)
    if (m) Sfree(m);
  if (SrnnTrain* t = net->train) {
    float** train[] = {t->gradIO, t->gradIS, t->gradSO, t->gradSS, t->avgIO,  t->avgIS,
                       t->avgSO,  t->avgSS,  t->stepIO, t->stepIS, t->stepSO, t->stepSS};
    for (float** m : train)
      if (m) Sfree(m);
    Sfree(t);
  }
  Sfree(net);
}

// ---------------------------------------------------------------- network file

namespace {

// Bytes left in `file` when it is a regular file, else -1.
long long bytesLeft(FILE* file) {
  struct stat st;
  int fd = fileno(file);
  // Pipes, terminals and files whose size cannot be read give -1, which turns off the size check
  // in readMatrix.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  long pos = ftell(file);
  if (pos < 0) return -1;
  // A position past the end of the file counts as 0 bytes left, not as a negative count.
  return st.st_size > pos ? st.st_size - pos : 0;
}

// One weight matrix of a network file, read before the network exists: the
// header must give the expected dimensions, and a regular file must still
// hold one byte per value at least (four in binary). The values are gathered
// row by row, so memory follows the data that arrives.
std::vector<float> readMatrix(FILE* file, int rows, int cols) {
  int dims[2] = {rows, cols};
  int binary;
  // The expected dimensions go in dims, and binary reports the file's encoding. Any result other
  // than 141 ends the process with the noTypeConv message.
  int code = typeSearch(file, dims, 2, 1, &binary);
  if (code != 141) Spanic("%s", noTypeConv);
  long long values = static_cast<long long>(rows) * cols;
  long long left = bytesLeft(file);
  // Example: a 100 x 100 matrix needs at least 10000 bytes as text or 40000 as binary. A shorter
  // regular file is refused before any value is read.
  if (left >= 0 && values * (binary ? 4 : 1) > left)
    Spanic("SrnnFread: a %d x %d matrix needs more than the %lld bytes left in the file\n", rows,
           cols, left);
  std::vector<float> m;
  // With zero columns nothing is read, whatever the row count. This is why SrnnFread bounds the
  // rows separately when there are no state units.
  for (int i = 0; i < rows && cols > 0; i++) {
    size_t at = m.size();
    // The vector grows one row at a time, so memory follows the data actually read rather than the
    // declared size.
    m.resize(at + static_cast<size_t>(cols));
    SfreadFloatVec(file, binary, m.data() + at, cols);
  }
  return m;
}

void copyInto(float** m, const std::vector<float>& values) {
  // The single memcpy relies on the rows of an Sfloat2d matrix lying one after another from m[0].
  // An empty vector (zero rows or columns) copies nothing.
  if (!values.empty()) memcpy(m[0], values.data(), values.size() * sizeof(float));
}

}  // namespace

SrnnNet* SrnnFread(FILE* file) {
  // ScheckMagic returns what the file starts with when it does not match, and that text is shown
  // in the message.
  char* found = ScheckMagic(file, kMagic);
  if (found) Spanic("SrnnFread: Bad magic number, file starts with: %s\n", found);
  // The version is read and discarded; SrnnFprint always writes 1.
  SfreadInt(file);  // version number
  int nInput = SfreadInt(file);
  int nState = SfreadInt(file);
  int nOutput = SfreadInt(file);
  int delay = SfreadInt(file);
  int mode = SfreadInt(file);
  // All sizes are checked before the first matrix is read, so the readers never see negative or
  // oversized dimensions.
  checkSizes(nInput, nState, nOutput, "SrnnFread");
  // A matrix without columns (no state units) is sized by its header alone.
  if (nState == 0 && nOutput > kMaxRowsWithoutColumns)
    Spanic("SrnnFread: bad network sizes: %d inputs, %d states, %d outputs\n", nInput, nState,
           nOutput);
  const int nIn = nInput + 1;
  const bool hasIO = !(mode & SRNN_NO_IO);
  // Everything is read first; the network (its allocation and its random
  // draws) is made only when the file has proved to hold it.
  std::vector<float> wIO, wIS, wSO, wSS, avg[4], step[4];
  float passes = 0.0f, initStep = 0.0f, meanStep = 0.0f;
  if (hasIO) wIO = readMatrix(file, nOutput, nIn);
  wIS = readMatrix(file, nState, nIn);
  wSO = readMatrix(file, nOutput, nState);
  wSS = readMatrix(file, nState, nState);
  int nWeight = SfreadInt(file);
  if (mode & SRNN_TRAINING) {
    passes = SfreadFloat(file);
    initStep = SfreadFloat(file);
    meanStep = SfreadFloat(file);
    // The averages are read first, then the step sizes, each group in the order IO, IS, SO, SS.
    // This is the order SrnnFprint writes them.
    for (std::vector<float>* group : {avg, step}) {
      if (hasIO) group[0] = readMatrix(file, nOutput, nIn);
      group[1] = readMatrix(file, nState, nIn);
      group[2] = readMatrix(file, nOutput, nState);
      group[3] = readMatrix(file, nState, nState);
    }
  }
  // Only now is the network allocated. Its random weights and its step fill of -1 are overwritten
  // by the values just read.
  SrnnNet* net = SrnnInit(nInput, nState, nOutput, delay, mode, -1.0f);
  if (net->wIO) copyInto(net->wIO, wIO);
  copyInto(net->wIS, wIS);
  copyInto(net->wSO, wSO);
  copyInto(net->wSS, wSS);
  // The weight count from the file replaces the computed one, and SrnnUpdate uses it as the
  // divisor for the mean step.
  net->nWeight = nWeight;
  // Gradients keep their zeros and avgFactor stays 0, since the file holds neither.
  if (SrnnTrain* t = net->train) {
    t->passes = passes;
    t->initStep = initStep;
    t->meanStep = meanStep;
    float** avgs[] = {t->avgIO, t->avgIS, t->avgSO, t->avgSS};
    float** steps[] = {t->stepIO, t->stepIS, t->stepSO, t->stepSS};
    for (int k = 0; k < 4; k++) {
      if (avgs[k]) copyInto(avgs[k], avg[k]);
      if (steps[k]) copyInto(steps[k], step[k]);
    }
  }
  return net;
}

SrnnNet* SrnnRead(const char* name) {
  FILE* file = Sfopen(name, "rb");
  SrnnNet* net = SrnnFread(file);
  Sfclose(file);
  return net;
}

// The items are written in exactly the order SrnnFread reads them back.
void SrnnFprint(const SrnnNet* net, FILE* file) {
  const int nIn = net->nInput + 1;
  Sfprintf(file, "%s", kMagic);
  SfprintInt("version number", 1, file);
  SfprintInt("number of inputs", net->nInput, file);
  SfprintInt("number of states", net->nState, file);
  SfprintInt("number of outputs", net->nOutput, file);
  SfprintInt("delay between input and output", net->delay, file);
  SfprintInt("operational mode", net->mode, file);
  if (net->wIO) SfprintFloat2d("weights from input to output", net->wIO, net->nOutput, nIn, file);
  SfprintFloat2d("weights from input to n-state", net->wIS, net->nState, nIn, file);
  SfprintFloat2d("weights from c-state to output", net->wSO, net->nOutput, net->nState, file);
  SfprintFloat2d("weights from c-state to n-state", net->wSS, net->nState, net->nState, file);
  SfprintInt("total number of weights in all weight matrices", net->nWeight, file);
  if (const SrnnTrain* t = net->train) {
    SfprintFloat("number of training passes", t->passes, file);
    SfprintFloat("initial step size", t->initStep, file);
    SfprintFloat("current mean step size", t->meanStep, file);
    if (t->avgIO)
      SfprintFloat2d("average change in weights from input to output", t->avgIO, net->nOutput, nIn,
                     file);
    SfprintFloat2d("average change in weights from input to n-state", t->avgIS, net->nState, nIn,
                   file);
    SfprintFloat2d("average change in weights from c-state to output", t->avgSO, net->nOutput,
                   net->nState, file);
    SfprintFloat2d("average change in weights from c-state to n-state", t->avgSS, net->nState,
                   net->nState, file);
    if (t->stepIO)
      SfprintFloat2d("step size from input to output", t->stepIO, net->nOutput, nIn, file);
    SfprintFloat2d("step size from input to n-state", t->stepIS, net->nState, nIn, file);
    SfprintFloat2d("step size from c-state to output", t->stepSO, net->nOutput, net->nState, file);
    SfprintFloat2d("step size from c-state to n-state", t->stepSS, net->nState, net->nState, file);
  }
}

// ---------------------------------------------------------------- forward and backward
//
// Products are formed as "clear, then Mac", which equals Mul bit for bit and
// also leaves a correct zero result when a dimension is 0 (where the product
// routines do nothing).

void SrnnForward(const SrnnNet* net, const float* input, const float* stateIn, float* stateOut,
                 float* output) {
  const int nIn = net->nInput + 1;
  const int nOut = net->nOutput;
  const int nState = net->nState;

  zero(output, nOut);
  SmatVecMac(net->wSO, stateIn, output, nOut, nState);
  if (net->wIO) SmatVecMac(net->wIO, input, output, nOut, nIn);
  // The guard keeps output[0] from being read when there are no outputs.
  if (nOut > 0) {
    // Subtracting the maximum keeps every exponent at 0 or below, so nothing overflows and the sum
    // is at least 1. Example: 1000 and 1001 become e^-1 and e^0, giving about 0.2689 and 1, then
    // about 0.2119 and 0.7881.
    float top = output[0];
    for (int i = 1; i < nOut; i++)
      if (output[i] > top) top = output[i];
    float sum = 0.0f;
    for (int i = 0; i < nOut; i++) {
      output[i] = static_cast<float>(exp(static_cast<double>(output[i] - top)));
      sum += output[i];
    }
    for (int i = 0; i < nOut; i++) output[i] /= sum;
  }

  zero(stateOut, nState);
  SmatVecMac(net->wIS, input, stateOut, nState, nIn);
  SmatVecMac(net->wSS, stateIn, stateOut, nState, nState);
  for (int k = 0; k < nState; k++)
    stateOut[k] = static_cast<float>(1.0 / (1.0 + exp(-static_cast<double>(stateOut[k]))));
}

void SrnnBackward(const SrnnNet* net, const float* dOutput, const float* dStateOut, float* dStateIn,
                  float* dInput, const float* stateIn) {
  const int nIn = net->nInput + 1;
  const int nOut = net->nOutput;
  const int nState = net->nState;

  // dInput is optional. Passing null skips the input error entirely.
  if (dInput) {
    // Without wIO the result is the state path alone; it never adds to what
    // the caller's buffer held before.
    zero(dInput, nIn);
    if (net->wIO) SvecMatMac(dOutput, net->wIO, dInput, nOut, nIn);
    SvecMatMac(dStateOut, net->wIS, dInput, nState, nIn);
  }
  zero(dStateIn, nState);
  SvecMatMac(dOutput, net->wSO, dStateIn, nOut, nState);
  SvecMatMac(dStateOut, net->wSS, dStateIn, nState, nState);
  // s(1 - s) is the slope of the logistic at the forward step's stateIn. Example: s = 0.5 scales
  // the error by 0.25.
  for (int k = 0; k < nState; k++) {
    double s = stateIn[k];
    dStateIn[k] = static_cast<float>(dStateIn[k] * s * (1.0 - s));
  }
}

void SrnnBackAcc(SrnnNet* net, const float* dOutput, const float* dStateOut, float* dStateIn,
                 float* dInput, const float* input, const float* stateIn) {
  SrnnTrain* t = net->train;
  if (!t) Spanic("SrnnBackAcc: network has no training record\n");
  SrnnBackward(net, dOutput, dStateOut, dStateIn, dInput, stateIn);
  const int nIn = net->nInput + 1;
  // Each call adds one step's outer products, so the gradients collect over many calls until
  // SrnnUpdate clears them.
  if (t->gradIO) SvecVecMac(dOutput, input, t->gradIO, net->nOutput, nIn);
  SvecVecMac(dStateOut, input, t->gradIS, net->nState, nIn);
  SvecVecMac(dOutput, stateIn, t->gradSO, net->nOutput, net->nState);
  SvecVecMac(dStateOut, stateIn, t->gradSS, net->nState, net->nState);
}

// ---------------------------------------------------------------- update

void SrnnUpdateMatrix(float** w, float** grad, float** avg, float** step, int rows, int cols,
                      SrnnNet* net, float up, float down, float* stats) {
  const SrnnTrain* t = net->train;
  const float B = t->avgFactor;
  // The bounds come from the mean step before this update. Example: meanStep 0.01 gives lo
  // 0.000625 and hi 0.16.
  const float lo = t->meanStep / 16.0f;
  const float hi = 16.0f * t->meanStep;
  const float initStep = t->initStep;
  for (int i = 0; i < rows; i++) {
    for (int j = 0; j < cols; j++) {
      float g = grad[i][j];
      float a = avg[i][j];
      float s = step[i][j];
      float wt = w[i][j];
      // A zero gradient or average counts as positive when the signs are compared.
      float sg = g < 0.0f ? -1.0f : 1.0f;
      float sa = a < 0.0f ? -1.0f : 1.0f;
      // The step grows while the new gradient agrees in sign with the running average, and shrinks
      // by down otherwise.
      s = sg == sa ? s * up : s * down;
      // The weight moves by the step before the step is limited to [lo, hi], so the move and the
      // statistics use the unlimited value.
      wt = g > 0.0f ? wt + s : wt - s;
      stats[1] += s;
      stats[2] += sg * s * a;
      stats[3] += s * s;
      stats[4] += a * a;
      if (s > hi) s = hi;
      if (s < lo) s = lo;
      // The half-way pull runs after the [lo, hi] limits, so the stored step can land outside
      // them. Example: s 0.2 and initStep 0.01 give 0.105.
      if (wt > kWeightLimit) {
        wt = kWeightLimit;
        s = (s + initStep) * 0.5f;
      }
      if (wt < -kWeightLimit) {
        wt = -kWeightLimit;
        s = (s + initStep) * 0.5f;
      }
      // The average is updated from the old average a after the statistics above have used it.
      avg[i][j] = B * a + (1.0f - B) * g;
      // Clearing the gradient lets the next round of SrnnBackAcc calls start from zero.
      grad[i][j] = 0.0f;
      step[i][j] = s;
      w[i][j] = wt;
    }
  }
}

float* SrnnUpdate(SrnnNet* net, float up, float down) {
  SrnnTrain* t = net->train;
  if (!t) Spanic("SrnnUpdate: network has no training record\n");
  // The static record is returned to the caller and overwritten by the next call.
  float* stats = updateStats;
  for (int k = 0; k < 6; k++) stats[k] = 0.0f;
  const int nIn = net->nInput + 1;
  if (net->wIO)
    SrnnUpdateMatrix(net->wIO, t->gradIO, t->avgIO, t->stepIO, net->nOutput, nIn, net, up, down,
                     stats);
  SrnnUpdateMatrix(net->wIS, t->gradIS, t->avgIS, t->stepIS, net->nState, nIn, net, up, down,
                   stats);
  SrnnUpdateMatrix(net->wSO, t->gradSO, t->avgSO, t->stepSO, net->nOutput, net->nState, net, up,
                   down, stats);
  SrnnUpdateMatrix(net->wSS, t->gradSS, t->avgSS, t->stepSS, net->nState, net->nState, net, up,
                   down, stats);
  // The guard keeps meanStep unchanged when the weight count is 0, avoiding a division by zero.
  if (net->nWeight > 0) t->meanStep = stats[1] / static_cast<float>(net->nWeight);
  // 1e-30 keeps the root above zero when all steps or all averages are zero. Example: one weight
  // with g > 0, s 0.1 and a 0.5 gives 0.05 / sqrt(0.01 * 0.25) = 1.
  stats[5] = static_cast<float>(stats[2] / sqrt(static_cast<double>(stats[3] * stats[4]) + 1e-30));
  return stats;
}
