// lnadecode: recognises phone strings in a stream of LNA frames.
//
//   ... | netrun models/en40/net.wts - - | lnadecode
//   ... | lnadecode -model DIR [lna-file]
//   ... | lnadecode phones.phi priors.txt [lna-file]
//
// Reads LNA frames (a flag byte, one code per phone of the phone set) from a
// file or standard input, utterance by utterance (bit 7 of the flag ends an
// utterance), and writes one line per utterance with the recognised phones,
// the phones of a line as soon as every path of the search agrees on them
// and the line's end as soon as the utterance's last frame has arrived. With
// -ctm it writes one line "start duration phone" per phone instead (seconds
// from the start of the utterance) and an empty line after each utterance.
//
// The model: without a phone set and priors on the command line, the model
// folder of -model, or else the shipped one (share/tarno/en40 beside the
// program's folder), gives phones.phi, priors.txt, the tuned settings of
// decode.txt and the phone language model phones.arpa when it has them.
// Options on the command line override decode.txt. A phone set and priors
// named on the command line are used with the built-in settings and no
// language model, unless -model names a folder for those.
//
// The search is a Viterbi pass over a loop of phones (phoneloop.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lnadecode/phonefiles.h"
#include "lnadecode/phoneloop.h"
#include "lnadecode/settings.h"
#include "slib/lna/arpa.h"
#include "slib/slib.h"

