/*
 * Describes each DecodeSettings field in one table row (name, type, offset in the record, bounds,
 * range text and help line) and sends reading, overriding, checking and writing of settings
 * through the generic Ssettings functions with that table. decodeSettingsInForce layers the
 * values: the record's defaults first, then the file if one is given, then the caller's named
 * values, so a named value wins over the file.
 */
#include "lnadecode/settings.h"

#include <cstddef>

namespace {

// Each row's offset lets the generic code read and write its field inside a DecodeSettings; the
// row's name is the spelling used in settings files and options.
const Ssetting kRows[] = {
    {"mindur", SSETTING_INT, offsetof(DecodeSettings, minFrames), 1, 100, 0, "1 to 100",
     "frames each phone lasts at least"},
    {"penalty", SSETTING_FLOAT, offsetof(DecodeSettings, penalty), -1000, 0, 0, "-1000 to 0",
     "phone insertion penalty (natural log)"},
    {"priorscale", SSETTING_FLOAT, offsetof(DecodeSettings, priorScale), 0, 10, 0, "0 to 10",
     "exponent of the priors dividing the posteriors"},
    {"frameshift", SSETTING_FLOAT, offsetof(DecodeSettings, frameShift), 0, 10, 1,
     "more than 0, at most 10 seconds", "seconds between frames, for -ctm"},
    {"lmweight", SSETTING_FLOAT, offsetof(DecodeSettings, lmWeight), 0, 100, 0, "0 to 100",
     "weight of the phone language model"},
    {"lmpenalty", SSETTING_FLOAT, offsetof(DecodeSettings, lmPenalty), -1000, 0, 0, "-1000 to 0",
     "insertion penalty with the language model"},
};

}  // namespace

// The row count is taken from the array, so adding a row needs no other change here.
const SsettingTable kDecodeSettings = {kRows, static_cast<int>(sizeof kRows / sizeof kRows[0])};

DecodeSettings decodeSettingsInForce(const char* decodeTxt, const char* const* names,
                                     const double* values, int n) {
  DecodeSettings s;
  if (decodeTxt) SsettingsRead(&kDecodeSettings, decodeTxt, &s);
  // This runs after the file is read so that the caller's values override the file's.
  SsettingsApply(&kDecodeSettings, &s, names, values, n, "");
  return s;
}

void checkDecodeSettings(const DecodeSettings& s, const std::string& where) {
  SsettingsCheck(&kDecodeSettings, &s, where.c_str());
}

void writeDecodeSettings(FILE* f, const DecodeSettings& s, const char* comment) {
  SsettingsWrite(&kDecodeSettings, &s, f, comment);
}
