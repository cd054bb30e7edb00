// lnareverse: reverses the frames of every utterance of a byte-frame stream
// (LNA phone-probability frames, or featnorm's byte-coded feature frames),
// for a network trained on time-reversed utterances:
//
//   featnorm | lnareverse -ninp 13 | netrun back.wts - - | lnareverse -nphones 40
//
// Each utterance's frames come out last to first; the flag bytes stay where
// they stand, so the end-of-utterance mark stays on each utterance's last
// frame (SframesReverse). Applied twice, the stream comes back unchanged.
// One utterance is held in memory, so memory grows with the longest
// utterance, and an utterance is written only once its last frame has come
// (then the output is flushed). Frames after the last mark form one more
// utterance, reversed at the end of the input.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "slib/lna/merge.h"
#include "slib/slib.h"

namespace {

bool given(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], flag) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int nphones = 40, ninp = 13, nopad = 0, width = 41;
  FILE* in = stdin;
  FILE* out = stdout;
  const char* inName = nullptr;
  const char* outName = nullptr;
  SargsDeferOutputs();
  // clang-format off
  SgetArgs(argc, argv, nullptr, nullptr, "-h", "-help", nullptr, "-info", nullptr,
           "-version", "1.0",
           "-nphones", "%d", &nphones, "LNA frames of nphones codes: nphones + 1 bytes (the default)",
           "-ninp", "%d", &ninp, "instead: featnorm's byte-coded frames of ninp channels, padded",
           "-nopad", nullptr, &nopad, "with -ninp: frames without pad bytes (featnorm -nopad)",
           "-width", "%d", &width, "instead: frames of width bytes, the flag byte first",
           nullptr,
           "in", "rb", &in, &inName, "frames (default: standard input)",
           "out", "wb", &out, &outName,
           "the frames reversed within each utterance (default: standard output); one "
           "utterance is held in memory, which grows with the longest utterance",
           nullptr);
  // clang-format on
  const bool byWidth = given(argc, argv, "-width"), byChannels = given(argc, argv, "-ninp");
  if (byWidth + byChannels + given(argc, argv, "-nphones") > 1)
    Spanic("give one of -nphones, -ninp and -width\n");
  if (nopad && !byChannels) Spanic("-nopad goes with -ninp\n");
  SlnaReader* reader = nullptr;
  if (byWidth) {
    if (width < 2 || width > (1 << 24)) Spanic("-width %d: expected 2 to %d\n", width, 1 << 24);
    reader = SlnaOpenReader(in, inName, width - 1, 0, nullptr);
  } else if (byChannels) {
    if (ninp < 1 || ninp > 65536) Spanic("-ninp %d: expected 1 to 65536\n", ninp);
    reader = SbyteOpenReader(in, inName, ninp, nopad ? ninp + 1 : SbyteFrameBytes(ninp),
                             "the input is cut short, or its frames hold another number of "
                             "channels (-ninp, -nopad)");
  } else {
    if (nphones < 1 || nphones > (1 << 24))
      Spanic("-nphones %d: expected 1 to %d\n", nphones, 1 << 24);
    reader = SlnaOpenReader(in, inName, nphones, 0, nullptr);
  }
  SargsOpenOutputs();
  SrefuseOutputIsInput(inName, out);
  if (out == stdout) SrefuseTerminal(stdout, "byte frames");

  const size_t frameBytes = static_cast<size_t>(reader->frameBytes);
  std::vector<unsigned char> utterance;
  long frames = 0;
  auto flush = [&]() {
    SframesReverse(utterance.data(), frames, reader->frameBytes);
    if (fwrite(utterance.data(), frameBytes, static_cast<size_t>(frames), out) !=
            static_cast<size_t>(frames) ||
        fflush(out) != 0)
      Sperror("writing %s", outName ? outName : "standard output");
    frames = 0;
  };
  for (;;) {
    const unsigned char* codes = nullptr;
    int last = 0;
    const int got = SlnaReadFrame(reader, &codes, &last);
    if (got < 0) SlnaFail(reader);
    if (got == 0) break;
    if ((frames + 1) * frameBytes > static_cast<size_t>(INT_MAX))
      Spanic("%s: an utterance of more than %ld frames does not fit in memory\n", reader->name,
             frames);
    // The buffer grows by doubling, so frames are added without an
    // allocation each.
    if ((frames + 1) * frameBytes > utterance.size())
      utterance.resize(std::max({(frames + 1) * frameBytes, 2 * utterance.size(), size_t{4096}}));
    memcpy(&utterance[frames * frameBytes], reader->frame, frameBytes);
    frames++;
    if (last) flush();
  }
  if (frames > 0) flush();
  SlnaCloseReader(reader);
  if (out != stdout)
    Sfclose(out);
  else if (fflush(stdout) != 0 || ferror(stdout))
    Sperror("write error on standard output");
  if (in != stdin) Sfclose(in);
  return 0;
}
