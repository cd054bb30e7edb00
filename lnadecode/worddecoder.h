// The word decoder as lnawords and the batch engine run it: the model read
// from a model folder (the phone set, the priors, the dictionary, and the
// language model, a grammar or key phrases), shared read-only by any number
// of searches, and the frame loop that writes lnawords' text for a stream of
// LNA frames.
#ifndef LNADECODE_WORDDECODER_H
#define LNADECODE_WORDDECODER_H

#include <cstdio>
#include <string>
#include <vector>

#include "lnadecode/settings.h"
#include "lnadecode/wordsearch.h"
#include "lnadecode/wordsettings.h"
#include "slib/lna/arpa.h"
#include "slib/lna/lna.h"

// Where the words come from (null: the model folder's own files). A
// language model "none" decodes every word of the dictionary as equally
// likely; a grammar (jsgf, with the rule to follow or null for every public
// rule) or key phrases (kws) replace the language model.
struct WordSources {
  const char* dict = nullptr;
  const char* lm = nullptr;
  const char* jsgf = nullptr;
  const char* rule = nullptr;
  const char* kws = nullptr;
};

// The model, read-only once loaded.
struct WordDecoder {
  std::vector<std::string> phones;
  std::string phoneSet;  // the phone set's file, for the LNA reader's messages
  PhoneNet net;
  SarpaModel* lm = nullptr;
  WordLoop loop;  // its net and lm point into this record: do not copy it
  bool spotting = false;
  WordDecoder() = default;
  WordDecoder(const WordDecoder&) = delete;
  WordDecoder& operator=(const WordDecoder&) = delete;
};

// Reads the model of the folder `modelDir` with the settings `s` (the
// minimum phone duration, the prior scale, the frame shift) and `w`. A
// missing dictionary or language model, a phone set without "sil", and any
// fault of a file end the process naming it.
void loadWordDecoder(WordDecoder* d, const std::string& modelDir, const DecodeSettings& s,
                     const WordDecodeSettings& w, const WordSources& sources);
void freeWordDecoder(WordDecoder* d);

// Decodes every frame `reader` gives and writes lnawords' text to `out`: one
// line of words per utterance (each word written as soon as the search
// settles it, then flushed), or with `ctm` (and for key phrases)
// "start duration word confidence" lines. `search` is the caller's, on
// d.loop; it may be used again for the next stream. A reader fault is left
// in reader->error for the caller.
void decodeWordStream(const WordDecoder& d, WordSearch& search, SlnaReader* reader, bool ctm,
                      FILE* out);

#endif
