// A labelled corpus read for training: the utterance table, the features of
// every utterance exactly as netrun sees them, and one phone per frame.
//
// Corpus folder: utts.tsv (the utterance table of slib/lna/modelfiles.h; set
// is train, valid, test-seen or test-heldout), raw/ID.raw (16 kHz 16-bit
// samples, high byte first, no header) and lab/ID.lab (a label file covering
// exactly the utterance's frames).
//
// Features: features.h, computed in this process. Every inconsistency ends
// the process with a message naming the file: an unreadable table or file, a
// malformed line, an unknown phone, labels that do not cover the feature
// frames, a frame count that differs from the table.
#ifndef NETTRAIN_CORPUS_H
#define NETTRAIN_CORPUS_H

#include <cstdint>
#include <string>
#include <vector>

#include "slib/slib.h"

// Phone indices of the targets are 16-bit: a larger phone set is refused.
constexpr int kMaxPhones = 32767;

struct CorpusUtt {
  std::string id, set, voice;
  int frames = 0;
  std::vector<float> feats;      // frames x nInput, decoded features
  std::vector<int16_t> targets;  // frames phone indices
};

// Reads the utterances of `corpusDir` whose set is `set`, at most `maxUtts`
// of them when maxUtts > 0. With a `cacheFile`, the byte-coded features are
// kept there and taken from there by the next call (when they still match
// the table's frame counts). The features are computed by `jobs` threads.
// With `reverse`, every utterance's frames (features and targets) are put in
// the opposite order, last frame first: the training of a network that reads
// utterances backwards in time (the cache keeps the forward order).
std::vector<CorpusUtt> readCorpus(const std::string& corpusDir, const std::string& set,
                                  const std::vector<PhiRecord>& phones, int nInput, int maxUtts,
                                  const std::string& cacheFile = "", int jobs = 2,
                                  bool reverse = false);

// Reads one label file into per-frame phone indices; its frames must number
// `frames`, the utterance's feature frames.
std::vector<int16_t> readLabels(const std::string& labFile, const std::vector<PhiRecord>& phones,
                                int frames);

#endif
