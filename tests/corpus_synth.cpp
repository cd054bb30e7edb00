// The corpus against real synthesised speech: a small plain (-clean) corpus
// from flite and espeak-ng, checked against featplp's own frames of the same
// samples. featplp's log energy shows where speech starts and stops and where
// a stop's closure lies; the labels must agree within one frame.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "corpus.h"
#include "slib/lna/modelfiles.h"
#include "slib/slib.h"
#include "testsupport.h"

using namespace corpus;
using tarno::bin;
using tarno::quote;
using tarno::run;
using tarno::tool;

namespace {

const std::string kPhoneMap = std::string(TARNO_SOURCE_DIR) + "/tools/corpus/phonemap.tab";

bool haveTools() {
  return run("command -v flite && command -v sox").status == 0 &&
         access(tool("espeaksynth").c_str(), X_OK) == 0;
}

struct Utt {
  std::string id, set, voice, sentence, text;
  int frames;
};

std::vector<Utt> readTable(const std::string& dir) {
  std::ifstream in(dir + "/utts.tsv");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "id\tset\tvoice\tsentence\tframes\ttext");
  std::vector<Utt> utts;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Utt u;
    std::string frames;
    std::getline(f, u.id, '\t');
    std::getline(f, u.set, '\t');
    std::getline(f, u.voice, '\t');
    std::getline(f, u.sentence, '\t');
    std::getline(f, frames, '\t');
    std::getline(f, u.text);
    u.frames = std::stoi(frames);
    utts.push_back(u);
  }
  return utts;
}

// featplp's log energy of every frame of a raw file (default options).
std::vector<float> logEnergies(const std::string& raw, const std::string& plp) {
  tarno::RunResult r = run(quote(bin("featplp")) + " " + quote(raw) + " " + quote(plp));
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<float> e;
  FILE* f = Sfopen(plp.c_str(), "rb");
  int32_t index;
  float values[13];
  while (fread(&index, 4, 1, f) == 1) {
    SfreadHL(values, 4, 13, f);
    e.push_back(values[0]);
  }
  Sfclose(f);
  return e;
}

// Label runs read through the library's reader of label files, which checks
// that they are contiguous from frame 0 and name phones of the set.
std::vector<std::pair<int, std::string>> labelsOf(const std::string& path, int frames) {
  PhiRecord set[40] = {};
  for (int i = 0; i < 40; i++) snprintf(set[i].name, sizeof set[i].name, "%s", kPhones[i]);
  FILE* f = fopen(path.c_str(), "r");
  EXPECT_NE(f, nullptr) << path;
  std::vector<std::pair<int, std::string>> perFrame;
  if (!f) return perFrame;
  int n = 0;
  int* labels = SfreadFrameLabels(f, path.c_str(), set, 40, &n);
  fclose(f);
  for (int j = 0; j < n; j++) perFrame.emplace_back(j, kPhones[labels[j]]);
  EXPECT_EQ(n, frames) << path;
  Sfree(labels);
  return perFrame;
}

