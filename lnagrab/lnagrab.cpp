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
// dropped with a word on standard error.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "slib/slib.h"

namespace {

// Reads one frame; returns the number of bytes read, frame.size() for a
// whole frame, fewer at the end of the input. A failed read ends the
// process rather than passing for the end.
size_t readFrame(std::vector<unsigned char>& frame) {
  size_t got = fread(frame.data(), 1, frame.size(), stdin);
  if (got < frame.size() && ferror(stdin)) Sperror("fread(\"standard input\")");
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  int ninp = 23;
  FILE* grab = nullptr;
  char* grabName = nullptr;
  // The grab file is created only once the options are known good.
  SargsDeferOutputs();
  SgetArgs(argc, argv, nullptr, nullptr, "-h", "-help", nullptr, "-info", nullptr, "-version",
           "1.0", "-ninp", "%d", &ninp, "number of phones in phone set", nullptr, "fgrab", "wb",
           &grab, &grabName, "storage file for grabbed utterances", nullptr);
  if (grabName == nullptr || std::strcmp(grabName, "-") == 0)
    Spanic("the grab file must be a file name, not \"%s\"\n", "-");
  if (ninp < 1 || ninp > (1 << 24)) Spanic("-ninp must be between 1 and %d: %d\n", 1 << 24, ninp);
  // Emptying the grab file would destroy the stream about to be copied.
  struct stat in, file;
  if (fstat(0, &in) == 0 && S_ISREG(in.st_mode) && stat(grabName, &file) == 0 &&
      in.st_dev == file.st_dev && in.st_ino == file.st_ino)
    Spanic("the grab file is the same file as standard input: %s\n", grabName);
  SargsOpenOutputs();
  // The parser created (emptied) the file; it is reopened per utterance.
  Sfclose(grab);
  grab = nullptr;
  setvbuf(stdout, nullptr, _IONBF, 0);

  std::vector<unsigned char> frame(ninp + 1);
  size_t got;
  while ((got = readFrame(frame)) == frame.size()) {
    if (grab == nullptr) {
      // Written in place, frame by frame: a viewer redraws the utterance as
      // it grows.
      grab = SfopenInPlace(grabName, "wb");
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
  if (got != 0)
    fprintf(stderr, "%s: incomplete last frame of %zu bytes dropped (a frame is %zu)\n",
            ScommandName, got, frame.size());
  return 0;
}
