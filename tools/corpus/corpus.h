// The pieces of the labelled speech corpus maker that tests call directly:
// sentence cleaning and the seeded split, the phone map, the frame labels in
// featplp's framing, the reference phone string, and the seeded noises.
//
// Timing. featplp's framed reader, with its defaults (a window of 512
// samples every 256 samples at 16 kHz), delivers floor(L / 256) windows for
// L samples, and window j covers samples 256 j - 128 .. 256 j + 383 (its
// first 128 places are zeros before the start). The phone of frame j is the
// phone at the window's centre, half-way between samples 256 j + 127 and
// 256 j + 128, that is at time (256 j + 127.5) / 16000 s with sample i at
// time i / 16000 s. featplp -online reading wavstream's stream of the same
// samples gives the same frames (for utterances of at least 128 samples).
#ifndef TARNO_TOOLS_CORPUS_H
#define TARNO_TOOLS_CORPUS_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "featplp/plp_config.h"

namespace corpus {

// featplp's defaults.
constexpr int kSampleRate = static_cast<int>(PlpConfig().samFreq);
constexpr int kFrameStep = PlpConfig().frame;
constexpr int kWindow = PlpConfig().window;

// The 40 phones, in the order of the phone set (index = output channel).
extern const char* const kPhones[40];
int phoneIndex(const std::string& name);  // -1 when not one of the 40

// ---------------------------------------------------------------- text
// Turns one sentence of running text into plain lower-case words separated
// by single blanks, or returns "" when the sentence is unfit: it holds
// digits or symbols that would be spoken as something other than its words,
// has fewer than `minWords` or more than `maxWords` words, or a word without
// a vowel letter (an abbreviation spelt out letter by letter).
std::string cleanSentence(const std::string& text, int minWords = 4, int maxWords = 18);

// Splits running text (several lines) into sentences at ".", "!", "?" and
// ";" followed by a blank or the end, and cleans each one; unfit ones are
// dropped.
std::vector<std::string> sentencesOf(const std::string& text);

// Reads fortune files (entries separated by lines holding "%", attribution
// lines starting with "--" dropped) and returns their cleaned sentences.
std::vector<std::string> sentencesOfFortuneFile(const std::string& path);

// Reads the dict-devil dictionary (a dictd file, possibly dictzip'd) and
// returns the cleaned sentences of its definitions.
std::vector<std::string> sentencesOfDictFile(const std::string& path);

// Every sentence the corpus's texts give, in a fixed order: the fortune files
// of the folder `fortunes` (sorted by name; those holding pictures, program
// code or other languages left out), then the dict-devil dictionary
// `devil` (skipped when empty or unreadable). mkcorpus draws its utterances
// from these and wordlm estimates its language model on them, so both must
// see the same list. No sentence at all ends the process.
std::vector<std::string> corpusSentences(const char* fortunes, const char* devil);

// Runs a program (args[0], found on the search path) without a shell and
// returns its standard output. A program that cannot start or fails ends the
// process: "WHAT: PROGRAM failed (status N)", `what` naming the utterance or
// line it worked for.
std::string runProgram(const std::vector<std::string>& args, const std::string& what);

// ---------------------------------------------------------------- random
// splitmix64: a small generator whose sequence is the same on every
// platform, so that a seed fixes the corpus.
struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed) {}
  uint64_t next();
  double uniform();                      // [0, 1)
  double uniform(double lo, double hi);  // [lo, hi)
  int below(int n);                      // 0 .. n-1
  double gauss();                        // standard normal
};
uint64_t mixSeed(uint64_t seed, uint64_t a, uint64_t b = 0);

// Shuffles `items` in place (Fisher-Yates with Rng), the same on every platform.
template <class T>
void shuffle(std::vector<T>& items, Rng& rng) {
  for (size_t i = items.size(); i > 1; i--) {
    size_t j = static_cast<size_t>(rng.below(static_cast<int>(i)));
    std::swap(items[i - 1], items[j]);
  }
}

struct SentenceSplit {
  std::vector<std::string> train, valid, test;
};
// Sorts and de-duplicates `sentences`, shuffles them with `seed` and takes
// `nTest` test and `nValid` validation sentences; the rest is training.
SentenceSplit splitSentences(std::vector<std::string> sentences, uint64_t seed, int nTest,
                             int nValid);