// Where speech starts in featplp's frames (log energy within 35 dB of the
// loudest frame) the labels change from sil to a phone within a frame. At the
// end, releases fade out slowly, so the check is one-sided: every frame within
// 20 dB of the loudest lies inside the labelled speech (give or take a frame),
// and no phone is labelled where the samples are digital silence. Returns the
// frame labels. `onsetFrames` is the tolerance at the start.
std::vector<std::pair<int, std::string>> checkBoundaries(const std::string& dir, const Utt& u,
                                                         std::vector<float>* energies,
                                                         int onsetFrames = 1) {
  auto below = [](float loudest, double db) {
    return loudest - static_cast<float>(std::log(std::pow(10.0, db / 10)));
  };
  const float digitalSilence = static_cast<float>(std::log(0.5));
  std::vector<float> e = logEnergies(dir + "/raw/" + u.id + ".raw", dir + "/x.plp");
  auto lab = labelsOf(dir + "/lab/" + u.id + ".lab", u.frames);
  EXPECT_EQ(lab.size(), e.size());
  if (lab.size() != e.size() || e.empty()) return {};
  const float loudest = *std::max_element(e.begin(), e.end());
  const float threshold = below(loudest, 35), loud = below(loudest, 20);
  int firstAbove = -1, lastLoud = -1, lastAudible = -1, firstPhone = -1, lastPhone = -1;
  for (int j = 0; j < static_cast<int>(e.size()); j++) {
    if (e[j] > threshold && firstAbove < 0) firstAbove = j;
    if (e[j] > loud) lastLoud = j;
    if (e[j] > digitalSilence + 0.01f) lastAudible = j;
    if (lab[j].second != "sil") {
      if (firstPhone < 0) firstPhone = j;
      lastPhone = j;
    }
  }
  EXPECT_NEAR(firstPhone, firstAbove, onsetFrames) << u.id << " " << u.voice;
  EXPECT_GE(lastPhone, lastLoud - 1) << u.id << " " << u.voice;
  EXPECT_LE(lastPhone, lastAudible + 1) << u.id << " " << u.voice;
  if (energies) *energies = e;
  return lab;
}

class CorpusSynth : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!haveTools()) return;
    dir_ = new tarno::TempDir;
    tarno::RunResult r =
        run(quote(tool("mkcorpus")) + " -clean -seed 3 -ntrain 8 -nvalid 2 -ntest 3" + " -espeak " +
            quote(tool("espeaksynth")) + " " + quote(dir_->path()));
    ok_ = r.status == 0;
    if (!ok_) fprintf(stderr, "mkcorpus failed: %s\n", r.err.c_str());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!haveTools()) GTEST_SKIP() << "flite, sox or espeaksynth missing";
    ASSERT_TRUE(ok_);
  }
  static tarno::TempDir* dir_;
  static bool ok_;
};
tarno::TempDir* CorpusSynth::dir_ = nullptr;
bool CorpusSynth::ok_ = false;

TEST_F(CorpusSynth, LayoutFramesAndLabelsMatchFeatplp) {
  const std::string dir = dir_->path();
  std::vector<Utt> utts = readTable(dir);
  ASSERT_EQ(utts.size(), 16u);
  std::set<std::string> synths;
  for (const Utt& u : utts) {
    synths.insert(u.voice.substr(0, u.voice.find('-')));
    std::vector<float> e = logEnergies(dir + "/raw/" + u.id + ".raw", dir + "/x.plp");
    EXPECT_EQ(static_cast<int>(e.size()), u.frames) << u.id;
    labelsOf(dir + "/lab/" + u.id + ".lab", u.frames);
    std::string phn = tarno::readFile(dir + "/phn/" + u.id + ".phn");
    EXPECT_FALSE(phn.empty());
    EXPECT_NE(phn.rfind("sil", 0), 0u) << u.id << ": " << phn;
  }
  EXPECT_EQ(synths, (std::set<std::string>{"flite", "espeak"}));
  EXPECT_TRUE(access((dir + "/READY").c_str(), F_OK) == 0);
}

// The labels' edges agree with the waveform (checkBoundaries). An unvoiced
// stop after a vowel has its silent closure inside its own label, so the
// vowel's last frame is still loud.
TEST_F(CorpusSynth, BoundariesAgreeWithTheWaveform) {
  const std::string dir = dir_->path();
  int stopsChecked = 0;
  for (const Utt& u : readTable(dir)) {
    std::vector<float> e;
    auto lab = checkBoundaries(dir, u, &e);
    ASSERT_EQ(lab.size(), e.size());
    const float threshold =
        *std::max_element(e.begin(), e.end()) - static_cast<float>(std::log(std::pow(10.0, 3.5)));
    static const std::set<std::string> vowels = {"aa", "ae", "ah", "ao", "aw", "ay", "eh", "er",
                                                 "ey", "ih", "iy", "ow", "oy", "uh", "uw"};
    for (size_t j = 1; j < lab.size(); j++) {
      const std::string& p = lab[j].second;
      if ((p == "p" || p == "t" || p == "k") && vowels.count(lab[j - 1].second)) {
        EXPECT_GT(e[j - 1], threshold) << u.id << " " << u.voice << ": frame " << j - 1 << " ("
                                       << lab[j - 1].second << " before " << p << ") is silent";
        stopsChecked++;
      }
    }
  }
  EXPECT_GT(stopsChecked, 5);
}

