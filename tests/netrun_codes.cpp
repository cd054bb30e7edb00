// netrun's frame loop on byte codes in memory (runNetworkCodes) against the
// same loop reading featnorm's byte-coded stream from a file: the same
// posteriors and LNA codes with the same flags, for utterances shorter and
// longer than the delay, at delays 0, 1 and 4.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netrun/runloop.h"
#include "netrun/weights_file.h"
#include "slib/slib.h"
#include "testsupport.h"
#include "weights_bytes.h"

using namespace tarno;

namespace {

// Each output frame as netrun hands it on: the flag, the posteriors and
// their LNA codes.
struct Output {
  std::vector<int> flags;
  std::vector<float> prob;
  std::vector<unsigned char> lna;
};

void collect(void* user, Posteriors* posteriors, int flag) {
  Output* o = static_cast<Output*>(user);
  o->flags.push_back(flag);
  o->prob.insert(o->prob.end(), posteriors->prob, posteriors->prob + posteriors->n);
  o->lna.insert(o->lna.end(), posteriors->frame + 1, posteriors->frame + 1 + posteriors->n);
}

}  // namespace

TEST(NetrunCodes, CodesInMemoryGiveTheStreamsPosteriors) {
  WeightsLayout l;
  l.nInput = 13;
  l.nState = 20;
  l.nOutput = 7;
  std::vector<float> w(weightsCount(l));
  for (size_t i = 0; i < w.size(); i++) w[i] = ((i * 2654435761u) % 1000 - 500) * 2e-3f;
  TempDir d;
  writeFile(d.file("net.wts"), weightsFileBytes(l, w));

  const int lengths[] = {2, 9, 1, 30};
  std::vector<unsigned char> codes, flags;
  std::string stream;  // featnorm's frames: flag byte, codes, padding
  const int frameBytes = SbyteFrameBytes(l.nInput);
  int k = 0;
  for (int n : lengths)
    for (int f = 0; f < n; f++, k++) {
      std::string frame(frameBytes, '\0');
      frame[0] = static_cast<char>(f == n - 1 ? SLNA_END_OF_UTTERANCE : 0);
      flags.push_back(static_cast<unsigned char>(frame[0]));
      for (int i = 0; i < l.nInput; i++) {
        codes.push_back(static_cast<unsigned char>((k * 37 + i * 11) % 256));
        frame[1 + i] = static_cast<char>(codes.back());
      }
      stream += frame;
    }
  writeFile(d.file("codes"), stream);

  for (int delay : {0, 1, 4}) {
    SCOPED_TRACE("delay " + std::to_string(delay));
    RunOptions options;
    options.delay = delay;
    options.featureFile = nullptr;
    Output fromMemory, fromStream;
    Network* net = readNetwork(d.file("net.wts").c_str());
    runNetworkCodes(net, nullptr, nullptr, options, codes.data(), flags.data(),
                    static_cast<long>(flags.size()), collect, &fromMemory);
    freeNetwork(net);

    net = readNetwork(d.file("net.wts").c_str());
    const std::string name = d.file("codes");
    options.featureFile = name.c_str();
    DataStorage* data = InitDataStorage(options, net->nInput);
    runNetwork(net, nullptr, nullptr, options, data, collect, &fromStream);
    closeDataStorage(data);
    freeNetwork(net);

    EXPECT_EQ(fromMemory.flags.size(), flags.size());
    EXPECT_EQ(fromMemory.flags, fromStream.flags);
    EXPECT_EQ(fromMemory.lna, fromStream.lna);
    ASSERT_EQ(fromMemory.prob.size(), fromStream.prob.size());
    EXPECT_EQ(0, std::memcmp(fromMemory.prob.data(), fromStream.prob.data(),
                             sizeof(float) * fromMemory.prob.size()));
  }
}
