#include "nettrain/corpus.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "nettrain/features.h"
#include "slib/lna/modelfiles.h"

std::vector<int16_t> readLabels(const std::string& labFile, const std::vector<PhiRecord>& phones,
                                int frames) {
  if (phones.size() > static_cast<size_t>(kMaxPhones))
    Spanic("%zu phones: at most %d phones can be trained\n", phones.size(), kMaxPhones);
  FILE* f = fopen(labFile.c_str(), "r");
  if (!f) Sperror("cannot read label file %s", labFile.c_str());
  int n = 0;
  int* labels =
      SfreadFrameLabels(f, labFile.c_str(), phones.data(), static_cast<int>(phones.size()), &n);
  fclose(f);
  if (n != frames)
    Spanic("%s: labels cover %d frames but the features have %d\n", labFile.c_str(), n, frames);
  std::vector<int16_t> out(labels, labels + n);
  Sfree(labels);
  return out;
}

namespace {

// Splits byte-coded frames at the end-of-utterance flags into the decoded
// features of each utterance. Returns false when the frames do not hold
// exactly the utterances of the table with their frame counts (a cache made
// from another corpus).
bool splitCache(std::vector<CorpusUtt>& utts, int nInput, const std::vector<unsigned char>& bytes,
                const float* table) {
  const size_t frameBytes = static_cast<size_t>(codedBytesPerFrame(nInput));
  if (bytes.size() % frameBytes != 0) return false;
  size_t which = 0, first = 0;
  for (size_t at = 0; at < bytes.size(); at += frameBytes) {
    if (!(bytes[at] & SLNA_END_OF_UTTERANCE)) continue;
    const size_t frames = (at - first) / frameBytes + 1;
    if (which >= utts.size() || frames != static_cast<size_t>(utts[which].frames)) return false;
    std::vector<float>& feats = utts[which++].feats;
    feats.clear();
    for (size_t p = first; p <= at; p += frameBytes)
      for (int i = 0; i < nInput; i++) feats.push_back(table[bytes[p + 1 + i]]);
    first = at + frameBytes;
  }
  return which == utts.size() && first == bytes.size();
}

std::vector<unsigned char> readWhole(const std::string& name) {
  std::vector<unsigned char> bytes;
  FILE* f = fopen(name.c_str(), "rb");
  if (!f) return bytes;
  unsigned char block[65536];
  size_t got;
  while ((got = fread(block, 1, sizeof block, f)) > 0)
    bytes.insert(bytes.end(), block, block + got);
  fclose(f);
  return bytes;
}

// The features of every utterance: from the cache when it matches the
// table, else computed and then written to the cache.
void computeFeatures(std::vector<CorpusUtt>& utts, const std::string& corpusDir, int nInput,
                     const std::string& cache, int jobs) {
  float* table = SmkIerfTab();
  if (!cache.empty() && access(cache.c_str(), R_OK) == 0) {
    if (splitCache(utts, nInput, readWhole(cache), table)) {
      Sfree(table);
      return;
    }
    fprintf(stderr, "nettrain: %s does not match the corpus; making the features again\n",
            cache.c_str());
  }
  std::vector<std::string> raws;
  for (const CorpusUtt& u : utts) raws.push_back(corpusDir + "/raw/" + u.id + ".raw");
  const std::vector<std::vector<unsigned char>> coded = codedFeaturesOfAll(raws, nInput, jobs);
  const size_t frameBytes = static_cast<size_t>(codedBytesPerFrame(nInput));
  for (size_t k = 0; k < utts.size(); k++) {
    CorpusUtt& u = utts[k];
    const size_t got = coded[k].size() / frameBytes;
    if (got != static_cast<size_t>(u.frames))
      Spanic("%s: %zu feature frames, but utts.tsv says %d\n", raws[k].c_str(), got, u.frames);
    u.feats.resize(got * static_cast<size_t>(nInput));
    for (size_t j = 0; j < got; j++)
      for (int i = 0; i < nInput; i++)
        u.feats[j * nInput + i] = table[coded[k][j * frameBytes + 1 + i]];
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
                                  const std::string& cacheFile, int jobs) {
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
  return utts;
}