// featplp reading a file and featplp -online reading wavstream's stream of
// the same file give the same frames, byte for byte.
TEST_F(CorpusSynth, FileAndOnlineFramingAgree) {
  const std::string dir = dir_->path();
  for (const Utt& u : readTable(dir)) {
    const std::string raw = quote(dir + "/raw/" + u.id + ".raw");
    tarno::RunResult file = run(quote(bin("featplp")) + " " + raw);
    tarno::RunResult online =
        run(quote(bin("wavstream")) + " " + raw + " | " + quote(bin("featplp")) + " -online");
    ASSERT_EQ(file.status, 0) << file.err;
    ASSERT_EQ(online.status, 0) << online.err;
    EXPECT_EQ(file.out.size(), static_cast<size_t>(u.frames) * 56) << u.id;
    EXPECT_TRUE(file.out == online.out) << u.id;
  }
}

// Every phoneme that seen and held-out espeak-ng voices emit for a set of
// sentences is in the phone map.
TEST_F(CorpusSynth, PhoneMapCoversEspeakVoices) {
  PhoneMap map(kPhoneMap);
  const char* voices[] = {"en-us+m1", "en+f2", "en-gb-x-rp+m3", "en-029+f4", "en-gb-scotland+m7"};
  const char* sentences[] = {"the quick brown fox jumps over the lazy dog",
                             "she sells sea shells by the sea shore while her father watches",
                             "our poor tour guide ordered a curious pure fire engine",
                             "thirty three thousand birds were heard in the early morning",
                             "a bottle of water and a little button on the garden path",
                             "which judge measured the usual vision of the hungry young child"};
  std::set<std::string> missing;
  int phonemes = 0;
  tarno::TempDir tmp;
  for (const char* v : voices) {
    for (const char* s : sentences) {
      tarno::RunResult r = run(quote(tool("espeaksynth")) + " -voice " + v + " -o " +
                               quote(tmp.file("x.raw")) + " " + quote(s));
      ASSERT_EQ(r.status, 0) << r.err;
      std::istringstream lines(r.out);
      std::string name;
      long at;
      ASSERT_TRUE(lines >> name >> at) << r.out;
      EXPECT_EQ(name, "rate");
      while (lines >> name >> at) {
        phonemes++;
        if (!map.has("espeak", name)) missing.insert(std::string(v) + ":" + name);
      }
    }
  }
  EXPECT_GT(phonemes, 500);
  std::string list;
  for (const std::string& m : missing) list += " " + m;
  EXPECT_EQ(list, "") << "espeak phonemes not in the phone map";
}

// Reads a raw corpus file (16-bit, high byte first).
std::vector<int16_t> rawSamples(const std::string& path) {
  std::string bytes = tarno::readFile(path);
  std::vector<int16_t> x(bytes.size() / 2);
  for (size_t i = 0; i < x.size(); i++)
    x[i] = static_cast<int16_t>((static_cast<unsigned char>(bytes[2 * i]) << 8) |
                                static_cast<unsigned char>(bytes[2 * i + 1]));
  return x;
}

// The lag (in samples, within +-maxLag) at which y best matches x.
int bestLag(const std::vector<int16_t>& x, const std::vector<int16_t>& y, int maxLag) {
  double best = -1e300;
  int lag = 0;
  for (int k = -maxLag; k <= maxLag; k++) {
    double sum = 0;
    for (long i = maxLag; i + maxLag < static_cast<long>(x.size()); i++)
      sum += static_cast<double>(x[static_cast<size_t>(i)]) * y[static_cast<size_t>(i + k)];
    if (sum > best) best = sum, lag = k;
  }
  return lag;
}

