// Back-off n-gram language models in the ARPA text format.
//
//   \data\          (the counts follow)
//   ngram 1=3
//   ngram 2=2
//
//   \1-grams:
//   -0.30103 a -0.2
//   -0.47712 b
//   -99 <s> -0.1
//
//   \2-grams:
//   -0.1 <s> a
//   -0.2 a b
//
//   \end\           (nothing is read after it)
//
// Lines before "\data\" are ignored. Each n-gram line holds a base-10 log
// probability, the n words and, below the highest order, an optional base-10
// back-off weight (0 when absent). The words of an n-gram of order 2 and
// higher must all be unigrams of the model. Sentence ends are the words "<s>"
// and "</s>"; "<unk>", when present, stands for every word not in the model.
//
// The probability of word w after the history h1..hk (k < order):
//   log P(w | h1..hk) = log p(h1..hk w)                      when listed,
//                     = bo(h1..hk) + log P(w | h2..hk)       otherwise,
// with bo = 0 for a history that is not listed, down to the unigram; a word
// that is not in the model (and no "<unk>") has probability 0: -infinity.
//
// Ownership: SreadArpa returns a model freed with SfreeArpa. Failures end the
// process: a file that cannot be opened is a system error; a malformed file
// a panic naming the file and line and what was expected.
#ifndef SLIB_LNA_ARPA_H
#define SLIB_LNA_ARPA_H
#include "slib/core/core.h"

#define SARPA_MAX_ORDER 6

typedef struct SarpaModel {
  int order;                        // highest n-gram order, 1 to SARPA_MAX_ORDER
  int count[SARPA_MAX_ORDER];       // n-grams of order i + 1
  int* words[SARPA_MAX_ORDER];      // count[i] x (i + 1) word indices, sorted
  float* logProb[SARPA_MAX_ORDER];  // base-10 log probabilities
  float* backoff[SARPA_MAX_ORDER];  // base-10 back-off weights (0 when absent)
  char** vocabulary;                // count[0] words; word k is unigram k
  int unknown;                      // index of "<unk>", or -1
} SarpaModel;

// Reads the file `name` (".gz" names decompressed by Sfopen).
SarpaModel* SreadArpa(const char* name);
// Reads a model from `stream`; `name` names it in messages.
SarpaModel* SfreadArpa(FILE* stream, const char* name);
// Writes `model` in the format above, n-grams in their stored order, numbers
// with 6 decimals.
void SfwriteArpa(FILE* stream, const SarpaModel* model);
void SfreeArpa(SarpaModel* model);

// Index of `word` in the vocabulary, or -1.
int SarpaWord(const SarpaModel* model, const char* word);
// Base-10 log P(words[n-1] | words[0..n-2]) with back-off as above. Only the
// last order - 1 words of the history count. A word index below 0 stands for
// a word not in the model (read as "<unk>" when the model has it).
double SarpaLogProb(const SarpaModel* model, const int* words, int n);

// A model made from arrays the caller fills: n-grams of order i + 1 are
// given as count[i] rows of i + 1 word indices with their numbers, in any
// order (they are sorted); vocabulary[k] is the word of unigram k. A
// duplicate n-gram or a word index out of range panics.
SarpaModel* SmakeArpa(int order, const int* count, const int* const* words,
                      const float* const* logProb, const float* const* backoff,
                      const char* const* vocabulary);

#endif
