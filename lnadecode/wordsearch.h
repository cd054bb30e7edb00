// Word recognition over LNA frames.
//
// Token passing over a network of phones (wordnet.h's PhoneNet): for every
// state of a word network a tree of the pronunciations of the words that
// leave it. Every phone is a chain of `minFrames` states (the last one
// repeating), scoring ln(posterior p) - priorScale * ln(prior p) at a frame,
// as the phone decoder does. A token leaving the last phone of a word ends
// the word: it scores the word's penalty and, with a language model,
// lmWeight * ln P(word | the two words before); the best word end of a frame
// into each word-network state enters the roots of that state's tree (the
// tree is shared by all histories, so the words in the tree at a frame
// continue the history that was best when they started). With a language
// model every node carries the best weighted unigram score of the words
// below it (unigram smearing): a token entering a node gains the difference
// to its parent's, and a word end takes the node's off before its own
// score, so that pruning compares words by their likely language model
// score before their ends. Pauses are words of their own (the phone "sil",
// no language model score, the pause penalty) that keep the history.
//
// Pruning, at every frame: states more than `beam` below the best are
// dropped, then the best `maxActive` are kept; a word end more than
// `wordBeam` below the best state is not taken.
//
// Live: every few frames the words on which every surviving path agrees are
// handed out (the latest word end that every token descends from, and the
// words before it); word ends before it are forgotten, so an endless stream
// runs in bounded memory. A stretch of `maxPending` frames without such an
// agreement keeps only the tokens that descend from the best token's latest
// word end (or, when it has none, makes step() refuse the frame: the caller
// ends the utterance and passes the frame again). With a bound on the delay
// (WordDecodeSettings::maxDelay, seconds), a word on the best token's path
// that ended that long ago and is not handed out yet is handed out at once:
// only the tokens that descend from its end are kept (the oldest such word
// of the path), so a word never waits longer for a later frame to decide
// between paths, at the price of the paths dropped. finish() ends the
// utterance at the best word end into a final state (with the language
// model's P(</s> | history)), or at the best token when no word ended
// there.
//
// Confidence of a word: exp of the mean per frame of its path's score
// minus the best score of all tokens over the word's frames (1 when the
// word's path was the best at every frame, smaller the more it trailed).
#ifndef LNADECODE_WORDSEARCH_H
#define LNADECODE_WORDSEARCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "lnadecode/settings.h"
#include "lnadecode/wordnet.h"
#include "lnadecode/wordsettings.h"
#include "slib/lna/arpa.h"

struct WordSegment {
  int label = 0;         // label of the network
  long start = 0;        // first frame, from the start of the utterance
  long frames = 0;       // number of frames
  float confidence = 0;  // 0 to 1
};

// The network of a language model: every word of the dictionary that the
// model knows (pronunciations from the dictionary), pauses, and the
// lookahead. Words of the dictionary the model does not know are left out
// (their number goes to `leftOut` when given); the model stays owned by the
// caller and must outlive the search.
PhoneNet phoneNetOfLanguageModel(const Lexicon& lex, const SarpaModel* lm, float lmWeight,
                                 int silPhone, float wordPenalty, float silPenalty,
                                 int* leftOut = nullptr);

// Every word of the dictionary with no language model (all equally likely).
PhoneNet phoneNetOfLexicon(const Lexicon& lex, int silPhone, float wordPenalty, float silPenalty);

struct WordLoop {
  int nPhones = 0;
  DecodeSettings settings;   // minFrames and priorScale
  WordDecodeSettings words;  // beams, weights, penalties
  std::vector<float> logPrior;
  const PhoneNet* net = nullptr;
  const SarpaModel* lm = nullptr;  // with a network of phoneNetOfLanguageModel
  long maxPending = 2000;          // frames kept at most before the paths agree
};

class WordSearch {
 public:
  explicit WordSearch(const WordLoop& loop);
  // Adds one frame of nPhones natural log posteriors. Puts the words that
  // became settled into `settled` (after the ones handed out before) and
  // returns true; false when the frame could not be taken (see above).
  bool step(const float* logPost, std::vector<WordSegment>& settled);
  // Ends the utterance: the rest of the best path. The next step() starts a
  // new utterance.
  void finish(std::vector<WordSegment>& rest);
  long frames() const { return t_; }
  // States alive after the last frame, and word ends remembered (for
  // measurements and tests of the memory bound).
  int activeStates() const { return activeStates_; }
  size_t wordEnds() const { return bp_.size(); }

 private:
  struct Back {
    int label;
    int prev;      // index of the word end before, -1 at the start
    long end;      // frame after the word's last frame
    float score;   // path score at the end, relative to the best of its frame
    int lm1, lm2;  // the last two words for the language model (-1: none)
  };
  float lmScore(int label, int bp);
  void wordEnds(bool last);
  void settle(std::vector<WordSegment>& out, bool force);
  void keepDescendants(int bp);
  void bound(int bestBp, std::vector<WordSegment>& out);
  void emit(int from, std::vector<WordSegment>& out);
  void compact();
  void enter(int node, float score, int bp);
  bool alive(int node) const;

  const WordLoop& loop_;
  const PhoneNet& net_;
  int d_;
  long maxDelay_ = 0;  // frames a word may wait to be handed out, 0: no bound
  long t_ = 0;
  std::vector<float> score_;    // nodes x d
  std::vector<int32_t> bp_of_;  // nodes x d
  std::vector<float> entry_;
  std::vector<int32_t> entryBp_;
  std::vector<int32_t> active_, next_;
  std::vector<long> listed_;
  std::vector<float> emit_, scratch_;
  std::vector<float> bestEnd_;
  std::vector<int32_t> bestEndBack_, bestEndLabel_, bestEndFrom_;
  std::vector<int32_t> targets_;
  std::vector<Back> bp_;
  int settledBp_ = -1;  // the word end last handed out
  size_t liveAfterCompact_ = 0;
  int activeStates_ = 0;
  int bos_ = -1, eos_ = -1;
  std::vector<int32_t> mark_;
  // Language model scores cached by (word, history).
  struct CacheEntry {
    int32_t w = -2, h1 = 0, h2 = 0;
    float score = 0;
  };
  std::vector<CacheEntry> cache_;
};

// The best words of a whole utterance of `frames` frames (row-major).
std::vector<WordSegment> decodeWords(const WordLoop& loop, const float* logPost, int frames);

#endif