// Each acoustic condition on its own (-conditions) against plain speech of
// the same plan: the same sample count and labels, other samples, no shift
// in time, and its mark in cond.tsv; clipping drives a few percent of the
// samples to the limits; a recorded noise (a short tone from a noise folder)
// is repeated over the utterance. All of them together come out the same
// twice.
TEST(CorpusConditions, KeepLengthAndTiming) {
  if (run("command -v flite && command -v sox").status != 0) GTEST_SKIP() << "flite or sox missing";
  tarno::TempDir tmp;
  const std::string mk =
      quote(tool("mkcorpus")) + " -festival '' -seed 4 -ntrain 2 -nvalid 1 -ntest 1 ";
  auto make = [&](const std::string& options, const std::string& dir) {
    tarno::RunResult r = run(mk + options + " " + quote(tmp.file(dir)));
    EXPECT_EQ(r.status, 0) << options << ": " << r.err;
  };
  make("-clean", "plain");
  // A noise folder of one 0.2 s sound: 1 kHz, high byte first.
  std::string tone;
  for (int i = 0; i < 3200; i++) {
    const int v = static_cast<int>(std::lround(8000 * std::sin(2 * M_PI * 1000 * i / 16000.0)));
    tone += static_cast<char>((v >> 8) & 0xff);
    tone += static_cast<char>(v & 0xff);
  }
  ASSERT_EQ(mkdir(tmp.file("noises").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(tmp.file("noises/raw").c_str(), 0777), 0);
  tarno::writeFile(tmp.file("noises/raw/tone.raw"), tone);
  tarno::writeFile(tmp.file("noises/noises.tsv"),
                   "name\tkind\tpackage\tlicence\tseconds\ntone\tmachine\tnone\tCC0-1.0\t0.20\n");
  const std::string noises = " -noises " + quote(tmp.file("noises"));
  const std::vector<Utt> utts = readTable(tmp.file("plain"));
  ASSERT_EQ(utts.size(), 5u);
  // The equaliser's biquads shift phases by a few samples; nothing else may
  // move at all.
  struct Case {
    const char* name;
    const char* mark;
    int lag;
  } cases[] = {{"eq", " eq=", 16},
               {"hum", " hum=", 0},
               {"clip", " clip=", 0},
               {"gsm", " codec=gsm", 0},
               {"ambient", " ambient=tone/", 0}};
  for (const Case& c : cases) {
    make(std::string("-conditions ") + c.name + noises, c.name);
    const std::string conds = tarno::readFile(tmp.file(std::string(c.name) + "/cond.tsv"));
    for (const Utt& u : utts) {
      const std::string what = std::string(c.name) + " " + u.id;
      std::vector<int16_t> plain = rawSamples(tmp.file("plain/raw/" + u.id + ".raw"));
      std::vector<int16_t> y = rawSamples(tmp.file(std::string(c.name) + "/raw/" + u.id + ".raw"));
      ASSERT_EQ(y.size(), plain.size()) << what;
      EXPECT_NE(y, plain) << what;
      EXPECT_EQ(tarno::readFile(tmp.file(std::string(c.name) + "/lab/" + u.id + ".lab")),
                tarno::readFile(tmp.file("plain/lab/" + u.id + ".lab")))
          << what;
      EXPECT_LE(std::abs(bestLag(plain, y, 200)), c.lag) << what;
      EXPECT_NE(conds.find(u.id + "\tstretch="), std::string::npos) << what;
      const size_t line = conds.find(u.id + "\t");
      EXPECT_NE(conds.substr(line, conds.find('\n', line) - line).find(c.mark), std::string::npos)
          << what << ": " << conds;
      if (std::string(c.name) == "clip") {
        long limit = 0;
        for (int16_t v : y) limit += v == 32767 || v == -32767;
        EXPECT_GT(limit, static_cast<long>(y.size() / 100)) << what;
        EXPECT_LT(limit, static_cast<long>(y.size() / 15)) << what;
      }
      if (std::string(c.name) == "ambient") {
        // What was added is the tone, periodic in 16 samples, and it goes on
        // to the end of the utterance, long after the 0.2 s of the sound.
        long off = 0, late = 0;
        for (size_t i = 16; i < y.size(); i++) {
          const int d = (y[i] - plain[i]) - (y[i - 16] - plain[i - 16]);
          off += std::abs(d) > 2;
          late += i >= y.size() / 2 && std::abs(y[i] - plain[i]) > 2;
        }
        EXPECT_LT(off, static_cast<long>(y.size() / 100)) << what;
        EXPECT_GT(late, static_cast<long>(y.size() / 4)) << what;
      }
    }
  }
  make("-conditions noise,reverb,band,eq,hum,gain,clip,gsm,ambient" + noises, "all1");
  make("-conditions noise,reverb,band,eq,hum,gain,clip,gsm,ambient" + noises, "all2");
  EXPECT_EQ(run("diff -r " + quote(tmp.file("all1")) + " " + quote(tmp.file("all2"))).status, 0);
  tarno::RunResult bad = run(mk + "-conditions eq,wow " + quote(tmp.file("bad")));
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("unknown condition \"wow\""), std::string::npos) << bad.err;
  bad = run(mk + "-conditions ambient " + quote(tmp.file("bad")));
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("-conditions ambient needs the recorded noises of -noises"),
            std::string::npos)
      << bad.err;
  unlink(tmp.file("noises/raw/tone.raw").c_str());
  bad = run(mk + "-conditions ambient" + noises + " " + quote(tmp.file("bad")));
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find(tmp.file("noises/raw/tone.raw") + ": missing"), std::string::npos)
      << bad.err;
}

