#include "nettrain/corpus.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "slib/slib.h"

static bool readFeatures(std::vector<CorpusUtt>& utts, const std::string& corpusDir, int nInput,
                         FILE* in, FILE* keep);

std::vector<int16_t> readLabels(const std::string& labFile, const std::vector<std::string>& phones,
                                int frames) {
  const std::vector<int> labels = readFrameLabels(labFile, phones);
  if (static_cast<int>(labels.size()) != frames)
    Spanic("%s: labels cover %zu frames but the features have %d\n", labFile.c_str(), labels.size(),
           frames);
  return std::vector<int16_t>(labels.begin(), labels.end());
}

std::string programDir() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string s(path);
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? "." : s.substr(0, slash);
}

static std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t tab = line.find('\t', from);
    out.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return out;
    from = tab + 1;
  }
}

// Runs featplp | featnorm on every raw file in one shell loop and splits the
// byte-coded stream at the end-of-utterance flags.
// With a cache file name: reads the byte-coded stream from the cache when it
// exists (the frame counts still checked against the table), else writes the
// stream there as well, for the next run (-resume) to skip this step.
static void computeFeatures(std::vector<CorpusUtt>& utts, const std::string& corpusDir, int nInput,
                            const std::string& binDir, const std::string& cache, int jobs) {
  if (!cache.empty() && access(cache.c_str(), R_OK) == 0) {
    FILE* in = Sfopen(cache.c_str(), "rb");
    const bool matches = readFeatures(utts, corpusDir, nInput, in, nullptr);
    Sfclose(in);
    if (matches) return;
    fprintf(stderr, "nettrain: %s does not match the corpus; making the features again\n",
            cache.c_str());
  }
  for (const char* prog : {"featplp", "featnorm"}) {
    std::string p = binDir + "/" + prog;
    if (access(p.c_str(), X_OK) != 0) Sperror("cannot run %s", p.c_str());
  }
  // The utterances are split into `jobs` runs of the two programs side by
  // side, each writing its own file; the pipe then delivers them in order.
  char workName[] = "/tmp/nettrain-XXXXXX";
  if (!mkdtemp(workName)) Sperror("mkdtemp(%s)", workName);
  const std::string work = workName;
  const size_t parts = std::max<size_t>(1, std::min<size_t>(jobs, utts.size()));
  std::string cmd = "run() { while IFS= read -r f; do '" + binDir + "/featplp' \"$f\" | '" +
                    binDir + "/featnorm' -ninp " + std::to_string(nInput) +
                    " || exit 1; done < \"$1\"; }; ";
  std::string cat = "cat";
  for (size_t k = 0; k < parts; k++) {
    const std::string list = work + "/list" + std::to_string(k),
                      part = work + "/part" + std::to_string(k);
    FILE* f = Sfopen(list.c_str(), "w");
    for (size_t i = utts.size() * k / parts; i < utts.size() * (k + 1) / parts; i++)
      fprintf(f, "%s/raw/%s.raw\n", corpusDir.c_str(), utts[i].id.c_str());
    Sfclose(f);
    cmd += "run '" + list + "' > '" + part + "' & p" + std::to_string(k) + "=$!; ";
    cat += " '" + part + "'";
  }
  cmd += "ok=0; for p in";
  for (size_t k = 0; k < parts; k++) cmd += " $p" + std::to_string(k);
  cmd += "; do wait $p || ok=1; done; [ $ok = 0 ] && " + cat + "; s=$?; rm -rf '" + work +
         "'; exit $s";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) Sperror("popen(%s)", cmd.c_str());
  const std::string tmp = cache + ".tmp";
  FILE* keep = cache.empty() ? nullptr : Sfopen(tmp.c_str(), "wb");
  const bool complete = readFeatures(utts, corpusDir, nInput, pipe, keep);
  const int status = pclose(pipe);
  if (keep) {
    Sfclose(keep);
    if (complete && status == 0) {
      if (rename(tmp.c_str(), cache.c_str()) != 0) Sperror("rename(%s)", tmp.c_str());
    } else {
      unlink(tmp.c_str());
    }
  }
  if (status != 0 || !complete) Spanic("feature extraction failed in %s\n", corpusDir.c_str());
}

