#include "lnadecode/phonefiles.h"

#include <unistd.h>

#include <fstream>

#include "slib/lna/modelfiles.h"
#include "slib/slib.h"

std::vector<std::string> readPhoneSet(const char* phiFile) {
  // SreadPhi opens through Sfopen, which retries a missing file for a few
  // seconds: a file that is not there is reported at once instead.
  if (access(phiFile, R_OK) != 0) Sperror("cannot read phone set %s", phiFile);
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
  std::ifstream in(name);
  if (!in) Sperror("cannot read %s %s", what, name.c_str());
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    lineNo++;
    if (SmodelLineSkipped(line.c_str())) continue;
    std::istringstream fields(line);
    onLine(fields, line, lineNo);
  }
}

std::vector<int> readFrameLabels(const std::string& labFile,
                                 const std::vector<std::string>& phones) {
  FILE* f = fopen(labFile.c_str(), "r");
  if (!f) Sperror("cannot read label file %s", labFile.c_str());
  std::vector<PhiRecord> set(phones.size());
  for (size_t i = 0; i < phones.size(); i++)
    snprintf(set[i].name, sizeof set[i].name, "%s", phones[i].c_str());
  int n = 0;
  int* labels = SfreadFrameLabels(f, labFile.c_str(), set.data(), static_cast<int>(set.size()), &n);
  fclose(f);
  std::vector<int> out(labels, labels + n);
  Sfree(labels);
  return out;
}