// ---------------------------------------------------------------- phones
// A synthesiser's segment: its own phone name (or an already-mapped one)
// and its start and end in seconds.
struct Segment {
  std::string name;
  double start, end;
};

// The map from a synthesiser's phone names to the 40 phones, read from the
// table file tools/corpus/phonemap.tab: lines "synth name phone [phone]";
// blank lines and lines starting with "#" are skipped (the rule of the
// model's text files, slib/lna/modelfiles.h).
// A name mapped to two phones is split into two halves of its duration; a
// name mapped to "=" is no phone of its own: its time goes to the phone
// before it (to sil at the start).
class PhoneMap {
 public:
  // Reads the table; ends the process naming the file and line on a bad line.
  explicit PhoneMap(const std::string& path);
  // Reads the table from an open stream; `name` names it in messages.
  PhoneMap(FILE* stream, const std::string& name);
  bool has(const std::string& synth, const std::string& name) const;
  // Maps segments; an unknown name ends the process naming it and `what`.
  std::vector<Segment> map(const std::string& synth, const std::vector<Segment>& segs,
                           const std::string& what) const;

 private:
  void read(FILE* stream, const std::string& name);
  std::map<std::string, std::map<std::string, std::vector<std::string>>> map_;
};

// Gives each stop its closure. espeak-ng starts an unvoiced stop at its
// release, so the silent closure before it ends up in the phone before.
// For every stop (b d g k p t ch jh) this moves the stop's start back over
// the low-energy stretch just before it in the clean waveform x (at `rate`
// Hz): 2.5 ms blocks quieter than 4% of the loud level (the 95th percentile
// of block RMS), at most 150 ms, and keeping at least 20 ms of the phone
// before (at most 60 ms into a preceding sil). Segments are mapped ones.
void giveClosuresToStops(std::vector<Segment>& segs, const std::vector<float>& x, int rate);

// Parses flite -psdur output ("pau:0.161 hh:0.249 ..."; end times) into
// segments starting at 0. Ends the process on a malformed item.
std::vector<Segment> parseFliteSegments(const std::string& text);

// Fits mapped segments to an utterance of `nSamples` samples: drops what
// lies past the end, stretches the last segment (or adds sil) to the end,
// fills gaps with sil and merges neighbouring sil.
std::vector<Segment> fitSegments(std::vector<Segment> segs, long nSamples);

// Number of frames featplp writes for nSamples samples with its defaults.
int frameCount(long nSamples);

// Phone index of every frame: the phone holding the frame's window centre.
std::vector<int> frameLabels(const std::vector<Segment>& segs, long nSamples);

// The label file: "start end name" per run of equal frames, end exclusive.
std::string labelText(const std::vector<int>& frames);

// Reference phone string: mapped segment names, leading and trailing sil
// removed, runs of sil merged, space-separated.
std::string phoneString(const std::vector<Segment>& segs);

// ---------------------------------------------------------------- noise
// Seeded noises of n samples with unit mean square.
std::vector<float> whiteNoise(long n, Rng& rng);
std::vector<float> pinkNoise(long n, Rng& rng);
// Mean square of x over the samples inside non-sil segments (all samples
// when there is none).
double speechPower(const std::vector<float>& x, const std::vector<Segment>& segs);
// Adds noise (any mean square) to x so that speech power / noise power is
// snrDb decibels.
void addNoise(std::vector<float>& x, const std::vector<float>& noise, double speechPow,
              double snrDb);
// Mains hum of n samples with unit mean square: the fundamental `hz` (50 or
// 60) and its harmonics below 1 kHz, the k-th at 1/k of the fundamental's
// amplitude, each at a seeded phase.
std::vector<float> humNoise(long n, int hz, Rng& rng);
// Overdrives x: scales it so that about `share` of its samples pass 32767 in
// magnitude and clips those to +-32767, as a converter driven too hard does.
// Returns the gain applied (1 when x is silent).
double clipShare(std::vector<float>& x, double share);
// Rounds to 16-bit samples, scaling the whole signal down first when its peak
// would pass 32767. The value -32768 never occurs: in a sample stream it
// marks the end of an utterance.
std::vector<int16_t> toSamples(const std::vector<float>& x);

}  // namespace corpus

#endif
