#include "lnadecode/phonefiles.h"

#include <unistd.h>

#include <fstream>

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
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    onLine(fields, line, lineNo);
  }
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
