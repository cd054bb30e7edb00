// A labelled corpus read for training: the utterance table, the features of
// every utterance exactly as netrun sees them, and one phone per frame.
//
// Corpus folder: utts.tsv (a header line, then TAB-separated
// "id set voice sentence frames text"; set is train, valid, test-seen or
// test-heldout), raw/ID.raw (16 kHz 16-bit samples, high byte first, no
// header) and lab/ID.lab (label lines "start end phone" in frame indices,
// end exclusive, contiguous from 0 to the utterance's frame count).
//
// Features: featplp (default options, file mode) on raw/ID.raw, coded by
// featnorm (per utterance), each byte decoded through SmkIerfTab: the same
// values netrun feeds its network. The two programs are taken from `binDir`.
//
// Every inconsistency ends the process with a message naming the file:
// unreadable table or file, a malformed line, an unknown phone, labels that
// do not cover the feature frames, a frame count that differs from the table.
#ifndef NETTRAIN_CORPUS_H
#define NETTRAIN_CORPUS_H

#include <cstdint>
#include <string>
#include <vector>

#include "lnadecode/phonefiles.h"

struct CorpusUtt {
  std::string id, set, voice;
  int frames = 0;
  std::vector<float> feats;      // frames x nInput, decoded features
  std::vector<int16_t> targets;  // frames phone indices
};

// Reads the utterances of `corpusDir` whose set is in `sets` (all when
// empty), at most `maxUtts` of them per set when maxUtts > 0. With a
// `cacheFile`, the byte-coded features are kept there and taken from there
// by the next call (when they still match the table's frame counts). The
// programs run as `jobs` processes side by side.
std::vector<CorpusUtt> readCorpus(const std::string& corpusDir,
                                  const std::vector<std::string>& sets,
                                  const std::vector<std::string>& phones, int nInput,
                                  const std::string& binDir, int maxUtts,
                                  const std::string& cacheFile = "", int jobs = 2);

// Reads one label file (readFrameLabels) into per-frame phone indices; its
// frames must number `frames`, the utterance's feature frames.
std::vector<int16_t> readLabels(const std::string& labFile, const std::vector<std::string>& phones,
                                int frames);

// The folder holding the running program (for finding featplp and friends).
std::string programDir();

#endif
