// The corpus maker's pieces: sentence cleaning and split, the phone map,
// segment fitting, frame labels in featplp's framing, the reference phone
// string, the stop closures and the noises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "corpus.h"
#include "slib/slib.h"
#include "testsupport.h"

using namespace corpus;

namespace {

const std::string kPhoneMap = std::string(TARNO_SOURCE_DIR) + "/tools/corpus/phonemap.tab";

TEST(CorpusText, CleansSentencesToPlainWords) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"The cat, it seems, is \"on\" the MAT!", "the cat it seems is on the mat"},
      {"  Don't panic -- it's only 'a' test.", "don't panic it's only a test"},
      {"Born in 1960 and still here", ""},                               // digits
      {"Mail me at joe@example.org today", ""},                          // symbols
      {"The NSF grant was cut", ""},                                     // a word without a vowel
      {"Too short.", ""},                                                // under four words
      {"la la la la la la la la la la la la la la la la la la la", ""},  // over 18 words
  };
  for (const Case& c : cases) EXPECT_EQ(cleanSentence(c.in), c.out) << c.in;
}

TEST(CorpusText, SplitsRunningTextAtSentenceEnds) {
  std::vector<std::string> s = sentencesOf(
      "Here is the first sentence. And here, the second one?\nWith 3 digits it is dropped. "
      "Mr. Smith stays in one piece;so does this");
  // "Mr." ends a piece too short to keep; ";" without a blank after it ends nothing.
  std::vector<std::string> want = {"here is the first sentence", "and here the second one",
                                   "smith stays in one piece so does this"};
  EXPECT_EQ(s, want);
}

TEST(CorpusText, SplitIsDisjointCompleteAndFixedBySeed) {
  std::vector<std::string> all;
  for (int i = 0; i < 500; i++) all.push_back("sentence number " + std::to_string(i) + " here");
  all.push_back(all[7]);  // a duplicate is kept once
  SentenceSplit a = splitSentences(all, 5, 40, 30), b = splitSentences(all, 5, 40, 30),
                c = splitSentences(all, 6, 40, 30);
  EXPECT_EQ(a.test.size(), 40u);
  EXPECT_EQ(a.valid.size(), 30u);
  EXPECT_EQ(a.train.size(), 430u);
  std::set<std::string> seen;
  for (const auto* part : {&a.train, &a.valid, &a.test})
    for (const std::string& s : *part) EXPECT_TRUE(seen.insert(s).second) << "twice: " << s;
  EXPECT_EQ(seen.size(), 500u);
  EXPECT_EQ(a.test, b.test);
  EXPECT_EQ(a.train, b.train);
  EXPECT_NE(a.test, c.test);
}

TEST(CorpusText, TooFewSentencesIsAnError) {
  EXPECT_EXIT(splitSentences({"a b c d", "e f g h"}, 1, 1, 1), testing::ExitedWithCode(1),
              "only 2 distinct sentences");
}

// The corpus labels in the shipped model's phone set, channel by channel.
TEST(CorpusPhones, PhonesAreTheShippedPhoneSet) {
  int n = 0;
  PhiRecord* set =
      SreadPhi((std::string(TARNO_SOURCE_DIR) + "/models/en40/phones.phi").c_str(), &n);
  ASSERT_EQ(n, 40);
  for (int i = 0; i < n; i++) EXPECT_STREQ(set[i].name, kPhones[i]) << i;
  Sfree(set);
}

// The map read from a stream, with the rule of the model's text files: blank
// and "#" lines skipped, "#" inside a line part of a name.
TEST(CorpusPhones, MapFromAStream) {
  const std::string text = "# map\n\nx #a aa\n  \t\nx b b sil\n";
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  PhoneMap map(f, "m");
  fclose(f);
  EXPECT_TRUE(map.has("x", "#a"));
  std::vector<Segment> segs = map.map("x", {{"#a", 0, 1}, {"b", 1, 3}}, "t");
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[2].name, "sil");
  EXPECT_DOUBLE_EQ(segs[2].start, 2.0);
}

