#include "lnadecode/phonefiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "slib/slib.h"

namespace {

// Refuses what cannot be read as a text file, at once and naming it: Sfopen
// would retry a missing file for a few seconds, and a folder reads as empty.
void checkReadable(const char* name, const char* what) {
  struct stat st;
  if (access(name, R_OK) != 0 || stat(name, &st) != 0) Sperror("cannot read %s %s", what, name);
  if (S_ISDIR(st.st_mode)) Spanic("cannot read %s %s: it is a folder\n", what, name);
}

}  // namespace

std::vector<std::string> readPhoneSet(const char* phiFile, const char* hint) {
  checkReadable(phiFile, "phone set");
  FILE* f = Sfopen(phiFile, "r");
  char found[5] = {0, 0, 0, 0, 0};
  const size_t got = fread(found, 1, 4, f);
  if (got < 4 || memcmp(found, "PHI\n", 4) != 0) {
    for (size_t i = 0; i < got; i++)
      if (static_cast<unsigned char>(found[i]) < ' ' || static_cast<unsigned char>(found[i]) > '~')
        found[i] = '?';
    Spanic(
        "SreadPhi: No magic number: File starts with %s (%s is not a phone set (PHI) file%s%s)\n",
        found, phiFile, hint && *hint ? ": " : "", hint ? hint : "");
  }
  Sfclose(f);
  int n = 0;
  PhiRecord* table = SreadPhi(phiFile, &n);
  std::vector<std::string> names;
  for (int i = 0; i < n; i++) names.push_back(table[i].name);
  Sfree(table);
  if (names.empty()) Spanic("%s: the phone set is empty\n", phiFile);
  return names;
}

int phoneIndex(const std::vector<std::string>& phones, const std::string& name) {
  for (size_t i = 0; i < phones.size(); i++)
    if (phones[i] == name) return static_cast<int>(i);
  return -1;
}

void forEachDataLine(const std::string& name, const char* what,
                     const std::function<void(std::istringstream& fields, const std::string& line,
                                              int lineNo)>& onLine) {
  checkReadable(name.c_str(), what);
  FILE* in = Sfopen(name.c_str(), "r");
  int lineNo = 0;
  while (char* text = Sreadln(in)) {
    const std::string line = text;
    Sfree(text);
    lineNo++;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    onLine(fields, line, lineNo);
  }
  if (ferror(in)) Sperror("reading %s %s", what, name.c_str());
  Sfclose(in);
}

std::vector<int> readFrameLabels(const std::string& labFile,
                                 const std::vector<std::string>& phones) {
  std::vector<int> labels;
  forEachDataLine(
      labFile, "label file", [&](std::istringstream& fields, const std::string& line, int lineNo) {
        long start = 0, end = 0;
        std::string name;
        if (!(fields >> start >> end >> name))
          Spanic("%s:%d: expected \"start end phone\", got: %s\n", labFile.c_str(), lineNo,
                 line.c_str());
        const int phone = phoneIndex(phones, name);
        if (phone < 0)
          Spanic("%s:%d: unknown phone \"%s\"\n", labFile.c_str(), lineNo, name.c_str());
        if (start != static_cast<long>(labels.size()) || end <= start || end > (1L << 24))
          Spanic("%s:%d: segment %ld %ld does not continue at frame %zu\n", labFile.c_str(), lineNo,
                 start, end, labels.size());
        labels.insert(labels.end(), static_cast<size_t>(end - start), phone);
      });
  return labels;
}
