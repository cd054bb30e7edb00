// Forced alignment of a known word sequence to a phone network's output.
//
// An utterance's words each have one or more pronunciations (phone index
// strings). The search network is a chain of phone nodes: an optional sil
// before the first word, between every two words and after the last; each
// word's pronunciations side by side. Every phone lasts at least `minFrames`
// frames (its last state repeats). The score of phone p at frame t is
// logPost[t][p] - priorScale * logPrior[p] (posteriors divided by the priors:
// scaled likelihoods); moving between states costs nothing. Viterbi gives the
// best path, hence one phone per frame.
//
// Memory: one int32 back pointer per frame and state (states = sum of the
// nodes' minFrames), allocated per call.
#ifndef TARNO_TOOLS_ALIGN_H
#define TARNO_TOOLS_ALIGN_H

#include <string>
#include <vector>

namespace align {

using Pron = std::vector<int>;  // phone indices

struct Word {
  std::string text;
  std::vector<Pron> prons;  // at least one, none empty
};

struct Settings {
  int minFrames = 2;        // frames each phone lasts at least
  float priorScale = 1.0f;  // exponent of the priors
  int silence = -1;         // phone index of sil
};

struct Segment {
  int phone = 0, start = 0, frames = 0;
  int word = -1;  // index of the word it belongs to, -1 for sil between words
};

struct Result {
  bool ok = false;                // false: the frames cannot hold the phones
  std::vector<int> framePhone;    // phone of every frame
  std::vector<Segment> segments;  // the path's phones (consecutive equal phones kept apart)
  std::vector<int> chosen;        // pronunciation chosen for each word
  double pathScore = 0;           // sum of the frames' scaled log likelihoods
  double meanLogPost = 0;         // mean natural log posterior of the aligned phones
  double squeezed = 0;            // share of non-sil phones at exactly minFrames
};

// Aligns `frames` frames of nPhones natural log posteriors (row-major) to
// `words`. logPrior holds nPhones natural logs. An empty word list aligns the
// whole utterance to sil.
Result alignWords(const Settings& st, const std::vector<Word>& words, const float* logPost,
                  int frames, int nPhones, const std::vector<float>& logPrior);

// Reads a pronunciation file: one line per word, "word<TAB>ph ph | ph ph ...";
// empty lines and lines starting with '#' are skipped. An unknown phone, an
// empty pronunciation or a line without a TAB ends the process naming the
// file and line.
std::vector<Word> readPronFile(const std::string& path, const std::vector<std::string>& phones);

// The words of a phone string ("ph ph sil ph ..."): the stretches between
// "sil" become one word each, with that single pronunciation. An unknown
// phone ends the process naming `what`.
std::vector<Word> wordsOfPhoneString(const std::string& line,
                                     const std::vector<std::string>& phones,
                                     const std::string& what);

// Robust outlier test for the per-frame scores of a set: true for scores
// below median - k * 1.4826 * MAD (the median absolute deviation scaled to a
// standard deviation for normal data). Empty input gives an empty result.
std::vector<bool> farBelow(const std::vector<double>& scores, double k);

}  // namespace align

#endif
