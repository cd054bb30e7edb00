// lnadecode's tuned settings: one record holds them with their defaults, read
// from a model folder's decode.txt and overridden by the command line.
#ifndef LNADECODE_SETTINGS_H
#define LNADECODE_SETTINGS_H

#include <string>

struct DecodeSettings {
  int minFrames = 3;          // frames each phone lasts at least (mindur)
  float penalty = -3.0f;      // phone insertion penalty, natural log (penalty)
  float priorScale = 0.3f;    // exponent of the priors dividing the posteriors (priorscale)
  float frameShift = 0.016f;  // seconds between frames, for -ctm (frameshift)
  float lmWeight = 1.0f;      // weight of the phone language model's log probabilities (lmweight)
  float lmPenalty =
      -3.0f;  // insertion penalty used instead of `penalty` with the model (lmpenalty)
};

// Applies the "NAME VALUE" lines of a settings file (decode.txt: NAME an
// lnadecode option without its dash; '#' lines and empty lines skipped) to
// `s`. An unknown name, a value that is not a plain decimal number or one
// out of its range ends the process naming the file and line.
void readDecodeSettings(const char* name, DecodeSettings& s);

// Ends the process with a message naming the option when a value is out of
// its range (finite values that make no sense, such as -priorscale 1e38,
// included); `where` prefixes the message (a file and line, or "").
void checkDecodeSettings(const DecodeSettings& s, const std::string& where);

#endif
