// lnadecode's tuned settings: one record holds them with their defaults, and
// one table (kDecodeSettings, settingsfile.h) describes every field: its
// name (the option "-NAME", the NAME of decode.txt, the keyword argument of
// the Python Decoder), its type, range and help line. The command line, the
// reader and writer of decode.txt, the trainer and the Python module all go
// through the table, so adding a setting is a field here and a row in
// settings.cpp, plus the code that uses it.
#ifndef LNADECODE_SETTINGS_H
#define LNADECODE_SETTINGS_H

#include <cstdio>
#include <string>

#include "featplp/plp_config.h"
#include "slib/lna/settingsfile.h"

struct DecodeSettings {
  int minFrames = 3;        // frames each phone lasts at least (mindur)
  float penalty = -3.0f;    // phone insertion penalty, natural log (penalty)
  float priorScale = 0.3f;  // exponent of the priors dividing the posteriors (priorscale)
  float frameShift =        // seconds between frames, for -ctm (frameshift)
      static_cast<float>(plpFrameShift(PlpConfig()));
  float lmWeight = 1.0f;  // weight of the phone language model's log probabilities (lmweight)
  float lmPenalty =
      -3.0f;  // insertion penalty used instead of `penalty` with the model (lmpenalty)
};

// The table of DecodeSettings' fields.
extern const SsettingTable kDecodeSettings;

// The settings in force: the record's defaults, under the lines of the
// settings file `decodeTxt` (null: none), under the `n` values `values`
// given by name in `names` (a caller's options). Every value is checked;
// a bad file line or value ends the process naming the file and line or
// the option.
DecodeSettings decodeSettingsInForce(const char* decodeTxt, const char* const* names = nullptr,
                                     const double* values = nullptr, int n = 0);

// Ends the process with a message naming the option when a value is out of
// its range (finite values that make no sense, such as -priorscale 1e38,
// included); `where` prefixes the message (a file and line, or "").
void checkDecodeSettings(const DecodeSettings& s, const std::string& where);

// Writes `s` as a settings file (every setting, one "NAME VALUE" line) after
// the '#' lines of `comment`.
void writeDecodeSettings(FILE* f, const DecodeSettings& s, const char* comment);

#endif
