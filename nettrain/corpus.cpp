#include "nettrain/corpus.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "nettrain/features.h"
#include "slib/lna/modelfiles.h"

std::vector<int16_t> readLabels(const std::string& labFile, const std::vector<PhiRecord>& phones,
                                int frames) {
  if (phones.size() > static_cast<size_t>(kMaxPhones))
    Spanic("%zu phones: at most %d phones can be trained\n", phones.size(), kMaxPhones);
  FILE* f = SopenModelFile(labFile.c_str(), "label file");
  int n = 0;
  int* labels =
      SfreadFrameLabels(f, labFile.c_str(), phones.data(), static_cast<int>(phones.size()), &n);
  Sfclose(f);
  if (n != frames)
    Spanic("%s: labels cover %d frames but the features have %d\n", labFile.c_str(), n, frames);
  std::vector<int16_t> out(labels, labels + n);
  Sfree(labels);
  return out;
}

namespace {

// Reads byte-coded frames of nInput channels from `stream` with the
// library's frame reader and appends their decoded features to *feats;
// returns the number of frames, or -1 when the stream ends inside a frame.
// With `oneUtterance` it stops after the first frame with the
// end-of-utterance flag, and a stream that ends before one gives -1.
long decodeFrames(FILE* stream, const char* name, int nInput, const float* table, bool oneUtterance,
                  std::vector<float>* feats) {
  SlnaReader* reader = SbyteOpenReader(stream, name, nInput, SbyteFrameBytes(nInput), nullptr);
  long frames = 0;
  const unsigned char* codes = nullptr;
  int last = 0, got;
  bool ended = false;
  while ((got = SlnaReadFrame(reader, &codes, &last)) > 0) {
    for (int i = 0; i < nInput; i++) feats->push_back(table[codes[i]]);
    frames++;
    if (last && oneUtterance) {
      ended = true;
      break;
    }
  }
  SlnaCloseReader(reader);
  return got < 0 || (oneUtterance && !ended) ? -1 : frames;
}

// Takes the decoded features of every utterance from the cache file.
// Returns false when its frames do not hold exactly the utterances of the
// table with their frame counts (a cache made from another corpus).
bool readCache(std::vector<CorpusUtt>& utts, int nInput, const std::string& cache,
               const float* table) {
  FILE* f = fopen(cache.c_str(), "rb");
  if (!f) return false;
  bool match = true;
  for (CorpusUtt& u : utts) {
    u.feats.clear();
    if (decodeFrames(f, cache.c_str(), nInput, table, true, &u.feats) != u.frames) {
      match = false;
      break;
    }
  }
  // Nothing may follow the last utterance.
  match = match && fgetc(f) == EOF;
  fclose(f);
  return match;
}

// The features of every utterance: from the cache when it matches the
// table, else computed and then written to the cache.
void computeFeatures(std::vector<CorpusUtt>& utts, const std::string& corpusDir, int nInput,
                     const std::string& cache, int jobs) {
  float* table = SmkIerfTab();
  if (!cache.empty() && access(cache.c_str(), R_OK) == 0) {
    if (readCache(utts, nInput, cache, table)) {
      Sfree(table);
      return;
    }
    fprintf(stderr, "nettrain: %s does not match the corpus; making the features again\n",
            cache.c_str());
  }
  std::vector<std::string> raws;
  for (const CorpusUtt& u : utts) raws.push_back(corpusDir + "/raw/" + u.id + ".raw");
  const std::vector<std::vector<unsigned char>> coded = codedFeaturesOfAll(raws, nInput, jobs);
  for (size_t k = 0; k < utts.size(); k++) {
    CorpusUtt& u = utts[k];
    u.feats.clear();
    long got = 0;
    if (!coded[k].empty()) {
      FILE* in = fmemopen(const_cast<unsigned char*>(coded[k].data()), coded[k].size(), "rb");
      if (!in) Sperror("fmemopen");
      got = decodeFrames(in, raws[k].c_str(), nInput, table, false, &u.feats);
      fclose(in);
    }
    if (got != u.frames)
      Spanic("%s: %ld feature frames, but utts.tsv says %d\n", raws[k].c_str(), got, u.frames);
  }
  Sfree(table);
  if (cache.empty()) return;
  // Written under a temporary name and renamed by Sfclose when complete.
  FILE* keep = Sfopen(cache.c_str(), "wb");
  for (const std::vector<unsigned char>& c : coded)
    if (!c.empty()) Sfwrite(c.data(), 1, static_cast<int>(c.size()), keep);
  Sfclose(keep);
}

}  // namespace

std::vector<CorpusUtt> readCorpus(const std::string& corpusDir, const std::string& set,
                                  const std::vector<PhiRecord>& phones, int nInput, int maxUtts,
                                  const std::string& cacheFile, int jobs, bool reverse) {
  const std::string tableName = corpusDir + "/utts.tsv";
  FILE* in = fopen(tableName.c_str(), "r");
  if (!in) Sperror("cannot read %s", tableName.c_str());
  int n = 0;
  UttRecord* table = SfreadUtts(in, tableName.c_str(), &n);
  fclose(in);
  std::vector<CorpusUtt> utts;
  for (int i = 0; i < n; i++) {
    if (set != table[i].set) continue;
    if (maxUtts > 0 && static_cast<int>(utts.size()) >= maxUtts) break;
    const std::string raw = corpusDir + "/raw/" + table[i].id + ".raw";
    if (access(raw.c_str(), R_OK) != 0) Sperror("cannot read %s", raw.c_str());
    CorpusUtt u;
    u.id = table[i].id;
    u.set = table[i].set;
    u.voice = table[i].voice;
    u.frames = table[i].frames;
    utts.push_back(std::move(u));
  }
  Sfree(table);
  for (CorpusUtt& u : utts)
    u.targets = readLabels(corpusDir + "/lab/" + u.id + ".lab", phones, u.frames);
  if (!utts.empty()) computeFeatures(utts, corpusDir, nInput, cacheFile, jobs);
  if (reverse)
    for (CorpusUtt& u : utts) {
      std::reverse(u.targets.begin(), u.targets.end());
      for (int f = 0, g = u.frames - 1; f < g; f++, g--)
        std::swap_ranges(&u.feats[static_cast<size_t>(f) * nInput],
                         &u.feats[static_cast<size_t>(f + 1) * nInput],
                         &u.feats[static_cast<size_t>(g) * nInput]);
    }
  return utts;
}
