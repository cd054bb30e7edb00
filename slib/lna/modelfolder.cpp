/*
 * Names the files of a model folder, finds them on disk, and reads and writes the settings of how
 * its network is run. Two tables indexed by SmodelFile give each kind its file name and its key;
 * the lookups by name or key search them in order and return -1 when nothing matches.
 * SmodelOptional turns a kind into a path, falling back to NAME.gz. It returns null only when
 * neither name exists, and ends the process for anything else but a readable regular file.
 * SmodelReadRun and SmodelWriteRun pass the run file through the SnetRunTable settings rows.
 */
#include "slib/lna/modelfolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "slib/core/core.h"

namespace {

// kNames and kKeys must stay in the same order: entry k of each names the same kind of file.
const char* const kNames[SMODEL_NFILES] = {
    "net.wts",     "net.rnn",   "phones.phi", "priors.txt", "decode.txt", "phones.arpa",
    "network.txt", "README.md", "checkpoint", "words.dict", "words.arpa", "words.txt",
};

const char* const kKeys[SMODEL_NFILES] = {
    "weights", "network", "phones",     "priors", "settings", "lm",
    "run",     "readme",  "checkpoint", "dict",   "wordlm",   "wordsettings",
};

// Each row gives a setting's name, its type, its offset in SnetRun, its low and high bounds, a
// flag, the range as text, and a help line. The two rows whose flag is 1 are the ones whose range
// text excludes the low bound.
const Ssetting kRunRows[] = {
    {"delay", SSETTING_INT, offsetof(SnetRun, delay), 0, 10000, 0, "0 to 10000",
     "frames between an input frame and its phone's output (netrun -delay)"},
    {"samFreq", SSETTING_FLOAT, offsetof(SnetRun, samFreq), 1000, 192000, 0, "1000 to 192000",
     "samples per second (featplp -samFreq)"},
    {"frame", SSETTING_INT, offsetof(SnetRun, frame), 1, 1 << 20, 0, "1 to 1048576",
     "samples between frames (featplp -frame)"},
    {"window", SSETTING_INT, offsetof(SnetRun, window), 1, 1 << 20, 0, "1 to 1048576",
     "samples in the analysis window (featplp -window)"},
    {"nplp", SSETTING_INT, offsetof(SnetRun, nplp), 1, 65536, 0, "1 to 65536",
     "features per frame (featplp -nplp, featnorm -ninp)"},
    {"maxFreq", SSETTING_FLOAT, offsetof(SnetRun, maxFreq), 0, 96000, 1,
     "more than 0, at most 96000", "highest frequency analysed in Hz (featplp -maxFreq)"},
    {"freqWarp", SSETTING_FLOAT, offsetof(SnetRun, freqWarp), 0, 10, 1, "more than 0, at most 10",
     "frequency warp (featplp -freqWarp)"},
    {"hiPassFreq", SSETTING_FLOAT, offsetof(SnetRun, hiPassFreq), 0, 96000, 0, "0 to 96000",
     "corner of the DC-removing high-pass filter in Hz (featplp -hiPassFreq)"},
    {"decay", SSETTING_FLOAT, offsetof(SnetRun, decay), 0, 1, 0, "0 to 1",
     "normalisation decay (featnorm -decay)"},
    {"reverse", SSETTING_INT, offsetof(SnetRun, reverse), 0, 1, 0, "0 or 1",
     "1: trained on time-reversed utterances (run backwards in a combination)"},
};

}  // namespace

// The row count is taken from the array, so adding a row needs no other change.
const SsettingTable SnetRunTable = {kRunRows,
                                    static_cast<int>(sizeof kRunRows / sizeof kRunRows[0])};

const char* SmodelFileName(SmodelFile file) {
  // A kind outside the table panics instead of reading past either array.
  if (file < 0 || file >= SMODEL_NFILES) Spanic("SmodelFileName: no model file %d\n", file);
  return kNames[file];
}

