// lnawords: recognises words in a stream of LNA frames.
//
//   ... | netrun models/en40/net.wts - - | lnawords
//   ... | lnawords -jsgf commands.gram [lna-file]
//   ... | lnawords -kws phrases.txt -ctm
//
// Reads LNA frames from a file or standard input, utterance by utterance
// (bit 7 of the flag ends an utterance), as lnadecode does, and writes one
// line of words per utterance: the words of a line as soon as every path of
// the search agrees on them (a word of the best path at the latest -maxdelay
// seconds after its end), the line's end when the utterance's last frame
// has arrived. With -ctm it writes "start duration word confidence" per word
// instead (seconds from the start of the utterance) and an empty line after
// each utterance. With -kws it spots key phrases and writes one
// "start duration phrase confidence" line per phrase found.
//
// The model folder (-model, or the shipped one beside the program) gives the
// phone set, the priors, lnadecode's settings (decode.txt: the minimum phone
// duration, the prior scale and the frame shift), the word decoder's
// settings (words.txt), the dictionary (words.dict or words.dict.gz) and the
// word language model (words.arpa or words.arpa.gz). -dict and -lm name
// other files; -jsgf a grammar instead of the language model; -lm none
// decodes every word of the dictionary as equally likely. Options on the
// command line override the settings files.
//
// The search is token passing over a tree of the dictionary's
// pronunciations (wordsearch.h); the model and the frame loop are the word
// decoder core's (worddecoder.h), which the batch engine runs too.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lnadecode/settings.h"
#include "lnadecode/worddecoder.h"
#include "lnadecode/wordsettings.h"
#include "slib/lna/arpa.h"
#include "slib/lna/modelfolder.h"
#include "slib/slib.h"

namespace {

bool given(int first, char** argv, const char* flag) {
  for (int i = 1; i < first; i++)
    if (strcmp(argv[i], flag) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const DecodeSettings defaults;
  DecodeSettings s = defaults;
  // The word decoder's settings come from their table (wordsettings.h): the
  // command line's values land in `onCommandLine` and win over words.txt below.
  WordDecodeSettings w, onCommandLine;
  SargOption* wordRows = SsettingArgs(&kWordDecodeSettings, &onCommandLine);
  const char *modelOption = nullptr, *dictOption = nullptr, *lmOption = nullptr;
  const char *jsgfOption = nullptr, *ruleOption = nullptr, *kwsOption = nullptr;
  int ctm = 0, noCheck = 0, first = 0;
  const SargOption own[] = {
      {"-model", "%s", &modelOption,
       "model folder: phones.phi, priors.txt, decode.txt, words.txt, words.dict, words.arpa"},
      {"-dict", "%s", &dictOption, "pronouncing dictionary instead of the model folder's"},
      {"-lm", "%s", &lmOption,
       "word language model (ARPA) instead of the model folder's; none: no model"},
      {"-jsgf", "%s", &jsgfOption, "grammar (JSGF) instead of the language model"},
      {"-rule", "%s", &ruleOption, "the grammar's rule to follow (default: every public rule)"},
      {"-kws", "%s", &kwsOption,
       "spot the key phrases of this file (one a line, /threshold/ after it)"},
      {"-mindur", "%d", &s.minFrames, "frames each phone lasts at least"},
      {"-priorscale", "%f", &s.priorScale, "exponent of the priors dividing the posteriors"},
      {"-frameshift", "%f", &s.frameShift, "seconds between frames (for -ctm)"},
      {"-ctm", nullptr, &ctm, "write start, duration, word and confidence per line"},
      {"-nocheck", nullptr, &noCheck, "accept frames whose probabilities do not sum to 1"},
  };
  const char* const help[] = {"-h", "-help", nullptr};
  const SargOption* groups[] = {own, wordRows};
  const int sizes[] = {static_cast<int>(sizeof own / sizeof own[0]), kWordDecodeSettings.n};
  SgetArgsRows(argc, argv, &first, nullptr, help, "-info",
               "lnawords [options] [lna-file]: words of LNA frames, with the model folder of "
               "-model or the shipped one\n",
               "-version", "1.0", groups, sizes, 2);
  Sfree(wordRows);
  checkWordDecodeSettings(onCommandLine, "");
  checkDecodeSettings(s, "");
  const int nArgs = argc - first;
  if (nArgs > 1) Spanic("expected at most one file of LNA frames (got %d)\n", nArgs);
  if (jsgfOption && kwsOption) Spanic("-jsgf and -kws: give one of them\n");

  std::string modelDir;
  if (modelOption) {
    SmodelCheckFolder(modelOption, "-model");
    modelDir = modelOption;
  } else {
    char* shipped = SmodelShipped();
    if (!shipped)
      Spanic("no shipped model found beside the program: name a model folder with -model\n");
    modelDir = shipped;
    Sfree(shipped);
  }
  // The folder's files as the model-folder record names them; "" when the
  // folder has none (one that exists but cannot be read ends the process).
  auto optional = [&](SmodelFile kind) {
    char* found = SmodelOptional(modelDir.c_str(), kind);
    const std::string name = found ? found : "";
    if (found) Sfree(found);
    return name;
  };
  const std::string decodeTxt = optional(SMODEL_DECODE);
  if (!decodeTxt.empty()) {
    const DecodeSettings tuned = decodeSettingsInForce(decodeTxt.c_str());
    if (!given(first, argv, "-mindur")) s.minFrames = tuned.minFrames;
    if (!given(first, argv, "-priorscale")) s.priorScale = tuned.priorScale;
    if (!given(first, argv, "-frameshift")) s.frameShift = tuned.frameShift;
  }
  const std::string wordsTxt = optional(SMODEL_WORDS_SETTINGS);
  if (!wordsTxt.empty()) readWordDecodeSettings(wordsTxt.c_str(), w);
  for (int k = 0; k < kWordDecodeSettings.n; k++) {
    const Ssetting* row = &kWordDecodeSettings.rows[k];
    if (given(first, argv, ("-" + std::string(row->name)).c_str()))
      SsettingSet(row, &w, SsettingGet(row, &onCommandLine), "");
  }
  WordSources sources;
  sources.dict = dictOption;
  sources.lm = lmOption;
  sources.jsgf = jsgfOption;
  sources.rule = ruleOption;
  sources.kws = kwsOption;
  WordDecoder decoder;
  loadWordDecoder(&decoder, modelDir, s, w, sources);

  const char* lnaName = nArgs == 1 ? argv[first] : nullptr;
  FILE* lna = lnaName && strcmp(lnaName, "-") != 0 ? Sfopen(lnaName, "rb") : stdin;
  SlnaReader* reader =
      SlnaOpenReader(lna, lnaName, decoder.loop.nPhones, !noCheck, decoder.phoneSet.c_str());
  WordSearch search(decoder.loop);
  decodeWordStream(decoder, search, reader, ctm, stdout);
  if (reader->error[0]) SlnaFail(reader);
  SlnaCloseReader(reader);
  if (lna != stdin) Sfclose(lna);
  freeWordDecoder(&decoder);
  return 0;
}
