// textphones: the reference phones of English text, in the shipped model's
// phone set, for scoring one's own recordings with phonescore.
//
//   textphones [-phonemap FILE] [-flite PROG] [text-file] [phones-file]
//
// (standard input and output when the files are not named)
// Each line of the text file is one utterance. A line "NAME: words ..."
// gives "NAME: phones ..." (the reference format phonescore matches by
// name); any other line gives its phones alone. Empty lines and comment
// lines ("# ...") are passed over. The pronunciations are flite's lexicon
// and letter-to-sound rules (flite -psdur), mapped to the 40-phone set by
// the phone map that mkcorpus uses (share/tarno/phonemap.tab beside the
// program); leading and trailing pauses are left out, pauses between words
// are "sil". Example, scoring two recordings:
//
//   printf 'a: the birch canoe slid on the smooth planks\nb: glue the sheet\n' > texts.txt
//   textphones texts.txt reference.txt
//   wavstream a.raw b.raw | featplp -online | featnorm | netrun MODEL - - | lnadecode > hyp.txt
//   phonescore reference.txt hyp.txt
//
// hyp.txt has no names, so phonescore compares line by line; the order of
// the text lines must be that of the recordings.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corpus.h"
#include "slib/slib.h"

using namespace corpus;

namespace {

// flite's segments of `text` (its -psdur output); a flite that cannot start
// or fails ends the program naming the text's line.
std::string fliteSegments(const char* flite, const std::string& text, long line) {
  return runProgram({flite, "-psdur", "-t", text, "-o", "/dev/null"},
                    "line " + std::to_string(line));
}

}  // namespace

int main(int argc, char** argv) {
  const char* phonemap = "";
  const char* flite = "flite";
  FILE* in = stdin;  // defaulted file rows: standard input and output
  FILE* out = stdout;
  SgetArgs(argc, argv, nullptr, nullptr, "-h", "-help", nullptr, "-info", nullptr, "-version",
           "1.0", "-phonemap", "%s", &phonemap,
           "phone map table (default: share/tarno/phonemap.tab beside the program)", "-flite", "%s",
           &flite, "the flite program", nullptr, "text-file", "r", &in, nullptr,
           "lines of text, \"NAME: words\" or words", "phones-file", "w", &out, nullptr,
           "the phones of each line", nullptr);

  std::string mapPath = phonemap;
  if (mapPath.empty()) {
    char* found = SdataPath("phonemap.tab");
    if (!found)
      Spanic("no phone map beside the program (share/tarno/phonemap.tab): give -phonemap\n");
    mapPath = found;
    Sfree(found);
  }
  const PhoneMap map(mapPath);

  long lineNumber = 0;
  char* text;
  while ((text = Sreadln(in)) != nullptr) {
    lineNumber++;
    std::string line = text;
    Sfree(text);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    // "NAME: words": the name is the first word when it ends in ':'.
    std::string name, words = line.substr(start);
    const size_t blank = words.find_first_of(" \t");
    const std::string first = words.substr(0, blank);
    if (first.size() > 1 && first.back() == ':') {
      name = first;
      words = blank == std::string::npos ? "" : words.substr(words.find_first_not_of(" \t", blank));
    }
    std::string phones;
    if (!words.empty()) {
      // A text that starts with '-' would be taken for one of flite's options.
      if (words[0] == '-') words = " " + words;
      const std::string what = "line " + std::to_string(lineNumber);
      phones = phoneString(
          map.map("flite", parseFliteSegments(fliteSegments(flite, words, lineNumber)), what));
    }
    const std::string result = name.empty() ? phones : phones.empty() ? name : name + " " + phones;
    if (fprintf(out, "%s\n", result.c_str()) < 0) Sperror("writing the phones");
  }
  if (in != stdin) Sfclose(in);
  Sfclose(out);  // renamed into place only now that it is complete
  return 0;
}
