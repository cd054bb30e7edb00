#include "lnadecode/phonefiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "slib/lna/modelfiles.h"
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
    if (SmodelLineSkipped(line.c_str())) continue;
    std::istringstream fields(line);
    onLine(fields, line, lineNo);
  }
  if (ferror(in)) Sperror("reading %s %s", what, name.c_str());
  Sfclose(in);
}

std::vector<int> readFrameLabels(const std::string& labFile,
                                 const std::vector<std::string>& phones) {
  checkReadable(labFile.c_str(), "label file");
  FILE* f = Sfopen(labFile.c_str(), "r");  // ".gz" names decompressed
  std::vector<PhiRecord> set(phones.size());
  for (size_t i = 0; i < phones.size(); i++)
    snprintf(set[i].name, sizeof set[i].name, "%s", phones[i].c_str());
  int n = 0;
  int* labels = SfreadFrameLabels(f, labFile.c_str(), set.data(), static_cast<int>(set.size()), &n);
  Sfclose(f);
  std::vector<int> out(labels, labels + n);
  Sfree(labels);
  return out;
}
