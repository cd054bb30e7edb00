// lnamerge: merges the phone-probability (LNA) streams of several networks
// run on the same features into one LNA stream:
//
//   lnamerge [-nphones N] [-o OUT] A.lna B.lna [C.lna ...]
//
// Frame t of the output is the normalised geometric mean of frame t of
// every input (the average of the log posteriors, renormalised to sum to
// one: SlnaMergeCodes), with the first input's flag byte. The inputs must
// have the same number of frames and their utterances must end on the same
// frames; otherwise one message names the file and the frame, and the
// status is 1. The output is flushed at the end of every utterance, so the
// program works in a live chain too. One frame of each input is held at a
// time.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "slib/lna/merge.h"
#include "slib/slib.h"

int main(int argc, char** argv) {
  int nphones = 40, first = 0;
  const char* outName = "-";
  // clang-format off
  SgetArgs(argc, argv, &first, nullptr, "-h", "-help", nullptr, "-info", nullptr,
           "-version", "1.0",
           "-nphones", "%d", &nphones, "phones per frame (frames of nphones + 1 bytes)",
           "-o", "%s", &outName, "output file (\"-\": standard output); the files: "
           "two or more LNA streams of the same frames (\"-\": standard input)",
           nullptr, nullptr);
  // clang-format on
  if (nphones < 1 || nphones > (1 << 24))
    Spanic("-nphones %d: expected 1 to %d\n", nphones, 1 << 24);
  // The streams; "-o OUT" may also stand after them.
  std::vector<const char*> names;
  for (int i = first; i < argc; i++) {
    if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      outName = argv[++i];
      continue;
    }
    if (argv[i][0] == '-' && argv[i][1] != '\0')
      Spanic("unknown option %s (-nphones comes before the streams)\n", argv[i]);
    names.push_back(argv[i]);
  }
  const int k = static_cast<int>(names.size());
  if (k < 2) Spanic("expected two or more LNA streams to merge, got %d\n", k);
  std::vector<FILE*> streams;
  int fromStdin = 0;
  for (const char* name : names) {
    if (strcmp(name, "-") == 0) {
      if (fromStdin++) Spanic("standard input (\"-\") can be only one of the streams\n");
      streams.push_back(stdin);
      continue;
    }
    struct stat st;
    if (stat(name, &st) == 0 && S_ISDIR(st.st_mode))
      Spanic("%s is a folder, not an LNA stream\n", name);
    streams.push_back(Sfopen(name, "rb"));
  }
  FILE* out = stdout;
  if (strcmp(outName, "-") != 0) {
    struct stat o;
    if (stat(outName, &o) == 0)
      for (const char* name : names) {
        struct stat in;
        if (strcmp(name, "-") != 0 && stat(name, &in) == 0 && in.st_dev == o.st_dev &&
            in.st_ino == o.st_ino)
          Spanic("the output %s is the input %s\n", outName, name);
      }
    out = Sfopen(outName, "wb");
  } else {
    SrefuseTerminal(stdout, "phone-probability frames");
    for (const char* name : names) SrefuseOutputIsInput(name, stdout);
  }
  SlnaMerger* merger = SlnaMergeOpen(streams.data(), names.data(), k, nphones, 1, "-nphones");
  int got;
  while ((got = SlnaMergeNext(merger)) > 0) {
    if (fwrite(merger->frame, 1, nphones + 1, out) != static_cast<size_t>(nphones + 1))
      Sperror("writing %s", out == stdout ? "standard output" : outName);
    if ((merger->frame[0] & SLNA_END_OF_UTTERANCE) && fflush(out) != 0)
      Sperror("writing %s", out == stdout ? "standard output" : outName);
  }
  if (got < 0) SlnaMergeFail(merger);
  SlnaMergeClose(merger);
  for (FILE* s : streams)
    if (s != stdin) Sfclose(s);
  if (out != stdout)
    Sfclose(out);
  else if (fflush(stdout) != 0 || ferror(stdout))
    Sperror("write error on standard output");
  return 0;
}
