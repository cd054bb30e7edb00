#include "lnadecode/settings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "slib/slib.h"

namespace {

// A plain decimal number: no blanks, no hex, finite.
bool parseValue(const char* text, double* value) {
  if (!*text || strpbrk(text, " \t\r\nxXpP")) return false;
  char* end = nullptr;
  errno = 0;
  *value = strtod(text, &end);
  return *end == 0 && errno != ERANGE && std::isfinite(*value);
}

void outOfRange(const std::string& where, const char* option, double value, const char* range) {
  Spanic("%s-%s %g: expected %s\n", where.c_str(), option, value, range);
}

}  // namespace

void checkDecodeSettings(const DecodeSettings& s, const std::string& where) {
  if (s.minFrames < 1 || s.minFrames > 100) outOfRange(where, "mindur", s.minFrames, "1 to 100");
  if (!(s.penalty <= 0.0f && s.penalty >= -1000.0f))
    outOfRange(where, "penalty", s.penalty, "-1000 to 0");
  if (!(s.priorScale >= 0.0f && s.priorScale <= 10.0f))
    outOfRange(where, "priorscale", s.priorScale, "0 to 10");
  if (!(s.frameShift > 0.0f && s.frameShift <= 10.0f))
    outOfRange(where, "frameshift", s.frameShift, "more than 0, at most 10 seconds");
  if (!(s.lmWeight >= 0.0f && s.lmWeight <= 100.0f))
    outOfRange(where, "lmweight", s.lmWeight, "0 to 100");
  if (!(s.lmPenalty <= 0.0f && s.lmPenalty >= -1000.0f))
    outOfRange(where, "lmpenalty", s.lmPenalty, "-1000 to 0");
}

void readDecodeSettings(const char* name, DecodeSettings& s) {
  FILE* f = Sfopen(name, "r");
  int lineNo = 0;
  while (char* line = Sreadln(f)) {
    lineNo++;
    int n = 0;
    char** words = Sstr2words(line, &n);
    const std::string where = std::string(name) + ":" + std::to_string(lineNo) + ": ";
    if (n == 0 || words[0][0] == '#') {
      Sfree(words);
      Sfree(line);
      continue;
    }
    double v = 0;
    if (n != 2 || !parseValue(words[1], &v)) {
      const std::string text = line;
      Sfree(words);
      Sfree(line);
      Spanic("%sexpected \"NAME VALUE\" with a decimal number, got: %s\n", where.c_str(),
             text.c_str());
    }
    const std::string key = words[0];
    Sfree(words);
    Sfree(line);
    if (key == "mindur") {
      if (v != std::floor(v) || std::fabs(v) > 1e6) outOfRange(where, "mindur", v, "1 to 100");
      s.minFrames = static_cast<int>(v);
    } else if (key == "penalty") {
      s.penalty = static_cast<float>(v);
    } else if (key == "priorscale") {
      s.priorScale = static_cast<float>(v);
    } else if (key == "frameshift") {
      s.frameShift = static_cast<float>(v);
    } else if (key == "lmweight") {
      s.lmWeight = static_cast<float>(v);
    } else if (key == "lmpenalty") {
      s.lmPenalty = static_cast<float>(v);
    } else {
      Spanic(
          "%sunknown setting \"%s\" (known: mindur, penalty, priorscale, frameshift, "
          "lmweight, lmpenalty)\n",
          where.c_str(), key.c_str());
    }
    checkDecodeSettings(s, where);
  }
  Sfclose(f);
}
