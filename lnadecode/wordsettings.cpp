/*
 * Binds lnawords' settings names to the fields of WordDecodeSettings by byte offset, with each
 * one's type, range and help text. Reading and checking both hand this one table to the
 * settings-file library, so a row added to kRows is read from files and range-checked in both
 * places.
 */
#include "lnadecode/wordsettings.h"

#include <cstddef>

namespace {

// The sixth value is 1 exactly where the range text reads "more than" the minimum, and 0 where the
// minimum itself is allowed.
const Ssetting kRows[] = {
    {"beam", SSETTING_FLOAT, offsetof(WordDecodeSettings, beam), 0, 1000, 1,
     "more than 0, at most 1000", "states kept within this of the best (natural log)"},
    {"wbeam", SSETTING_FLOAT, offsetof(WordDecodeSettings, wordBeam), 0, 1000, 1,
     "more than 0, at most 1000", "word ends kept within this of the best state"},
    {"maxactive", SSETTING_INT, offsetof(WordDecodeSettings, maxActive), 10, 10000000, 0,
     "10 to 10000000", "states kept at most per frame"},
    {"wlmweight", SSETTING_FLOAT, offsetof(WordDecodeSettings, lmWeight), 0, 100, 0, "0 to 100",
     "weight of the word language model"},
    // A positive word penalty is allowed: it offsets the language model's
    // preference for few words.
    {"wip", SSETTING_FLOAT, offsetof(WordDecodeSettings, wordPenalty), -1000, 100, 0,
     "-1000 to 100", "word insertion penalty (natural log)"},
    {"gwip", SSETTING_FLOAT, offsetof(WordDecodeSettings, grammarPenalty), -1000, 0, 0,
     "-1000 to 0", "word insertion penalty with a grammar (natural log)"},
    {"silpenalty", SSETTING_FLOAT, offsetof(WordDecodeSettings, silPenalty), -1000, 0, 0,
     "-1000 to 0", "pause penalty (natural log)"},
    {"fillpenalty", SSETTING_FLOAT, offsetof(WordDecodeSettings, fillerPenalty), -1000, 0, 0,
     "-1000 to 0", "per phone of the keyword spotter's loop"},
    {"kwsthreshold", SSETTING_FLOAT, offsetof(WordDecodeSettings, kwsThreshold), 0, 1e30, 1,
     "more than 0", "threshold of key phrases that name none"},
    {"maxdelay", SSETTING_FLOAT, offsetof(WordDecodeSettings, maxDelay), 0, 3600, 0,
     "0 to 3600 seconds, 0: no bound", "a word is handed out at most this long after its end"},
};

}  // namespace

// The count comes from the array's size, so adding a row needs no other change here.
const SsettingTable kWordDecodeSettings = {kRows, static_cast<int>(sizeof kRows / sizeof kRows[0])};

void readWordDecodeSettings(const char* name, WordDecodeSettings& s) {
  SsettingsRead(&kWordDecodeSettings, name, &s);
}

// Checks the same ranges as reading, for values set another way, such as the command line.
void checkWordDecodeSettings(const WordDecodeSettings& s, const std::string& where) {
  SsettingsCheck(&kWordDecodeSettings, &s, where.c_str());
}
