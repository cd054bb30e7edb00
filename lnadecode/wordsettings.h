// lnawords' tuned settings beside the phone decoder's (settings.h: the
// minimum phone duration, the prior scale and the frame shift are shared):
// one record with its defaults and one table of its fields
// (kWordDecodeSettings, settingsfile.h), read from a model folder's
// words.txt and overridden by the command line. Adding a setting is a field
// here and a row in wordsettings.cpp, plus the code that uses it.
#ifndef LNADECODE_WORDSETTINGS_H
#define LNADECODE_WORDSETTINGS_H

#include <string>

#include "slib/lna/settingsfile.h"

struct WordDecodeSettings {
  float beam = 20.0f;             // states kept within this of the best, natural log (beam)
  float wordBeam = 20.0f;         // word ends kept within this of the best state (wbeam)
  int maxActive = 4000;           // states kept at most per frame (maxactive)
  float lmWeight = 2.0f;          // weight of the word language model's natural logs (wlmweight)
  float wordPenalty = 2.0f;       // natural log added at every word (wip)
  float grammarPenalty = -10.0f;  // natural log added at every word of a grammar (gwip)
  float silPenalty = -3.0f;       // natural log added at every pause between words (silpenalty)
  float fillerPenalty = -3.0f;    // per phone of the keyword spotter's phone loop (fillpenalty)
  float kwsThreshold = 1e-3f;     // threshold of a key phrase that names none (kwsthreshold)
  float maxDelay = 1.0f;  // seconds a word may wait to be handed out, 0: no bound (maxdelay)
};

// The table of WordDecodeSettings' fields.
extern const SsettingTable kWordDecodeSettings;

// Applies the "NAME VALUE" lines of a settings file (words.txt: NAME an
// lnawords option without its dash; '#' lines and empty lines skipped) to
// `s`. An unknown name, a value that is not a plain decimal number or one
// out of its range ends the process naming the file and line.
void readWordDecodeSettings(const char* name, WordDecodeSettings& s);

// Ends the process with a message naming the option when a value is out of
// its range; `where` prefixes the message (a file and line, or "").
void checkWordDecodeSettings(const WordDecodeSettings& s, const std::string& where);

#endif
