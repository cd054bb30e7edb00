/*
 * Turns the library's phone-set records and arrays into vectors. Phone names go to the library as
 * PhiRecord name fields built by phoneRecords, so its readers can match the names in a file
 * against them. The names, priors and labels come back as strings, logs and ints, and each array
 * from the library is freed once it has been copied.
 */
#include "lnadecode/phonefiles.h"

#include <cmath>
#include <cstdio>

#include "slib/lna/modelfiles.h"
#include "slib/slib.h"

std::vector<PhiRecord> phoneRecords(const std::vector<std::string>& phones) {
  std::vector<PhiRecord> set(phones.size());
  for (size_t i = 0; i < phones.size(); i++)
    snprintf(set[i].name, sizeof set[i].name, "%s", phones[i].c_str());
  return set;
}

std::vector<std::string> readPhoneSet(const char* phiFile, const char* hint) {
  int n = 0;
  PhiRecord* table = SreadPhoneSet(phiFile, hint, &n);
  std::vector<std::string> names;
  for (int i = 0; i < n; i++) names.push_back(table[i].name);
  Sfree(table);
  return names;
}

std::vector<float> readLogPriors(const char* name, const std::vector<std::string>& phones) {
  const std::vector<PhiRecord> set = phoneRecords(phones);
  double* priors = SreadPriors(name, set.data(), static_cast<int>(set.size()));
  std::vector<float> logPrior(set.size());
  // SreadPriors gives one prior per record, in the phone set's order, and each is turned into its
  // natural log here.
  for (size_t i = 0; i < set.size(); i++) logPrior[i] = static_cast<float>(std::log(priors[i]));
  Sfree(priors);
  return logPrior;
}

// This is a linear scan. When the set holds a name twice, the first index wins.
int phoneIndex(const std::vector<std::string>& phones, const std::string& name) {
  for (size_t i = 0; i < phones.size(); i++)
    if (phones[i] == name) return static_cast<int>(i);
  return -1;
}

std::vector<int> readFrameLabels(const std::string& labFile,
                                 const std::vector<std::string>& phones) {
  FILE* f = SopenModelFile(labFile.c_str(), "label file");
  const std::vector<PhiRecord> set = phoneRecords(phones);
  int n = 0;
  int* labels = SfreadFrameLabels(f, labFile.c_str(), set.data(), static_cast<int>(set.size()), &n);
  Sfclose(f);
  // The n labels are copied before the library's array is freed.
  std::vector<int> out(labels, labels + n);
  Sfree(labels);
  return out;
}