// Splits a byte-coded stream at the end-of-utterance flags into the
// utterances' decoded features, copying the bytes to `keep` when given.
// Returns whether the stream held exactly the utterances of the table. A
// frame count that differs from the table ends the process when the stream
// comes from the programs (keep given); from a cache it only means the cache
// is stale.
static bool readFeatures(std::vector<CorpusUtt>& utts, const std::string& corpusDir, int nInput,
                         FILE* in, FILE* keep) {
  float* table = SmkIerfTab();
  const int frameBytes = 4 * ((nInput + 1 + 3) / 4);
  std::vector<unsigned char> frame(frameBytes);
  size_t which = 0;
  std::vector<float> feats;
  bool ok = true;
  while (fread(frame.data(), 1, frameBytes, in) == static_cast<size_t>(frameBytes)) {
    if (keep) Sfwrite(frame.data(), 1, frameBytes, keep);
    for (int i = 0; i < nInput; i++) feats.push_back(table[frame[i + 1]]);
    if (frame[0] & 0x80) {
      if (which >= utts.size()) {
        ok = false;
        break;
      }
      CorpusUtt& u = utts[which++];
      const int got = static_cast<int>(feats.size() / nInput);
      if (got != u.frames) {
        if (!keep) {  // a cache made from another corpus
          ok = false;
          break;
        }
        Spanic("%s/raw/%s.raw: %d feature frames, but utts.tsv says %d\n", corpusDir.c_str(),
               u.id.c_str(), got, u.frames);
      }
      u.feats.swap(feats);
      feats.clear();
    }
  }
  Sfree(table);
  return ok && which == utts.size() && feats.empty();
}

std::vector<CorpusUtt> readCorpus(const std::string& corpusDir,
                                  const std::vector<std::string>& sets,
                                  const std::vector<std::string>& phones, int nInput,
                                  const std::string& binDir, int maxUtts,
                                  const std::string& cacheFile, int jobs) {
  const std::string tableName = corpusDir + "/utts.tsv";
  std::ifstream in(tableName);
  if (!in) Sperror("cannot read %s", tableName.c_str());
  std::string line;
  std::getline(in, line);  // header
  std::vector<CorpusUtt> utts;
  std::map<std::string, int> perSet;
  int lineNo = 1;
  while (std::getline(in, line)) {
    lineNo++;
    if (line.empty()) continue;
    std::vector<std::string> f = splitTabs(line);
    char* end = nullptr;
    long frames = f.size() >= 5 ? strtol(f[4].c_str(), &end, 10) : 0;
    if (f.size() < 5 || !end || *end || frames < 1 || frames > (1L << 24))
      Spanic("%s:%d: expected \"id set voice sentence frames text\" with frames >= 1, got: %s\n",
             tableName.c_str(), lineNo, line.c_str());
    bool wanted = sets.empty();
    for (const std::string& s : sets) wanted = wanted || s == f[1];
    if (!wanted) continue;
    if (maxUtts > 0 && perSet[f[1]] >= maxUtts) continue;
    perSet[f[1]]++;
    const std::string raw = corpusDir + "/raw/" + f[0] + ".raw";
    if (access(raw.c_str(), R_OK) != 0) Sperror("cannot read %s", raw.c_str());
    CorpusUtt u;
    u.id = f[0];
    u.set = f[1];
    u.voice = f[2];
    u.frames = static_cast<int>(frames);
    utts.push_back(std::move(u));
  }
  for (CorpusUtt& u : utts)
    u.targets = readLabels(corpusDir + "/lab/" + u.id + ".lab", phones, u.frames);
  if (!utts.empty()) computeFeatures(utts, corpusDir, nInput, binDir, cacheFile, jobs);
  return utts;
}
