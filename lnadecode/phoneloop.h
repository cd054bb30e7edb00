// Phone recognition over LNA frames and its scoring.
//
// Viterbi search over a loop of phones: every phone is a chain of `minFrames`
// states (the last one repeating), any phone may follow any phone's last
// state at the cost of `insertionPenalty` (natural log). The score of phone p
// at a frame is ln(posterior p) - priorScale * ln(prior p): the network's
// posteriors divided by the phone priors give scaled likelihoods.
// An utterance shorter than `minFrames` frames gives one phone, the best
// over its frames.
//
// Scoring: the Levenshtein alignment of a recognised phone string against a
// reference (substitutions, deletions, insertions, each costing 1; among
// alignments of least cost the one with most substitutions), and the frame
// accuracy of per-frame phone decisions against per-frame labels.
#ifndef LNADECODE_PHONELOOP_H
#define LNADECODE_PHONELOOP_H

#include <cstdint>
#include <string>
#include <vector>

struct PhoneSegment {
  int phone = 0;   // index in the phone set
  int start = 0;   // first frame
  int frames = 0;  // number of frames
};

struct PhoneLoop {
  int nPhones = 0;
  int minFrames = 3;              // frames each phone lasts at least
  float insertionPenalty = 0.0f;  // added (as a log) at every phone change
  float priorScale = 1.0f;        // exponent of the priors
  std::vector<float> logPrior;    // nPhones natural logs of the priors
};

// The best phone sequence for `frames` frames of nPhones log posteriors
// (row-major). Work arrays live in `scratch` and grow with the longest
// utterance seen.
struct ViterbiScratch {
  std::vector<float> score, next;
  std::vector<int16_t> entryFrom;  // frames: phone whose last state was left
  std::vector<uint8_t> stayed;     // frames x nPhones: 1 when a last state repeated
};
std::vector<PhoneSegment> decodePhones(const PhoneLoop& loop, const float* logPost, int frames,
                                       ViterbiScratch& scratch);

// Log posteriors of one LNA frame: code c stands for ln p = -(c + 0.5) / 24.
void lnaLogPosteriors(const unsigned char* codes, float* logPost, int n);
// The sum of the probabilities of one LNA frame (about 1 for a true frame).
float lnaProbabilitySum(const unsigned char* codes, int n);

struct EditCounts {
  int reference = 0;  // phones in the reference
  int substitutions = 0, deletions = 0, insertions = 0;
  int errors() const { return substitutions + deletions + insertions; }
};
EditCounts alignPhones(const std::vector<std::string>& reference,
                       const std::vector<std::string>& recognised);
// Splits a phone string at blanks and tabs; with `dropSilence`, leaves out
// every "sil".
std::vector<std::string> splitPhones(const std::string& line, bool dropSilence);

#endif