TEST(CorpusPhones, MapCoversFliteAndSplitsTwoPhoneNames) {
  PhoneMap map(kPhoneMap);
  for (const char* p : kPhones) {
    if (std::string(p) == "sil") continue;
    EXPECT_TRUE(map.has("flite", p)) << p;
  }
  std::vector<Segment> segs = map.map(
      "espeak", {{"_:", 0.0, 0.1}, {"aI@", 0.1, 0.3}, {";", 0.3, 0.35}, {"t", 0.35, 0.4}}, "test");
  ASSERT_EQ(segs.size(), 4u);
  EXPECT_EQ(segs[0].name, "sil");
  EXPECT_EQ(segs[1].name, "ay");
  EXPECT_DOUBLE_EQ(segs[1].end, 0.2);
  EXPECT_EQ(segs[2].name, "er");
  EXPECT_DOUBLE_EQ(segs[2].end, 0.35);  // the linking mark went to "er"
  EXPECT_EQ(segs[3].name, "t");
  EXPECT_EXIT(map.map("espeak", {{"Q9", 0, 1}}, "utterance x"), testing::ExitedWithCode(1),
              "utterance x: phone \"Q9\" of espeak is not in the phone map");
}

// festival speaks flite's names plus a few of its own; the syllabic
// consonants become the reduced vowel and the consonant.
TEST(CorpusPhones, MapCoversFestivalNames) {
  PhoneMap map(kPhoneMap);
  for (const char* p : kPhones) {
    if (std::string(p) == "sil") continue;
    EXPECT_TRUE(map.has("festival", p)) << p;
  }
  struct Case {
    const char* name;
    std::vector<std::string> phones;
  } cases[] = {{"pau", {"sil"}},    {"ax", {"ah"}},     {"dx", {"t"}},   {"hv", {"hh"}},
               {"nx", {"n"}},       {"brth", {"sil"}},  {"h#", {"sil"}}, {"el", {"ah", "l"}},
               {"em", {"ah", "m"}}, {"en", {"ah", "n"}}};
  for (const Case& c : cases) {
    std::vector<Segment> segs = map.map("festival", {{c.name, 1.0, 1.2}}, "test");
    ASSERT_EQ(segs.size(), c.phones.size()) << c.name;
    for (size_t i = 0; i < segs.size(); i++) EXPECT_EQ(segs[i].name, c.phones[i]) << c.name;
    EXPECT_DOUBLE_EQ(segs.front().start, 1.0);
    EXPECT_DOUBLE_EQ(segs.back().end, 1.2);
  }
}

TEST(CorpusPhones, BadMapLinesNameFileAndLine) {
  tarno::TempDir dir;
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"flite pau sil\nflite xx\n", ":2: expected"},
      {"espeak a qq\n", ":1: \"qq\" is not one of the 40 phones"},
      {"espeak a ae\nespeak a ah\n", ":2: espeak a is mapped twice"},
      {"espeak a ae ah iy\n", ":1: expected"},
  };
  for (const Case& c : cases) {
    tarno::writeFile(dir.file("map.tab"), c.text);
    EXPECT_EXIT(PhoneMap(dir.file("map.tab")), testing::ExitedWithCode(1), c.message) << c.text;
  }
  EXPECT_EXIT(PhoneMap(dir.file("missing.tab")), testing::ExitedWithCode(1),
              "cannot read the phone map .*missing.tab");
}

TEST(CorpusPhones, FliteSegmentsParseAndBadOnesStop) {
  std::vector<Segment> s = parseFliteSegments("pau:0.161 hh:0.249 iy:0.298 \n");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[1].name, "hh");
  EXPECT_DOUBLE_EQ(s[1].start, 0.161);
  EXPECT_DOUBLE_EQ(s[1].end, 0.249);
  for (const char* bad : {"pau", "pau:x", ":0.1", "a:0.2 b:0.1"})
    EXPECT_EXIT(parseFliteSegments(bad), testing::ExitedWithCode(1), "flite segment") << bad;
}

// Frame j's window is centred half-way between samples 256 j + 127 and
// 256 j + 128: a boundary just before that point gives frame j to the next
// phone, one just after leaves it to the phone before.
TEST(CorpusLabels, PhoneAtTheWindowCentre) {
  const double c1 = (256 * 1 + 127.5) / 16000.0;  // centre of frame 1
  const double c3 = (256 * 3 + 127.5) / 16000.0;
  const long n = 256 * 5 + 100;  // five frames
  std::vector<Segment> segs = {
      {"sil", 0, c1 - 1e-6}, {"aa", c1 - 1e-6, c3 + 1e-6}, {"b", c3 + 1e-6, n / 16000.0}};
  EXPECT_EQ(frameCount(n), 5);
  std::vector<int> f = frameLabels(segs, n);
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(labelText(f), "0 1 sil\n1 4 aa\n4 5 b\n");
}

