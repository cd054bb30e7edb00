#include "lnadecode/wordsettings.h"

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

void checkPenalty(const std::string& where, const char* option, float v) {
  if (!(v <= 0.0f && v >= -1000.0f)) outOfRange(where, option, v, "-1000 to 0");
}

}  // namespace

void checkWordDecodeSettings(const WordDecodeSettings& s, const std::string& where) {
  if (!(s.beam > 0.0f && s.beam <= 1000.0f))
    outOfRange(where, "beam", s.beam, "more than 0, at most 1000");
  if (!(s.wordBeam > 0.0f && s.wordBeam <= 1000.0f))
    outOfRange(where, "wbeam", s.wordBeam, "more than 0, at most 1000");
  if (s.maxActive < 10 || s.maxActive > 10000000)
    outOfRange(where, "maxactive", s.maxActive, "10 to 10000000");
  if (!(s.lmWeight >= 0.0f && s.lmWeight <= 100.0f))
    outOfRange(where, "wlmweight", s.lmWeight, "0 to 100");
  if (!(s.wordPenalty >= -1000.0f && s.wordPenalty <= 100.0f))
    outOfRange(where, "wip", s.wordPenalty, "-1000 to 100");
  checkPenalty(where, "gwip", s.grammarPenalty);
  checkPenalty(where, "silpenalty", s.silPenalty);
  checkPenalty(where, "fillpenalty", s.fillerPenalty);
  if (!(s.kwsThreshold > 0.0f && s.kwsThreshold <= 1e30f))
    outOfRange(where, "kwsthreshold", s.kwsThreshold, "more than 0");
}

void readWordDecodeSettings(const char* name, WordDecodeSettings& s) {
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
    if (key == "beam") {
      s.beam = static_cast<float>(v);
    } else if (key == "wbeam") {
      s.wordBeam = static_cast<float>(v);
    } else if (key == "maxactive") {
      if (v != std::floor(v) || std::fabs(v) > 1e9)
        outOfRange(where, "maxactive", v, "10 to 10000000");
      s.maxActive = static_cast<int>(v);
    } else if (key == "wlmweight") {
      s.lmWeight = static_cast<float>(v);
    } else if (key == "wip") {
      s.wordPenalty = static_cast<float>(v);
    } else if (key == "gwip") {
      s.grammarPenalty = static_cast<float>(v);
    } else if (key == "silpenalty") {
      s.silPenalty = static_cast<float>(v);
    } else if (key == "fillpenalty") {
      s.fillerPenalty = static_cast<float>(v);
    } else if (key == "kwsthreshold") {
      s.kwsThreshold = static_cast<float>(v);
    } else {
      Spanic(
          "%sunknown setting \"%s\" (known: beam, wbeam, maxactive, wlmweight, wip, gwip, "
          "silpenalty, "
          "fillpenalty, kwsthreshold)\n",
          where.c_str(), key.c_str());
    }
    checkWordDecodeSettings(s, where);
  }
  Sfclose(f);
}
