// lnagrab: passes a phone-probability (LNA) stream from standard input to
// standard output unchanged and keeps the most recent utterance in a file.
//
//   ... | netrun net.wts - - | lnagrab -ninp 45 grab.lna | decoder
//
// Frames are ninp + 1 bytes (flag byte and one code per phone). The grab
// file is emptied when the first frame of an utterance arrives and closed
// after its last frame (flag bit 7), so between utterances it holds the whole
// of the last one. Both outputs are unbuffered: every frame reaches the
// decoder and the file as soon as it is read.
//
// Every byte of the input reaches standard output, whatever -ninp says: a
// stream whose length is not a whole number of frames still passes on whole,
// its incomplete last frame included, and then ends the program with status
// 1 and a hint at -ninp (a frame size that does not match the network's
// phones is the usual cause). The grab file takes whole frames only. The
// first frame whose flag byte is neither 0 nor SLNA_END_OF_UTTERANCE draws
// one warning: frames of the wrong size show such flags at once, long before
// a live stream ends.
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

// Writes n bytes; a failed write ends the process naming the output.
void writeOut(const unsigned char* bytes, size_t n, FILE* stream, const char* name) {
  if (fwrite(bytes, 1, n, stream) != n) Sperror("writing %s", name);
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
  SrefuseTerminal(stdout, "phone-probability frames");
  SargsOpenOutputs();
  SrefuseOutputIsInput(nullptr, stdout);
  // The parser created (emptied) the file; it is reopened per utterance.
  Sfclose(grab);
  grab = nullptr;
  setvbuf(stdout, nullptr, _IONBF, 0);

  std::vector<unsigned char> frame(ninp + 1);
  size_t got;
  long frames = 0;
  bool warned = false;
  while ((got = readFrame(frame)) == frame.size()) {
    frames++;
    if (!warned && frame[0] != 0 && frame[0] != SLNA_END_OF_UTTERANCE) {
      fprintf(stderr,
              "%s: warning: frame %ld has the flag byte %d, not 0 or %d: are the frames %zu bytes "
              "(-ninp %d phones and the flag byte)?\n",
              ScommandName, frames, frame[0], SLNA_END_OF_UTTERANCE, frame.size(), ninp);
      warned = true;
    }
    if (grab == nullptr) {
      // Written in place, frame by frame: a viewer redraws the utterance as
      // it grows.
      grab = SfopenInPlace(grabName, "wb");
      setvbuf(grab, nullptr, _IONBF, 0);
    }
    writeOut(frame.data(), frame.size(), grab, grabName);
    writeOut(frame.data(), frame.size(), stdout, "standard output");
    if (frame[0] & SLNA_END_OF_UTTERANCE) {
      Sfclose(grab);
      grab = nullptr;
    }
  }
  if (grab != nullptr) Sfclose(grab);
  if (got != 0) {
    // Passed on as it is, for the next program to judge; not stored.
    writeOut(frame.data(), got, stdout, "standard output");
    Spanic(
        "the input ends inside a frame: %zu bytes after the last whole frame, where a frame is "
        "%zu bytes (-ninp %d phones and the flag byte); is -ninp the number of phones of the "
        "network?\n",
        got, frame.size(), ninp);
  }
  return 0;
}
