// lnagrab: passes a phone-probability (LNA) stream from standard input to
// standard output unchanged and keeps the most recent utterance in a file.
//
//   ... | netrun net.wts - - | lnagrab -ninp 45 grab.lna | decoder
//
// Frames are ninp + 1 bytes (flag byte and one code per phone). The grab
// file is emptied when the first frame of an utterance arrives and closed
// after its last frame (flag bit 7), so between utterances it holds the whole
// of the last one. Both outputs are unbuffered: every frame reaches the
// decoder and the file as soon as it is read. A trailing incomplete frame is
// dropped.
#include <cstdio>
#include <cstring>
#include <vector>

#include "slib/slib.h"

namespace {

// Reads one whole frame; false at the end of the input.
bool readFrame(std::vector<unsigned char>& frame) {
  return fread(frame.data(), 1, frame.size(), stdin) == frame.size();
}

}  // namespace

int main(int argc, char** argv) {
  int ninp = 23;
  FILE* grab = nullptr;
  char* grabName = nullptr;
  SgetArgs(argc, argv, nullptr, nullptr,
           "-h", "-help", nullptr,
           "-info", nullptr,
           "-version", "1.0",
           "-ninp", "%d", &ninp, "number of phones in phone set",
           nullptr,
           "fgrab", "wb", &grab, &grabName, "storage file for grabbed utterances",
           nullptr);
  if (grab == nullptr)
    Spanic("the grab file must be a file name, not \"%s\"\n", grabName ? grabName : "-");
  if (ninp < 1 || ninp > (1 << 24)) Spanic("-ninp must be between 1 and %d: %d\n", 1 << 24, ninp);
  // The parser created (emptied) the file; it is reopened per utterance.
  Sfclose(grab);
  grab = nullptr;
  setvbuf(stdout, nullptr, _IONBF, 0);

  std::vector<unsigned char> frame(ninp + 1);
  while (readFrame(frame)) {
    if (grab == nullptr) {
      grab = Sfopen(grabName, "wb");
      setvbuf(grab, nullptr, _IONBF, 0);
    }
    Sfwrite(frame.data(), 1, static_cast<int>(frame.size()), grab);
    Sfwrite(frame.data(), 1, static_cast<int>(frame.size()), stdout);
    if (frame[0] & SLNA_END_OF_UTTERANCE) {
      Sfclose(grab);
      grab = nullptr;
    }
  }
  if (grab != nullptr) Sfclose(grab);
  return 0;
}