namespace {

bool isFile(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool given(int first, char** argv, const char* flag) {
  for (int i = 1; i < first; i++)
    if (strcmp(argv[i], flag) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const DecodeSettings defaults;
  DecodeSettings s = defaults;
  const char* modelOption = nullptr;
  const char* lmOption = nullptr;
  int ctm = 0, noCheck = 0, noLm = 0, first = 0;
  // clang-format off
  SgetArgs(argc, argv, &first, nullptr, "-h", "-help", nullptr,
           "-info", "lnadecode [options] [phone-set priors] [lna-file]: phones of LNA frames; "
           "without a phone set and priors the model folder of -model or the shipped one is used\n",
           "-version", "1.0",
           "-model", "%s", &modelOption, "model folder: phones.phi, priors.txt, decode.txt, phones.arpa",
           "-mindur", "%d", &s.minFrames, "frames each phone lasts at least",
           "-penalty", "%f", &s.penalty, "phone insertion penalty (natural log, <= 0)",
           "-priorscale", "%f", &s.priorScale, "exponent of the priors dividing the posteriors",
           "-lmweight", "%f", &s.lmWeight, "weight of the phone language model",
           "-lmpenalty", "%f", &s.lmPenalty, "insertion penalty with the language model (<= 0)",
           "-lm", "%s", &lmOption, "phone language model (ARPA) instead of the model folder's",
           "-nolm", nullptr, &noLm, "decode without the phone language model",
           "-frameshift", "%f", &s.frameShift, "seconds between frames (for -ctm)",
           "-ctm", nullptr, &ctm, "write start, duration and phone per line",
           "-nocheck", nullptr, &noCheck, "accept frames whose probabilities do not sum to 1",
           nullptr, nullptr);
  // clang-format on
  checkDecodeSettings(s, "");
  const int nArgs = argc - first;
  if (nArgs > 3)
    Spanic("expected at most three files: phone set, priors and LNA frames (got %d)\n", nArgs);

  // Where the phone set, priors, settings and language model come from.
  std::string modelDir, phiName, priorsName;
  const char* lnaName = nArgs == 1 || nArgs == 3 ? argv[argc - 1] : nullptr;
  if (modelOption) {
    modelDir = modelOption;
    struct stat st;
    if (stat(modelOption, &st) != 0) Sperror("cannot read the model folder %s", modelOption);
    if (!S_ISDIR(st.st_mode)) Spanic("-model %s: expected a model folder\n", modelOption);
  }
  if (nArgs >= 2) {
    phiName = argv[first];
    priorsName = argv[first + 1];
  } else {
    if (modelDir.empty()) {
      char* shipped = SdataPath("en40");
      if (!shipped)
        Spanic(
            "no phone set and priors given and no shipped model found beside the program: "
            "name them, or a model folder with -model\n");
      modelDir = shipped;
      Sfree(shipped);
    }
    phiName = modelDir + "/phones.phi";
    priorsName = modelDir + "/priors.txt";
  }
  if (!modelDir.empty() && isFile(modelDir + "/decode.txt")) {
    // The model's tuned settings, below the options given on the command line.
    DecodeSettings tuned = defaults;
    readDecodeSettings((modelDir + "/decode.txt").c_str(), tuned);
    if (!given(first, argv, "-mindur")) s.minFrames = tuned.minFrames;
    if (!given(first, argv, "-penalty")) s.penalty = tuned.penalty;
    if (!given(first, argv, "-priorscale")) s.priorScale = tuned.priorScale;
    if (!given(first, argv, "-lmweight")) s.lmWeight = tuned.lmWeight;
    if (!given(first, argv, "-lmpenalty")) s.lmPenalty = tuned.lmPenalty;
    if (!given(first, argv, "-frameshift")) s.frameShift = tuned.frameShift;
  }
  std::string lmName;
  if (lmOption)
    lmName = lmOption;
  else if (!modelDir.empty() && isFile(modelDir + "/phones.arpa"))
    lmName = modelDir + "/phones.arpa";
  if (noLm) lmName.clear();

  const std::vector<std::string> phones =
      readPhoneSet(phiName.c_str(), "did you swap the phone set and the priors?");
  PhoneLoop loop;
  loop.nPhones = static_cast<int>(phones.size());
  loop.settings = s;
  if (loop.nPhones > 32767) Spanic("%s: too many phones\n", phiName.c_str());
  loop.logPrior = readLogPriors(priorsName.c_str(), phones);
  if (!lmName.empty() && s.lmWeight > 0.0f) {
    if (access(lmName.c_str(), R_OK) != 0)
      Sperror("cannot read the language model %s", lmName.c_str());
    SarpaModel* lm = SreadArpa(lmName.c_str());
    setPhoneBigram(loop, lm, phones, lmName.c_str());
    SfreeArpa(lm);
  }

  FILE* lna = lnaName && strcmp(lnaName, "-") != 0 ? Sfopen(lnaName, "rb") : stdin;
  SrefuseOutputIsInput(lnaName, stdout);
  SlnaReader* reader = SlnaOpenReader(lna, lnaName, loop.nPhones, !noCheck, phiName.c_str());
  float codeToLog[256];
  for (int c = 0; c < 256; c++) codeToLog[c] = SlnaCodeToLog(c);
  std::vector<float> logPost(loop.nPhones);
  PhoneSearch search(loop);
  std::vector<PhoneSegment> path;
  path.reserve(1024);
  bool lineStarted = false;

  // Writes the segments found so far; `end` ends the utterance's line.
  auto write = [&](bool end) {
    for (const PhoneSegment& seg : path) {
      if (ctm)
        printf("%.3f %.3f %s\n", seg.start * s.frameShift, seg.frames * s.frameShift,
               phones[seg.phone].c_str());
      else
        printf("%s%s", lineStarted ? " " : "", phones[seg.phone].c_str());
      lineStarted = true;
    }
    if (end) {
      printf("\n");
      lineStarted = false;
    }
    if (!path.empty() || end) {
      path.clear();
      if (fflush(stdout) != 0) Sperror("writing the phone strings");
    }
  };
  for (;;) {
    const unsigned char* codes = nullptr;
    int last = 0;
    if (SlnaReadFrame(reader, &codes, &last) <= 0) break;
    for (int p = 0; p < loop.nPhones; p++) logPost[p] = codeToLog[codes[p]];
    if (!search.step(logPost.data(), path)) {
      fprintf(stderr,
              "lnadecode: %s: the paths of the search did not agree for %ld frames: the "
              "utterance is cut at frame %ld\n",
              reader->name, loop.maxPending, search.frames());
      search.finish(path);
      write(true);
      search.step(logPost.data(), path);
    }
    if (last) {
      search.finish(path);
      write(true);
    } else if (!path.empty()) {
      write(false);
    }
  }
  // Frames after the last end-of-utterance mark, or before a fault, still
  // make a line.
  if (search.frames() > 0) {
    search.finish(path);
    write(true);
  }
  if (reader->error[0]) SlnaFail(reader);
  SlnaCloseReader(reader);
  if (lna != stdin) Sfclose(lna);
  return 0;
}