TEST(CorpusLabels, FitFillsGapsTrimsAndMergesSilence) {
  // 1.0 s of samples; segments with a gap, one past the end and one after it.
  std::vector<Segment> segs = {
      {"sil", 0, 0.1}, {"ah", 0.2, 0.5}, {"sil", 0.5, 0.9}, {"t", 0.9, 1.2}, {"sil", 1.2, 1.4}};
  std::vector<Segment> f = fitSegments(segs, 16000);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].name, "sil");
  EXPECT_DOUBLE_EQ(f[0].end, 0.2);  // gap 0.1..0.2 became sil, merged
  EXPECT_EQ(f[1].name, "ah");
  EXPECT_EQ(f[3].name, "t");
  EXPECT_DOUBLE_EQ(f[3].end, 1.0);
  // Speech that stops before the samples end gets a closing sil.
  std::vector<Segment> g = fitSegments({{"ah", 0, 0.5}}, 16000);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[1].name, "sil");
  EXPECT_DOUBLE_EQ(g[1].end, 1.0);
}

TEST(CorpusLabels, PhoneStringDropsEdgeSilenceAndMergesPauses) {
  std::vector<Segment> segs = {{"sil", 0, 1}, {"sil", 1, 2}, {"hh", 2, 3}, {"sil", 3, 4},
                               {"sil", 4, 5}, {"ay", 5, 6},  {"ay", 6, 7}, {"sil", 7, 8}};
  EXPECT_EQ(phoneString(segs), "hh sil ay ay");
  EXPECT_EQ(phoneString({{"sil", 0, 1}}), "");
}

TEST(CorpusLabels, StopTakesTheSilentClosureBeforeIt) {
  // 8 kHz: 0.2 s of vowel, 0.06 s of silence, then the release at 0.26 s.
  const int rate = 8000;
  std::vector<float> x(static_cast<size_t>(0.4 * rate), 0.0f);
  for (size_t i = 0; i < x.size(); i++) {
    double t = static_cast<double>(i) / rate;
    if (t < 0.2 || t >= 0.26) x[i] = static_cast<float>(8000 * std::sin(2 * M_PI * 200 * t));
  }
  std::vector<Segment> segs = {{"aa", 0, 0.26}, {"t", 0.26, 0.3}, {"aa", 0.3, 0.4}};
  giveClosuresToStops(segs, x, rate);
  EXPECT_NEAR(segs[1].start, 0.2, 0.003);
  EXPECT_DOUBLE_EQ(segs[0].end, segs[1].start);
  // A vowel is never moved, and a stop with sound right before it keeps its start.
  std::vector<Segment> loud = {
      {"aa", 0, 0.1}, {"t", 0.1, 0.2}, {"aa", 0.2, 0.26}, {"iy", 0.26, 0.4}};
  giveClosuresToStops(loud, x, rate);
  EXPECT_DOUBLE_EQ(loud[1].start, 0.1);
  EXPECT_DOUBLE_EQ(loud[3].start, 0.26);
  // At most 150 ms are taken, and 20 ms of the phone before stay.
  std::vector<float> quiet(static_cast<size_t>(0.5 * rate), 0.0f);
  for (size_t i = 0; i < 400; i++) quiet[i] = 8000;
  std::vector<Segment> capped = {{"aa", 0, 0.45}, {"k", 0.45, 0.5}};
  giveClosuresToStops(capped, quiet, rate);
  EXPECT_NEAR(capped[1].start, 0.30, 0.003);
  std::vector<Segment> kept = {{"aa", 0.4, 0.45}, {"k", 0.45, 0.5}};
  giveClosuresToStops(kept, quiet, rate);
  EXPECT_NEAR(kept[1].start, 0.42, 0.003);
}