int SmodelFileByName(const char* name) {
  for (int k = 0; k < SMODEL_NFILES; k++)
    if (strcmp(kNames[k], name) == 0) return k;
  return -1;
}

const char* SmodelFileKey(SmodelFile file) {
  // This call is made only for its range check; its result is not needed.
  SmodelFileName(file);  // checks the kind
  return kKeys[file];
}

int SmodelFileByKey(const char* key) {
  for (int k = 0; k < SMODEL_NFILES; k++)
    if (strcmp(kKeys[k], key) == 0) return k;
  return -1;
}

char* SmodelFileKeys(void) {
  std::string keys;
  // For example, "weights, network, phones, ..." in table order.
  for (int k = 0; k < SMODEL_NFILES; k++) keys += std::string(k ? ", " : "") + kKeys[k];
  return Sstrdup(keys.c_str());
}

char* SmodelPath(const char* dir, SmodelFile file) {
  const std::string path = std::string(dir) + "/" + SmodelFileName(file);
  return Sstrdup(path.c_str());
}

int SmodelIsFolder(const char* path) {
  struct stat st;
  // stat follows symbolic links; a missing path gives 0, not an error.
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void SmodelCheckFolder(const char* dir, const char* option) {
  struct stat st;
  if (stat(dir, &st) != 0) Sperror("cannot read the model folder %s", dir);
  if (!S_ISDIR(st.st_mode)) Spanic("%s %s: expected a model folder\n", option, dir);
}

char* SmodelOptional(const char* dir, SmodelFile file) {
  char* path = SmodelPath(dir, file);
  struct stat st;
  // lstat is used so that a symbolic link to nothing counts as existing and is reported below.
  // NAME.gz is taken when it exists or fails for a reason other than absence, so that the error
  // names it.
  if (lstat(path, &st) != 0 && errno == ENOENT) {
    // The file may be kept compressed: NAME.gz, read through gzip.
    const std::string gz = std::string(path) + ".gz";
    if (lstat(gz.c_str(), &st) == 0 || errno != ENOENT) {
      Sfree(path);
      path = Sstrdup(gz.c_str());
    }
  }
  if (lstat(path, &st) != 0) {
    if (errno == ENOENT) {
      Sfree(path);
      return nullptr;
    }
    const std::string name = path;
    Sfree(path);
    Sperror("cannot read %s", name.c_str());
  }
  // The name exists: it must lead to a regular file that can be read.
  const std::string name = path;
  // The name is copied before the path is freed, because the messages need it.
  if (stat(path, &st) != 0) {
    Sfree(path);
    if (errno == ENOENT) Spanic("cannot read %s: a symbolic link to nothing\n", name.c_str());
    Sperror("cannot read %s", name.c_str());
  }
  if (S_ISDIR(st.st_mode)) {
    Sfree(path);
    Spanic("cannot read %s: a folder, not a file\n", name.c_str());
  }
  if (!S_ISREG(st.st_mode)) {
    Sfree(path);
    Spanic("cannot read %s: not a regular file\n", name.c_str());
  }
  if (access(path, R_OK) != 0) {
    Sfree(path);
    Sperror("cannot read %s", name.c_str());
  }
  return path;
}

char* SmodelShipped(void) { return SdataPath("en40"); }

int SmodelReadRun(const char* dir, SnetRun* run) {
  // 0 when no run file exists, leaving *run as given.
  char* path = SmodelOptional(dir, SMODEL_RUN);
  if (!path) return 0;
  const std::string name = path;
  Sfree(path);
  SsettingsRead(&SnetRunTable, name.c_str(), run);
  return 1;
}

void SmodelWriteRun(FILE* f, const SnetRun* run) {
  // The values are checked before writing, so the file never holds a value that SsettingsRead
  // would refuse.
  SsettingsCheck(&SnetRunTable, run, "network.txt: ");
  SsettingsWrite(&SnetRunTable, run, f,
                 "How this model's network is run: the options its trainer used\n"
                 "(NAME VALUE: a program's option without its dash).");
}
