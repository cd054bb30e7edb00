// The trainer's checkpoint: a written state reads back whole, and every
// field that does not fit is refused with a message naming it, whatever
// else the file holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "nettrain/checkpoint.h"
#include "slib/slib.h"

namespace {

SrnnNet* newNet(unsigned seed) {
  SrandInit(seed);
  return SrnnInit(3, 4, 5, 2, SRNN_TRAINING, 0.01f);
}

// Builds the checkpoint in memory. The stream must be closed before `data` and `size` are read,
// because `open_memstream` only updates them when the stream is flushed or closed; the buffer is
// then released with `free`.
std::string written(SrnnNet* net, const Progress& p) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  writeCheckpoint(f, net, p);
  fclose(f);
  std::string bytes(data, size);
  free(data);
  return bytes;
}

// Reads the bytes in place through a read-only memory stream. `"cp"` is the name that opens each
// refusal message, as in `"cp: not a nettrain checkpoint"`.
void readBytes(const std::string& bytes, SrnnNet* net, Progress* p) {
  FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  readCheckpoint(f, "cp", net, p);
  fclose(f);
}

// Offsets of the fields after the 22-byte magic line.
const size_t kInts = 22, kFloats = kInts + 20, kMatrices = kFloats + 16;

// Returns a copy with `word` stored most significant byte first at offset `at`; for example, 5
// becomes `00 00 00 05`.
std::string withWord(std::string bytes, size_t at, uint32_t word) {
  for (int k = 0; k < 4; k++) bytes[at + k] = static_cast<char>(word >> (24 - 8 * k));
  return bytes;
}
// Gives the float's bit pattern, so a float such as NaN can be planted through `withWord`.
uint32_t floatWord(float f) {
  uint32_t w;
  memcpy(&w, &f, 4);
  return w;
}

}  // namespace

TEST(NettrainCheckpoint, ReadsBackWhatWasWritten) {
  SrnnNet* a = newNet(1);
  a->train->passes = 7.0f;
  a->train->meanStep = 0.02f;
  a->train->stepSS[3][2] = 0.5f;
  const Progress p{7, 2, 0.625f};
  const std::string bytes = written(a, p);
  // 58 header bytes plus four bytes for each of 3 × 72 matrix values: 58 + 864 = 922 bytes.
  ASSERT_EQ(bytes.size(), kMatrices + 4u * 3 * (5 * 4 + 4 * 4 + 5 * 4 + 4 * 4));

  SrnnNet* b = newNet(2);
  Progress q;
  readBytes(bytes, b, &q);
  EXPECT_EQ(q.epoch, 7);
  EXPECT_EQ(q.badEpochs, 2);
  EXPECT_EQ(q.bestAccuracy, 0.625f);
  EXPECT_EQ(b->train->passes, 7.0f);
  EXPECT_EQ(b->train->meanStep, 0.02f);
  // Writing the second network again must give the same bytes, which also covers the fields not
  // checked one by one above, such as `stepSS`.
  EXPECT_EQ(written(b, q), bytes);
  SrnnFree(a);
  SrnnFree(b);
}

TEST(NettrainCheckpoint, RefusesEveryFieldOutOfRange) {
  SrnnNet* net = newNet(1);
  const std::string good = written(net, Progress{3, 1, 0.5f});
  // kMatrices + 80 − 4 = 134, the start of the last float of the first 20-value matrix; the
  // expected message calls it row 4, column 3.
  const size_t lastWeight = kMatrices + 4 * 5 * 4 - 4;  // last of wIO
  struct Case {
    std::string what, bytes, message;
  } cases[] = {
      {"another file", "RNN\n" + good.substr(4), "cp: not a nettrain checkpoint"},
      {"other sizes", withWord(good, kInts + 4, 5),
       "checkpoint of a 3-5-5 network, this run makes 3-4-5"},
      {"negative epoch", withWord(good, kInts + 12, 0xffffffffu), "bad epoch count -1"},
      {"bad epochs past the epochs", withWord(good, kInts + 16, 4), "bad count of epochs without"},
      {"best accuracy not a number", withWord(good, kFloats, floatWord(NAN)),
       "bad best validation accuracy nan"},
      {"best accuracy above 1", withWord(good, kFloats, floatWord(1.5f)),
       "bad best validation accuracy 1.5"},
      {"no best accuracy after epochs", withWord(good, kFloats, floatWord(-1.0f)),
       "best validation accuracy -1 does not fit 3 epochs"},
      {"infinite passes", withWord(good, kFloats + 4, floatWord(INFINITY)), "bad pass count inf"},
      {"zero initial step", withWord(good, kFloats + 8, 0), "bad initial step 0"},
      {"negative mean step", withWord(good, kFloats + 12, floatWord(-1.0f)), "bad mean step -1"},
      {"a weight not a number", withWord(good, lastWeight, floatWord(NAN)),
       "weights IO row 4 column 3 is not a finite number"},
      {"cut inside the sizes", good.substr(0, kInts + 6), "ends inside the sizes"},
      {"cut inside a matrix", good.substr(0, good.size() - 2), "ends inside the steps SS"},
      {"data after the end", good + "x", "data after the checkpoint's last matrix"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SrnnNet* target = newNet(2);
    Progress p;
    // `EXPECT_EXIT` runs the read in a child process, which must exit with status 1 and print a
    // message matching the case's text. This is why each case builds a fresh target.
    EXPECT_EXIT(readBytes(k.bytes, target, &p), testing::ExitedWithCode(1), k.message);
    SrnnFree(target);
  }
  SrnnFree(net);
}