TEST(CorpusNoise, NoiseIsAddedAtTheAskedSnrOverSpeechOnly) {
  Rng rng(9);
  const long n = 32000;
  std::vector<float> x(static_cast<size_t>(n), 0.0f);
  for (long i = 8000; i < 24000; i++) x[static_cast<size_t>(i)] = (i % 2 ? 1000.0f : -1000.0f);
  std::vector<Segment> segs = {{"sil", 0, 0.5}, {"aa", 0.5, 1.5}, {"sil", 1.5, 2.0}};
  EXPECT_NEAR(speechPower(x, segs), 1e6, 1e-6);
  for (int kind = 0; kind < 2; kind++) {
    std::vector<float> noise = kind ? pinkNoise(n, rng) : whiteNoise(n, rng);
    double ms = 0;
    for (float v : noise) ms += v * v;
    EXPECT_NEAR(ms / n, 1.0, kind ? 1e-4 : 0.05);
    std::vector<float> y = x;
    addNoise(y, noise, speechPower(x, segs), 10.0);
    double noisePow = 0;
    for (long i = 0; i < n; i++) {
      double d = y[static_cast<size_t>(i)] - x[static_cast<size_t>(i)];
      noisePow += d * d;
    }
    EXPECT_NEAR(10 * std::log10(1e6 / (noisePow / n)), 10.0, 0.01) << kind;
  }
  // Same seed, same noise.
  Rng a(3), b(3);
  EXPECT_EQ(whiteNoise(100, a), whiteNoise(100, b));
}

// Hum: unit mean square, its energy at the mains frequency and harmonics
// only, and the same from the same seed.
TEST(CorpusNoise, HumIsTheMainsFrequencyAndItsHarmonics) {
  const long n = 16000;
  for (int hz : {50, 60}) {
    Rng rng(4);
    std::vector<float> x = humNoise(n, hz, rng);
    ASSERT_EQ(static_cast<long>(x.size()), n);
    double ms = 0;
    for (float v : x) ms += static_cast<double>(v) * v;
    EXPECT_NEAR(ms / n, 1.0, 1e-6);
    // One second holds whole periods: the DFT at f is 0 unless f is a
    // harmonic below 1 kHz.
    auto power = [&](double f) {
      double re = 0, im = 0;
      for (long i = 0; i < n; i++) {
        re += x[static_cast<size_t>(i)] * std::cos(2 * M_PI * f * i / kSampleRate);
        im += x[static_cast<size_t>(i)] * std::sin(2 * M_PI * f * i / kSampleRate);
      }
      return (re * re + im * im) / n / n;
    };
    EXPECT_GT(power(hz), 0.1) << hz;
    EXPECT_GT(power(3 * hz), power(hz) / 20) << hz;
    EXPECT_LT(power(hz * 1.5), 1e-6) << hz;
    EXPECT_LT(power(1000 + hz), 1e-6) << hz;
    Rng again(4);
    EXPECT_EQ(humNoise(n, hz, again), x);
  }
}

// Clipping drives the asked share of samples to the 16-bit limits, never
// to -32768, and keeps the sample count.
TEST(CorpusNoise, ClippingOverdrivesTheAskedShare) {
  Rng rng(2);
  std::vector<float> x = whiteNoise(20000, rng);
  for (float& v : x) v *= 3000.0f;
  for (double share : {0.01, 0.05}) {
    std::vector<float> y = x;
    EXPECT_GT(clipShare(y, share), 1.0);
    ASSERT_EQ(y.size(), x.size());
    long clipped = 0;
    for (float v : y) {
      EXPECT_LE(std::fabs(v), 32767.0f);
      if (std::fabs(v) >= 32767.0f) clipped++;
    }
    EXPECT_NEAR(static_cast<double>(clipped) / y.size(), share, 0.001) << share;
    std::vector<int16_t> s = toSamples(y);
    EXPECT_EQ(*std::min_element(s.begin(), s.end()), -32767);
  }
  std::vector<float> silent(100, 0.0f);
  EXPECT_EQ(clipShare(silent, 0.05), 1.0);
  EXPECT_EQ(silent, std::vector<float>(100, 0.0f));
}

TEST(CorpusNoise, SamplesNeverClipAndNeverHoldTheEndMark) {
  std::vector<float> x = {0.4f, -0.6f, 1000.5f, -70000.0f, 35000.0f, -32768.0f};
  std::vector<int16_t> s = toSamples(x);
  EXPECT_EQ(s[3], -32767);  // the peak is scaled to 32767, never -32768
  EXPECT_EQ(s[4], std::lround(35000.0 * 32767 / 70000));
  std::vector<int16_t> t = toSamples({-32768.0f, 0.6f});
  EXPECT_EQ(t[0], -32767);
  EXPECT_EQ(t[1], 1);
}

}  // namespace