// festival's voices speak training and validation sentences: segments from
// the Segment relation mapped into the 40 phones, labels that cover the
// samples and agree with the waveform's edges, and the same bytes again.
TEST(CorpusFestival, VoicesSpeakMappedPhonesThatCoverTheAudio) {
  if (run("command -v flite && command -v sox && festival --batch "
          "'(voice_cmu_us_slt_arctic_hts)' '(voice_kal_diphone)'")
          .status != 0)
    GTEST_SKIP() << "flite, sox, festival or its voices missing";
  tarno::TempDir tmp;
  const std::string mk =
      quote(tool("mkcorpus")) + " -clean -festshare 1 -seed 4 -ntrain 4 -nvalid 1 -ntest 1 ";
  for (const char* dir : {"a", "b"}) {
    tarno::RunResult r = run(mk + quote(tmp.file(dir)));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(run("diff -r " + quote(tmp.file("a")) + " " + quote(tmp.file("b"))).status, 0);
  std::set<std::string> voices;
  for (const Utt& u : readTable(tmp.file("a"))) {
    if (u.set != "train" && u.set != "valid") continue;
    voices.insert(u.voice);
    // festival's first phone may be a stop with a long silent closure or a
    // weak hh, and kal_diphone's first diphone starts with a quiet murmur:
    // the start is checked to within 8 frames, the end as tightly as above.
    auto lab = checkBoundaries(tmp.file("a"), u, nullptr, 8);
    EXPECT_EQ(static_cast<long>(lab.size()),
              static_cast<long>(tarno::readFile(tmp.file("a/raw/" + u.id + ".raw")).size()) / 512);
    std::string phn = tarno::readFile(tmp.file("a/phn/" + u.id + ".phn"));
    std::istringstream words(phn);
    int phones = 0;
    for (std::string p; words >> p; phones++) EXPECT_GE(phoneIndex(p), 0) << u.id << ": " << p;
    EXPECT_GT(phones, 5) << u.id;
  }
  EXPECT_EQ(voices,
            (std::set<std::string>{"festival-cmu_us_slt_arctic_hts", "festival-kal_diphone"}));
}

}  // namespace
