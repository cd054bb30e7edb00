// Sentence cleaning, phone map, frame labels and noises of the corpus maker.
// See corpus.h for the contract of each function.
#include "corpus.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "slib/lna/modelfiles.h"
#include "slib/slib.h"

namespace corpus {

// The array position is the phone index used by frame labels and the phone map; sil is the last
// entry, at 39.
const char* const kPhones[40] = {"aa", "ae", "ah", "ao", "aw", "ay", "b",  "ch", "d",  "dh",
                                 "eh", "er", "ey", "f",  "g",  "hh", "ih", "iy", "jh", "k",
                                 "l",  "m",  "n",  "ng", "ow", "oy", "p",  "r",  "s",  "sh",
                                 "t",  "th", "uh", "uw", "v",  "w",  "y",  "z",  "zh", "sil"};

// A linear scan; any other name, including the phone map's "=", gives -1.
int phoneIndex(const std::string& name) {
  for (int i = 0; i < 40; i++)
    if (name == kPhones[i]) return i;
  return -1;
}

// ---------------------------------------------------------------- text

std::string cleanSentence(const std::string& text, int minWords, int maxWords) {
  // Characters that only separate words; anything else that is not a letter
  // or an apostrophe inside a word makes the sentence unfit.
  static const char* kSeparators = " \t\n\r,:;\"-()!?.";
  std::vector<std::string> words;
  std::string word;
  // Apostrophes are trimmed at both ends, so "'tis'" becomes "tis", while "don't" keeps its inner
  // apostrophe.
  auto endWord = [&]() {
    // Apostrophes at the edges are quotation marks.
    while (!word.empty() && word.front() == '\'') word.erase(word.begin());
    while (!word.empty() && word.back() == '\'') word.pop_back();
    if (!word.empty()) words.push_back(word);
    word.clear();
  };
  // Letters are lowercased and apostrophes kept. A separator ends the word. Any other byte, such
  // as a digit or '&', rejects the whole sentence.
  for (unsigned char ch : text) {
    if (std::isalpha(ch)) {
      word += static_cast<char>(std::tolower(ch));
    } else if (ch == '\'') {
      word += '\'';
    } else if (std::strchr(kSeparators, ch) && ch != 0) {
      endWord();
    } else {
      return "";
    }
  }
  endWord();
  if (static_cast<int>(words.size()) < minWords || static_cast<int>(words.size()) > maxWords)
    return "";
  std::string out;
  for (const std::string& w : words) {
    // Every word needs a letter from "aeiouy" and no doubled apostrophe, and it must be at most 16
    // letters long: "hmm" rejects the whole sentence.
    if (w.find_first_of("aeiouy") == std::string::npos) return "";
    if (w.find("''") != std::string::npos) return "";
    if (w.size() > 16) return "";
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::vector<std::string> sentencesOf(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (size_t i = 0; i < text.size(); i++) {
    char ch = text[i];
    current += ch;
    // A mark ends a sentence only before whitespace, a double quote or the end of the text. "Mr.
    // Smith" is split into two pieces, while "a.b" is not split at all.
    bool end = (ch == '.' || ch == '!' || ch == '?' || ch == ';') &&
               (i + 1 == text.size() || std::isspace(static_cast<unsigned char>(text[i + 1])) ||
                text[i + 1] == '"');
    // The final piece is cleaned even without a closing mark. The mark itself stays in `current`
    // and is removed by cleanSentence as a separator.
    if (end || i + 1 == text.size()) {
      std::string s = cleanSentence(current);
      if (!s.empty()) out.push_back(s);
      current.clear();
    }
  }
  return out;
}

static std::string readWhole(FILE* f) {
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

// Fortune entries are separated by lines holding exactly "%". Lines are joined with newlines, so a
// full stop at a line's end is followed by whitespace and still ends the sentence.
std::vector<std::string> sentencesOfFortuneFile(const std::string& path) {
  FILE* f = Sfopen(path.c_str(), "r");
  std::string text = readWhole(f);
  Sfclose(f);
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::string line, entry;
  auto flush = [&]() {
    for (std::string& s : sentencesOf(entry)) out.push_back(std::move(s));
    entry.clear();
  };
  while (std::getline(lines, line)) {
    if (line == "%") {
      flush();
      continue;
    }
    size_t first = line.find_first_not_of(" \t");
    // Attributions ("-- Mark Twain") are names, not sentences.
    if (first != std::string::npos && line.compare(first, 2, "--") == 0) continue;
    entry += line;
    entry += '\n';
  }
  flush();
  return out;
}

std::vector<std::string> sentencesOfDictFile(const std::string& path) {
  // dictzip files are gzip files: read them through gzip.
  std::string command = "gzip -dc < '" + path + "'";
  FILE* f = popen(command.c_str(), "r");
  if (!f) Sperror("popen(\"%s\")", command.c_str());
  std::string text = readWhole(f);
  // A non-zero status from gzip, such as for a file that is not gzip data, ends the process.
  if (pclose(f) != 0) Spanic("cannot read the dictionary %s through gzip\n", path.c_str());
  // Paragraphs are separated by empty lines; headwords stand in capitals
  // before the first full stop and are dropped by the sentence split.
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::string line, paragraph;
  while (std::getline(lines, line)) {
    // A line of only spaces, tabs or CRs ends a paragraph; the last paragraph is flushed after the
    // loop.
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      for (std::string& s : sentencesOf(paragraph)) out.push_back(std::move(s));
      paragraph.clear();
    } else {
      paragraph += line;
      paragraph += '\n';
    }
  }
  for (std::string& s : sentencesOf(paragraph)) out.push_back(std::move(s));
  return out;
}

// ---------------------------------------------------------------- random

uint64_t Rng::next() {
  // SplitMix64: the state advances by a fixed odd constant, and the result is mixed by two
  // multiply-xorshift rounds.
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The top 53 bits times 2^-53 give a value in [0, 1), with every step a representable double.
double Rng::uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

double Rng::uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

// For n > 0 the result lies in 0 .. n-1, because uniform() is below 1.
int Rng::below(int n) { return static_cast<int>(uniform() * n); }

double Rng::gauss() {
  // Box-Muller; the first draw is kept away from 0 for the logarithm.
  double u1 = 1.0 - uniform();
  double u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

uint64_t mixSeed(uint64_t seed, uint64_t a, uint64_t b) {
  // The two inputs are spread by different odd multipliers and xored into the seed; the first draw
  // is discarded, and the second becomes the derived seed.
  Rng r(seed ^ (a * 0x9e3779b97f4a7c15ULL) ^ (b * 0xc2b2ae3d27d4eb4fULL));
  r.next();
  return r.next();
}

SentenceSplit splitSentences(std::vector<std::string> sentences, uint64_t seed, int nTest,
                             int nValid) {
  // Sorting and removing duplicates make the split depend only on the set of sentences and the
  // seed, not on the input order.
  std::sort(sentences.begin(), sentences.end());
  sentences.erase(std::unique(sentences.begin(), sentences.end()), sentences.end());
  // At least one training sentence must remain; the sum is formed in long so that large counts
  // cannot overflow int.
  if (static_cast<long>(sentences.size()) < static_cast<long>(nTest) + nValid + 1)
    Spanic("only %zu distinct sentences: too few for %d test and %d validation sentences\n",
           sentences.size(), nTest, nValid);
  Rng rng(mixSeed(seed, 1));
  shuffle(sentences, rng);
  SentenceSplit split;
  // For example, with 100 distinct sentences, nTest 10 and nValid 5, the test set gets shuffled
  // positions 0..9, validation gets 10..14 and training gets 15..99, which is 85 sentences.
  split.test.assign(sentences.begin(), sentences.begin() + nTest);
  split.valid.assign(sentences.begin() + nTest, sentences.begin() + nTest + nValid);
  split.train.assign(sentences.begin() + nTest + nValid, sentences.end());
  return split;
}

// ---------------------------------------------------------------- phones

namespace {

// The 40 phones as phone-set records, for the library's readers and writers.
std::vector<PhiRecord> phoneSet() {
  std::vector<PhiRecord> set(40);
  // snprintf cuts a name at the record's field size and always terminates it.
  for (int i = 0; i < 40; i++) snprintf(set[i].name, sizeof set[i].name, "%s", kPhones[i]);
  return set;
}

}  // namespace

PhoneMap::PhoneMap(const std::string& path) {
  FILE* in = fopen(path.c_str(), "r");
  if (!in) Spanic("cannot read the phone map %s\n", path.c_str());
  read(in, path);
  fclose(in);
}

PhoneMap::PhoneMap(FILE* stream, const std::string& name) { read(stream, name); }

// Entries with no phones are stored as the marker "=", which map() reads as "extend the previous
// segment". A later entry for the same synthesiser and name replaces an earlier one.
void PhoneMap::read(FILE* stream, const std::string& path) {
  const std::vector<PhiRecord> set = phoneSet();
  int n = 0;
  SphoneMapEntry* entries = SfreadPhoneMap(stream, path.c_str(), set.data(), 40, &n);
  for (int i = 0; i < n; i++) {
    std::vector<std::string> phones;
    for (int k = 0; k < entries[i].nphones; k++) phones.push_back(kPhones[entries[i].phone[k]]);
    if (phones.empty()) phones.push_back("=");
    map_[entries[i].synth][entries[i].name] = phones;
  }
  Sfree(entries);
}

bool PhoneMap::has(const std::string& synth, const std::string& name) const {
  auto s = map_.find(synth);
  return s != map_.end() && s->second.count(name) > 0;
}

// An unknown synthesiser uses an empty table, so its first segment ends the process with the
// not-in-map message.
std::vector<Segment> PhoneMap::map(const std::string& synth, const std::vector<Segment>& segs,
                                   const std::string& what) const {
  static const std::map<std::string, std::vector<std::string>> none;
  const auto found = map_.find(synth);
  const auto& table = found == map_.end() ? none : found->second;
  std::vector<Segment> out;
  for (const Segment& s : segs) {
    auto it = table.find(s.name);
    if (it == table.end())
      Spanic("%s: phone \"%s\" of %s is not in the phone map\n", what.c_str(), s.name.c_str(),
             synth.c_str());
    const std::vector<std::string>& phones = it->second;
    if (phones[0] == "=") {
      // An "=" segment at the very start has nothing to extend, so it becomes sil.
      if (out.empty())
        out.push_back({"sil", s.start, s.end});
      else
        out.back().end = s.end;
    } else if (phones.size() == 1) {
      out.push_back({phones[0], s.start, s.end});
    } else {
      // Only the first two phones are emitted, split at the midpoint: 0.10–0.30 s becomes
      // 0.10–0.20 and 0.20–0.30.
      double mid = 0.5 * (s.start + s.end);
      out.push_back({phones[0], s.start, mid});
      out.push_back({phones[1], mid, s.end});
    }
  }
  return out;
}

void giveClosuresToStops(std::vector<Segment>& segs, const std::vector<float>& x, int rate) {
  // Blocks last 2.5 ms, with at least one sample: at a rate of 16000 that is 40 samples. Trailing
  // samples that do not fill a block are ignored.
  const long block = std::max(1L, std::lround(0.0025 * rate));
  const long nBlocks = static_cast<long>(x.size()) / block;
  if (nBlocks == 0) return;
  std::vector<double> rms(static_cast<size_t>(nBlocks));
  for (long b = 0; b < nBlocks; b++) {
    double sum = 0;
    for (long i = b * block; i < (b + 1) * block; i++) sum += static_cast<double>(x[i]) * x[i];
    rms[static_cast<size_t>(b)] = std::sqrt(sum / block);
  }
  std::vector<double> sorted(rms);
  std::sort(sorted.begin(), sorted.end());
  // The threshold is 4% of roughly the 95th-percentile block RMS: with 101 blocks, the sorted
  // index is 95.
  const double quiet = 0.04 * sorted[static_cast<size_t>(0.95 * (nBlocks - 1))];
  static const char* kStops[] = {"b", "d", "g", "k", "p", "t", "ch", "jh"};
  for (size_t i = 1; i < segs.size(); i++) {
    bool stop = false;
    for (const char* s : kStops) stop = stop || segs[i].name == s;
    if (!stop) continue;
    Segment& before = segs[i - 1];
    // After sil, a stop may reach back at most 60 ms, but never before the sil's start. After
    // another phone it may reach back 150 ms, but that phone keeps at least 20 ms.
    const double limit = before.name == "sil"
                             ? std::max(before.start, segs[i].start - 0.060)
                             : std::max(before.start + 0.020, segs[i].start - 0.150);
    // Walk back block by block from the block that ends at the stop's start.
    long b = std::lround(segs[i].start * rate) / block;
    double start = segs[i].start;
    // b <= nBlocks keeps the rms index in range when a stop starts beyond the analysed samples.
    while (b > 0 && b <= nBlocks && rms[static_cast<size_t>(b - 1)] < quiet) {
      const double t = static_cast<double>((b - 1) * block) / rate;
      if (t < limit) break;
      start = t;
      b--;
    }
    // The boundary moves only when it went back and still lies after the previous segment's start,
    // so that segment keeps a positive length.
    if (start < segs[i].start && start > before.start) {
      before.end = start;
      segs[i].start = start;
    }
  }
}

// Each item is "phone:end" in seconds, and each phone starts where the previous one ended, the
// first at 0. For example, "pau:0.12 hh:0.19" gives pau 0–0.12 and hh 0.12–0.19.
std::vector<Segment> parseFliteSegments(const std::string& text) {
  std::vector<Segment> segs;
  std::istringstream items(text);
  std::string item;
  double start = 0.0;
  while (items >> item) {
    size_t colon = item.rfind(':');
    char* end = nullptr;
    // The last colon splits the item. A missing or leading colon, a non-numeric time, trailing
    // characters, or a time before the previous end all end the process.
    double t = colon == std::string::npos ? 0.0 : std::strtod(item.c_str() + colon + 1, &end);
    if (colon == std::string::npos || colon == 0 || end == item.c_str() + colon + 1 || *end ||
        t < start)
      Spanic("flite segment \"%s\" is not \"phone:end-time\" after %.3f s\n", item.c_str(), start);
    segs.push_back({item.substr(0, colon), start, t});
    start = t;
  }
  return segs;
}

// Segments are clipped to the audio length and overlaps are cut by raising starts; gaps and the
// tail become sil, and adjacent sils merge. For example, with 1.0 s of audio, a 0.1–0.4 and b
// 0.3–0.6 give sil 0–0.1, a 0.1–0.4, b 0.4–0.6 and sil 0.6–1.0.
std::vector<Segment> fitSegments(std::vector<Segment> segs, long nSamples) {
  const double total = static_cast<double>(nSamples) / kSampleRate;
  std::vector<Segment> out;
  double at = 0.0;
  for (Segment& s : segs) {
    if (s.start >= total) break;
    s.start = std::max(s.start, at);
    s.end = std::min(s.end, total);
    if (s.end <= s.start) continue;
    if (s.start > at) out.push_back({"sil", at, s.start});
    out.push_back(s);
    at = s.end;
  }
  if (at < total) {
    if (!out.empty() && out.back().name == "sil")
      out.back().end = total;
    else
      out.push_back({"sil", at, total});
  }
  std::vector<Segment> merged;
  for (const Segment& s : out) {
    if (!merged.empty() && merged.back().name == "sil" && s.name == "sil")
      merged.back().end = s.end;
    else
      merged.push_back(s);
  }
  return merged;
}

// Only whole frame steps count; a partial step at the end gives no frame.
int frameCount(long nSamples) { return static_cast<int>(nSamples / kFrameStep); }

std::vector<int> frameLabels(const std::vector<Segment>& segs, long nSamples) {
  const int n = frameCount(nSamples);
  // Frames whose centre falls outside every segment stay sil.
  std::vector<int> labels(n, phoneIndex("sil"));
  size_t s = 0;
  for (int j = 0; j < n; j++) {
    // Window j covers samples 256 j - 128 .. 256 j + 383; its centre lies
    // half-way between samples 256 j + 127 and 256 j + 128.
    const long first = static_cast<long>(j) * kFrameStep - (kWindow - kFrameStep) / 2;
    const double t = (static_cast<double>(first) + 0.5 * (kWindow - 1)) / kSampleRate;
    while (s < segs.size() && segs[s].end <= t) s++;
    if (s < segs.size() && segs[s].start <= t) labels[j] = phoneIndex(segs[s].name);
  }
  return labels;
}

std::string labelText(const std::vector<int>& frames) {
  const std::vector<PhiRecord> set = phoneSet();
  char* data = nullptr;
  size_t size = 0;
  // The labels are written into a memory buffer; data and size are read only after fclose, which
  // flushes them.
  FILE* f = open_memstream(&data, &size);
  if (!f) Sperror("open_memstream");
  SfwriteFrameLabels(f, frames.data(), static_cast<int>(frames.size()), set.data(), 40);
  fclose(f);
  std::string out(data, size);
  free(data);
  return out;
}

// Leading sil is dropped, runs of sil collapse to one, and trailing sil is removed: "sil hh sil
// sil ay sil" becomes "hh sil ay".
std::string phoneString(const std::vector<Segment>& segs) {
  std::vector<std::string> phones;
  for (const Segment& s : segs) {
    if (s.name == "sil" && (phones.empty() || phones.back() == "sil")) continue;
    phones.push_back(s.name);
  }
  while (!phones.empty() && phones.back() == "sil") phones.pop_back();
  std::string out;
  for (const std::string& p : phones) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// ---------------------------------------------------------------- noise

std::vector<float> whiteNoise(long n, Rng& rng) {
  std::vector<float> x(n);
  for (float& v : x) v = static_cast<float>(rng.gauss());
  return x;
}

std::vector<float> pinkNoise(long n, Rng& rng) {
  // Paul Kellet's economy filter: white noise through three one-pole
  // sections gives a -3 dB per octave slope within 1 dB over the band.
  std::vector<float> x(n);
  double b0 = 0, b1 = 0, b2 = 0, sum = 0;
  for (long i = 0; i < n; i++) {
    double w = rng.gauss();
    b0 = 0.99765 * b0 + w * 0.0990460;
    b1 = 0.96300 * b1 + w * 0.2965164;
    b2 = 0.57000 * b2 + w * 1.0526913;
    double v = b0 + b1 + b2 + w * 0.1848;
    x[i] = static_cast<float>(v);
    sum += v * v;
  }
  // The output is scaled to unit RMS; zero length or an all-zero signal is left unscaled, which
  // avoids dividing by zero.
  double scale = n > 0 && sum > 0 ? 1.0 / std::sqrt(sum / n) : 1.0;
  for (float& v : x) v = static_cast<float>(v * scale);
  return x;
}

// Returns the mean square over the samples of non-sil segments, clamped to the signal. Without any
// such samples the whole signal is used, and an empty signal gives 0.
double speechPower(const std::vector<float>& x, const std::vector<Segment>& segs) {
  double sum = 0;
  long count = 0;
  for (const Segment& s : segs) {
    if (s.name == "sil") continue;
    long a = std::max(0L, std::lround(s.start * kSampleRate));
    long b = std::min(static_cast<long>(x.size()), std::lround(s.end * kSampleRate));
    for (long i = a; i < b; i++) sum += static_cast<double>(x[i]) * x[i];
    count += std::max(0L, b - a);
  }
  if (count == 0) {
    for (float v : x) sum += static_cast<double>(v) * v;
    count = static_cast<long>(x.size());
  }
  return count ? sum / count : 0.0;
}

void addNoise(std::vector<float>& x, const std::vector<float>& noise, double speechPow,
              double snrDb) {
  double noisePow = 0;
  const size_t n = std::min(x.size(), noise.size());
  for (size_t i = 0; i < n; i++) noisePow += static_cast<double>(noise[i]) * noise[i];
  noisePow = n ? noisePow / n : 0;
  if (noisePow <= 0 || speechPow <= 0) return;
  // The gain makes speechPow / (gain² · noisePow) equal 10^(snrDb/10): with both powers 1 and 10
  // dB, the gain is sqrt(0.1), about 0.316. Only the first min(x, noise) samples get noise.
  const double gain = std::sqrt(speechPow / noisePow / std::pow(10.0, snrDb / 10.0));
  for (size_t i = 0; i < n; i++) x[i] = static_cast<float>(x[i] + gain * noise[i]);
}

std::vector<float> humNoise(long n, int hz, Rng& rng) {
  std::vector<double> phase;
  // One random phase is drawn for each harmonic below 1000 Hz, with amplitude 1/k: 50 Hz gives k =
  // 1..19. The sum is then scaled to unit RMS.
  for (int k = 1; k * hz < 1000; k++) phase.push_back(rng.uniform(0.0, 2.0 * M_PI));
  std::vector<float> x(static_cast<size_t>(std::max(0L, n)));
  double sum = 0;
  for (long i = 0; i < n; i++) {
    double v = 0;
    for (size_t k = 1; k <= phase.size(); k++)
      v += std::sin(2.0 * M_PI * hz * static_cast<double>(k) * i / kSampleRate + phase[k - 1]) /
           static_cast<double>(k);
    x[static_cast<size_t>(i)] = static_cast<float>(v);
    sum += v * v;
  }
  const double scale = n > 0 && sum > 0 ? 1.0 / std::sqrt(sum / n) : 1.0;
  for (float& v : x) v = static_cast<float>(v * scale);
  return x;
}

double clipShare(std::vector<float>& x, double share) {
  if (x.empty()) return 1.0;
  std::vector<float> mag(x.size());
  for (size_t i = 0; i < x.size(); i++) mag[i] = std::fabs(x[i]);
  // The magnitude at quantile 1 - share is scaled to 32767, and louder samples clip. With 10000
  // samples and a share of 0.01, k is 9900, so about 1% of the samples clip.
  const size_t k = std::min(x.size() - 1, static_cast<size_t>((1.0 - share) * x.size()));
  std::nth_element(mag.begin(), mag.begin() + static_cast<long>(k), mag.end());
  // An empty or silent signal is left as it is, with a reported gain of 1.
  if (mag[k] <= 0) return 1.0;
  const double gain = 32767.0 / mag[k];
  for (float& v : x) v = static_cast<float>(std::max(-32767.0, std::min(32767.0, v * gain)));
  return gain;
}

std::vector<int16_t> toSamples(const std::vector<float>& x) {
  double peak = 0;
  for (float v : x) peak = std::max(peak, std::fabs(static_cast<double>(v)));
  // The signal is scaled down only when its peak exceeds 32767; it is never scaled up. Rounding is
  // then clamped to ±32767, so -32768 never occurs.
  const double scale = peak > 32767.0 ? 32767.0 / peak : 1.0;
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); i++) {
    long v = std::lround(x[i] * scale);
    out[i] = static_cast<int16_t>(std::max(-32767L, std::min(32767L, v)));
  }
  return out;
}

namespace {

// Fortune files that hold pictures, program code or other languages.
bool skippedFortuneFile(const std::string& name) {
  static const char* kSkip[] = {"art", "ascii-art", "translate-me", "perl", "linux", "debian"};
  for (const char* s : kSkip)
    if (name == s) return true;
  // Any name containing a dot is skipped as well, which includes "." and "..".
  return name.find('.') != std::string::npos;
}

}  // namespace

std::vector<std::string> corpusSentences(const char* fortunes, const char* devil) {
  std::vector<std::string> all, files;
  if (DIR* d = opendir(fortunes)) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (!skippedFortuneFile(name)) files.push_back(std::string(fortunes) + "/" + name);
    }
    closedir(d);
  }
  // Files are sorted because readdir order is arbitrary, so the sentence order stays the same from
  // run to run.
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    struct stat sb;
    if (stat(f.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) continue;
    for (std::string& s : sentencesOfFortuneFile(f)) all.push_back(std::move(s));
  }
  // A missing fortune folder adds nothing. The dictionary is read only when its path is non-empty
  // and readable, and only an empty total ends the process.
  if (*devil && access(devil, R_OK) == 0)
    for (std::string& s : sentencesOfDictFile(devil)) all.push_back(std::move(s));
  if (all.empty())
    Spanic("no sentences found in %s or %s (install fortunes, fortunes-min and dict-devil)\n",
           fortunes, devil);
  return all;
}

std::string runProgram(const std::vector<std::string>& args, const std::string& what) {
  int out[2];
  if (pipe(out) != 0) Sperror("pipe");
  pid_t pid = fork();
  if (pid < 0) Sperror("fork");
  if (pid == 0) {
    // The child's standard output goes to the pipe, and standard error is inherited. If exec
    // fails, exit code 127 makes the parent report a failure.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    fprintf(stderr, "%s: cannot run %s: %s\n", ScommandName, argv[0], strerror(errno));
    _exit(127);
  }
  // The parent must close its write end, or read would never see end of file.
  close(out[1]);
  std::string text;
  char buf[8192];
  ssize_t n;
  // Reading continues through EINTR and stops at end of file or at any other error.
  while ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Spanic("%s: %s failed (status %d)\n", what.c_str(), args[0].c_str(),
           WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return text;
}

}  // namespace corpus
