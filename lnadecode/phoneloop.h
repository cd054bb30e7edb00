// Phone recognition over LNA frames.
//
// Viterbi search over a loop of phones: every phone is a chain of
// `minFrames` states (the last one repeating), any phone may follow any
// phone's last state at the cost of the insertion penalty (natural log). The
// score of phone p at a frame is ln(posterior p) - priorScale * ln(prior p):
// the network's posteriors divided by the phone priors give scaled
// likelihoods. An utterance shorter than `minFrames` frames gives one phone,
// the best over its frames.
//
// With a phone bigram the move from phone q to phone p also scores
// lmWeight * ln P(p | q) and costs lmPenalty instead of the penalty; the
// first phone scores P(p | <s>), the last P(</s> | p).
//
// The search runs frame by frame. Its memory is two numbers per frame (per
// frame and phone with a bigram) since the last point where every path
// agreed: that part of the best path is handed out as soon as it is
// settled, so that an endless stream runs in bounded memory. A stretch of
// `maxPending` frames on which the paths never agree ends the utterance
// there (the caller is told, to say so).
#ifndef LNADECODE_PHONELOOP_H
#define LNADECODE_PHONELOOP_H

#include <cstdint>
#include <string>
#include <vector>

#include "lnadecode/settings.h"
#include "slib/lna/arpa.h"

struct PhoneSegment {
  int phone = 0;    // index in the phone set
  long start = 0;   // first frame, from the start of the utterance
  long frames = 0;  // number of frames
};

struct PhoneLoop {
  int nPhones = 0;
  DecodeSettings settings;
  std::vector<float> logPrior;  // nPhones natural logs of the priors
  // The bigram, weighted (empty: none): lmEnter[q * nPhones + p] for p after
  // q, lmStart[p] after <s>, lmEnd[q] for </s> after q.
  std::vector<float> lmEnter, lmStart, lmEnd;
  long maxPending = 1L << 16;  // frames kept at most before the paths agree
};

// Fills loop.lmEnter, lmStart and lmEnd from `model` with the loop's
// lmWeight (natural logs). Every phone must be a word of the model (or the
// model has "<unk>"); `modelName` names it in the message otherwise.
void setPhoneBigram(PhoneLoop& loop, const SarpaModel* model,
                    const std::vector<std::string>& phones, const char* modelName);

class PhoneSearch {
 public:
  explicit PhoneSearch(const PhoneLoop& loop);
  // Adds one frame of nPhones natural log posteriors to the utterance. Puts
  // the segments of the best path that became settled into `settled` (in
  // order, after the ones handed out before) and returns true; false when
  // the frame could not be taken because maxPending frames are unsettled:
  // the caller ends the utterance with finish() and passes the frame again.
  bool step(const float* logPost, std::vector<PhoneSegment>& settled);
  // Ends the utterance: the rest of the best path (nothing for an utterance
  // without frames). The next step() starts a new utterance.
  void finish(std::vector<PhoneSegment>& rest);
  long frames() const { return base_ + t_; }
  // The score of the best path of the utterance finish() ended last: the
  // sum over its frames of the phones' scores, with the penalties and the
  // weighted language model's scores (0 before any finish()).
  double pathScore() const { return pathScore_; }

 private:
  float emit(const float* logPost, int p) const;
  void settle(std::vector<PhoneSegment>& out);
  // Appends to `back`, newest first, the segments that end at relative frame
  // `at`, where `phone` was entered, back to frame 0.
  void traceBack(long at, int phone, std::vector<PhoneSegment>& back) const;

  const PhoneLoop& loop_;
  int n_, d_;
  bool bigram_;
  long base_ = 0;         // frames of the utterance before relative frame 0
  long t_ = 0;            // frames in the search since base_
  double shift_ = 0;      // taken off every score since the utterance started
  double pathScore_ = 0;  // of the last utterance finished
  std::vector<float> score_, next_;
  std::vector<int32_t> start_, nextStart_;  // relative start frame of each state's phone
  std::vector<int16_t> entryPhone_;         // per frame (and phone): the phone left
  std::vector<int32_t> entryStart_;         // and the frame where it started
  std::vector<float> exitScore_;
  std::vector<float> enter_;        // with a bigram: best entry score of each phone
  std::vector<int32_t> from_;       // and the phone it comes from
  std::vector<float> firstFrames_;  // the first minFrames - 1 frames, for short utterances
  std::vector<int64_t> nodes_;      // work list of the settling check
  std::vector<PhoneSegment> back_;  // segments found from the end backwards
};

// The best phone sequence of a whole utterance: `frames` frames of nPhones
// log posteriors (row-major).
std::vector<PhoneSegment> decodePhones(const PhoneLoop& loop, const float* logPost, int frames);

#endif
