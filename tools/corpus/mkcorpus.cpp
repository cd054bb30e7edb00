// mkcorpus: makes the labelled speech corpus from synthesised speech.
//
//   mkcorpus -seed 1 -ntrain 5000 -nvalid 300 -ntest 300 -jobs 1
//            -espeak build/tools/espeaksynth out/corpus
//
// Sentences come from the fortune files and the Devil's Dictionary of the
// Debian text packages, cleaned to plain words and split by the seed into
// training, validation and test sentences. Every utterance is one sentence
// spoken by one voice (flite's kal16, slt and rms, espeak-ng's voices through
// the separate espeaksynth program, and for a share of the training and
// validation sentences festival's cmu_us_slt_arctic_hts and kal_diphone),
// with a seeded speaking rate and pitch, then seeded acoustic conditions:
// additive white, pink or babble noise at an SNR, reverberation, band
// limiting and level; training and validation speech also vocal-tract
// warping, microphone responses, mains hum, clipping and a GSM telephone
// codec, and with -noises recorded sounds (machines, crowds, music) mixed
// in at an SNR. With -short a share of the training and validation
// utterances are a few words of their sentence between longer silences, as
// people's recordings of single words and commands are. The voices
// flite-awb and a few espeak-ng voices are held out: they speak only test
// sentences.
//
// The folder gets utts.tsv, raw/ID.raw (16 kHz, 16-bit, high byte first),
// lab/ID.lab (one phone per featplp frame), phn/ID.phn (reference phones),
// cond.tsv (each utterance's conditions) and, last, READY. An utterance whose
// label file exists is complete, so an interrupted run goes on where it
// stopped. docs/corpus.md describes the format.
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "corpus.h"
#include "slib/lna/modelfiles.h"
#include "slib/slib.h"

using namespace corpus;

namespace {

struct Voice {
  std::string synth;  // "flite", "espeak" or "festival"
  std::string name;   // flite or festival voice, or espeak-ng voice+variant
  double f0 = 0;      // flite, kal_diphone: mean pitch in Hz around which it is varied
  std::string label() const { return synth + "-" + name; }
};

struct Utterance {
  std::string id, set;
  const Voice* voice;
  int sentence;  // index into the sorted sentence list
};

struct Settings {
  int seed = 1, ntrain = 200, nvalid = 40, ntest = 30, jobs = 1, clean = 0;
  const char* flite = "flite";
  const char* espeak = "";
  const char* festival = "festival";
  float festShare = 0.12f;
  float shortShare = 0.0f;
  const char* conditions = "";
  std::vector<std::string> forced;  // -conditions, split
  const char* sox = "sox";
  const char* noises = "";
  const char* phonemap = "";
  const char* refphones = nullptr;
  const char* fortunes = "/usr/share/games/fortunes";
  const char* devil = "/usr/share/dictd/devil.dict.dz";
  std::string dir;
};

// ---------------------------------------------------------------- processes

long fileSize(const std::string& path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0 ? static_cast<long>(sb.st_size) : -1;
}

bool exists(const std::string& path) { return fileSize(path) >= 0; }

// Reads a headerless file of little-endian 16-bit samples, or a WAVE file
// through the library's audio entry point: exactly the samples of its data
// chunk, at the file's own rate (stored in *rate).
std::vector<float> readSamples(const std::string& path, bool wave, int* rate) {
  FILE* f = Sfopen(path.c_str(), "rb");
  if (wave) {
    SaudioOptions source;  // no rate asked for: the file's own
    Saudio* audio = SaudioOpen(f, path.c_str(), &source);
    long n = 0;
    int16_t* s = SaudioReadAll(audio, &n);
    *rate = static_cast<int>(audio->rate);
    std::vector<float> x(s, s + n);
    Sfree(s);
    SaudioClose(audio);
    Sfclose(f);
    return x;
  }
  const long bytes = fileSize(path);
  std::vector<int16_t> s(static_cast<size_t>(std::max(0L, bytes / 2)));
  if (!s.empty()) SfreadLH(s.data(), 2, static_cast<int>(s.size()), f);
  Sfclose(f);
  return std::vector<float>(s.begin(), s.end());
}

void writeFloats(const std::string& path, std::vector<float> x) {
  FILE* f = Sfopen(path.c_str(), "wb");
  if (!x.empty()) SfwriteLH(x.data(), 4, static_cast<int>(x.size()), f);
  Sfclose(f);
}

std::vector<float> readFloats(const std::string& path) {
  long bytes = fileSize(path);
  std::vector<float> x(static_cast<size_t>(std::max(0L, bytes / 4)));
  FILE* f = Sfopen(path.c_str(), "rb");
  if (!x.empty()) SfreadLH(x.data(), 4, static_cast<int>(x.size()), f);
  Sfclose(f);
  return x;
}

// Runs x (at rateIn) through sox effects and returns exactly the number of
// samples that corresponds to its length at 16 kHz. sox runs with -R and
// without dither, so that the same input gives the same output.
std::vector<float> soxEffects(const Settings& st, const std::string& tmp,
                              const std::vector<float>& x, int rateIn,
                              const std::vector<std::string>& effects, const std::string& what) {
  const long want = std::lround(static_cast<double>(x.size()) * kSampleRate / rateIn);
  // sox's float samples run from -1 to 1: pass 16-bit values scaled to a
  // quarter of that range, leaving headroom for reverberation and filter
  // overshoot, and scale back afterwards.
  const float toSox = 1.0f / 131072.0f, fromSox = 131072.0f;
  std::vector<float> scaled(x);
  for (float& v : scaled) v *= toSox;
  writeFloats(tmp + ".in.f32", scaled);
  std::vector<std::string> args = {st.sox,
                                   "-V1",
                                   "-R",
                                   "-D",
                                   "-t",
                                   "raw",
                                   "-e",
                                   "floating-point",
                                   "-b",
                                   "32",
                                   "-L",
                                   "-c",
                                   "1",
                                   "-r",
                                   std::to_string(rateIn),
                                   tmp + ".in.f32",
                                   "-t",
                                   "raw",
                                   "-e",
                                   "floating-point",
                                   "-b",
                                   "32",
                                   "-L",
                                   tmp + ".out.f32"};
  if (rateIn != kSampleRate) {
    args.insert(args.end(), {"rate", "-v", std::to_string(kSampleRate)});
  }
  args.insert(args.end(), effects.begin(), effects.end());
  runProgram(args, what);
  std::vector<float> y = readFloats(tmp + ".out.f32");
  y.resize(static_cast<size_t>(want), 0.0f);
  for (float& v : y) v *= fromSox;
  unlink((tmp + ".in.f32").c_str());
  unlink((tmp + ".out.f32").c_str());
  return y;
}

// ---------------------------------------------------------------- synthesis

struct Speech {
  std::vector<float> x;  // samples at `rate`
  int rate;
  std::vector<Segment> segs;  // mapped to the 40 phones, in seconds
};

Speech synthFlite(const Settings& st, const PhoneMap& map, const std::string& tmp, const Voice& v,
                  const std::string& text, double stretch, double f0, const std::string& what) {
  char stretchText[32], f0Text[32];
  snprintf(stretchText, sizeof stretchText, "duration_stretch=%.3f", stretch);
  snprintf(f0Text, sizeof f0Text, "int_f0_target_mean=%.1f", f0);
  std::string wav = tmp + ".wav";
  std::string out = runProgram({st.flite, "-voice", v.name, "-psdur", "--setf", stretchText,
                                "--setf", f0Text, "-t", text, "-o", wav},
                               what);
  Speech sp;
  sp.x = readSamples(wav, true, &sp.rate);
  unlink(wav.c_str());
  if (sp.rate != kSampleRate)
    Spanic("%s: flite voice %s speaks at %d Hz, not %d Hz\n", what.c_str(), v.name.c_str(), sp.rate,
           kSampleRate);
  sp.segs = map.map("flite", parseFliteSegments(out), what);
  return sp;
}

// espeaksynth prints "rate N" and then "name start-sample" per phoneme event,
// and writes little-endian 16-bit samples.
Speech synthEspeak(const Settings& st, const PhoneMap& map, const std::string& tmp, const Voice& v,
                   const std::string& text, int rate, int pitch, const std::string& what) {
  std::string raw = tmp + ".es.raw";
  std::string out = runProgram({st.espeak, "-voice", v.name, "-rate", std::to_string(rate),
                                "-pitch", std::to_string(pitch), "-o", raw, text},
                               what);
  Speech sp;
  int dummy;
  sp.x = readSamples(raw, false, &dummy);
  unlink(raw.c_str());
  std::istringstream lines(out);
  std::string key;
  sp.rate = 0;
  if (!(lines >> key >> sp.rate) || key != "rate" || sp.rate <= 0)
    Spanic("%s: espeaksynth printed no sample rate\n", what.c_str());
  std::vector<Segment> raws;
  std::string name;
  long start;
  while (lines >> name >> start) {
    double t = static_cast<double>(start) / sp.rate;
    if (!raws.empty()) raws.back().end = std::max(raws.back().start, t);
    raws.push_back({name, t, t});
  }
  if (!raws.empty()) raws.back().end = static_cast<double>(sp.x.size()) / sp.rate;
  sp.segs = map.map("espeak", raws, what);
  giveClosuresToStops(sp.segs, sp.x, sp.rate);
  return sp;
}

// One festival process per worker, fed one expression per utterance on its
// standard input (--pipe): starting festival and loading a voice take about a
// second of processor time, several times the synthesis of a sentence. After
// each expression festival prints a mark line (its output is line-buffered
// through stdbuf), so the worker knows the files are written. Every
// expression selects its voice and sets every parameter it changes, so an
// utterance does not depend on the ones spoken before it.
class FestivalProcess {
 public:
  FestivalProcess() = default;
  FestivalProcess(const FestivalProcess&) = delete;
  FestivalProcess& operator=(const FestivalProcess&) = delete;
  ~FestivalProcess() { stop(); }

  void eval(const Settings& st, const std::string& expr, const std::string& what) {
    if (pid_ <= 0) start(st);
    static const char kMark[] = "mkcorpus-festival-done";
    fprintf(to_, "%s\n(format t \"%s\\n\")\n", expr.c_str(), kMark);
    fflush(to_);
    while (char* line = Sreadln(from_)) {
      const bool done = strcmp(line, kMark) == 0;
      if (!done) fprintf(stderr, "%s: festival: %s\n", ScommandName, line);
      Sfree(line);
      if (done) return;
    }
    Spanic("%s: %s stopped\n", what.c_str(), st.festival);
  }

  // Processor time festival has used so far (it is not a finished child,
  // so getrusage does not count it yet).
  double cpuSeconds() const {
    if (pid_ <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the parenthesised command name: state is the 3rd
    // field, utime and stime the 14th and 15th.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; i++)
      if (i >= 14) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  void stop() {
    if (pid_ <= 0) return;
    fclose(to_);
    fclose(from_);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
  }

 private:
  void start(const Settings& st) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) Sperror("pipe");
    // A festival that died shows as the end of its output, not as SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    pid_ = fork();
    if (pid_ < 0) Sperror("fork");
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      execlp("stdbuf", "stdbuf", "-oL", st.festival, "--pipe", static_cast<char*>(nullptr));
      fprintf(stderr, "%s: cannot run stdbuf %s: %s\n", ScommandName, st.festival, strerror(errno));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    if (!to_ || !from_) Sperror("fdopen");
  }

  pid_t pid_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// festival speaks the text and writes its Segment relation ("start end
// name" per segment) to a file. The HTS voice's speaking rate is
// hts_engine's -r (above 1 is faster); the diphone voice takes a duration
// stretch and a mean pitch for its intonation model.
Speech synthFestival(const Settings& st, const PhoneMap& map, FestivalProcess& festival,
                     const std::string& tmp, const Voice& v, const std::string& text,
                     double stretch, double f0, const std::string& what) {
  const std::string wav = tmp + ".fest.wav", lab = tmp + ".fest.lab";
  auto quoted = [](const std::string& t) {
    std::string q = "\"";
    for (char c : t) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    return q + "\"";
  };
  char setup[256];
  if (v.f0 > 0)
    snprintf(setup, sizeof setup,
             "(Parameter.set 'Duration_Stretch %.3f) (set! int_lr_params '((target_f0_mean %.1f) "
             "(target_f0_std 14) (model_f0_mean 170) (model_f0_std 34)))",
             stretch, f0);
  else
    snprintf(setup, sizeof setup,
             "(Parameter.set 'Duration_Stretch 1) (set! hts_engine_params (append "
             "hts_engine_params '((\"-r\" %.3f))))",
             1.0 / stretch);
  const std::string expr =
      "(let ((utt nil) (fd nil)) (voice_" + v.name + ") " + setup +
      " (set! utt (utt.synth (eval (list 'Utterance 'Text " + quoted(text) + "))))" +
      " (utt.save.wave utt " + quoted(wav) + " 'riff) (set! fd (fopen " + quoted(lab) +
      " \"w\")) (mapcar (lambda (s) (format fd \"%.4f %.4f %s\\n\" (item.feat s "
      "\"segment_start\") (item.feat s \"end\") (item.name s))) (utt.relation.items utt "
      "'Segment)) (fclose fd))";
  unlink(wav.c_str());
  unlink(lab.c_str());
  festival.eval(st, expr, what);
  if (!exists(wav) || !exists(lab)) Spanic("%s: festival wrote no speech\n", what.c_str());
  Speech sp;
  sp.x = readSamples(wav, true, &sp.rate);
  std::vector<Segment> raws;
  {
    std::ifstream in(lab);
    Segment s;
    while (in >> s.start >> s.end >> s.name) raws.push_back(s);
    if (raws.empty() || !in.eof())
      Spanic("%s: festival wrote no segments (%s)\n", what.c_str(), lab.c_str());
  }
  unlink(wav.c_str());
  unlink(lab.c_str());
  sp.segs = map.map("festival", raws, what);
  return sp;
}

// The GSM full-rate telephone codec: down to 8 kHz, coded and decoded, and
// back to 16 kHz, cut or padded to the input's length. sox's rate filters
// are linear-phase with their delay taken out and the codec works frame by
// frame in place, so the timing stays.
std::vector<float> gsmRoundTrip(const Settings& st, const std::string& tmp,
                                const std::vector<float>& x, const std::string& what) {
  double peak = 0;
  for (float v : x) peak = std::max(peak, std::fabs(static_cast<double>(v)));
  if (peak <= 0) return x;
  const double toSox = 0.9 / peak;
  std::vector<float> scaled(x);
  for (float& v : scaled) v = static_cast<float>(v * toSox);
  writeFloats(tmp + ".in.f32", scaled);
  const std::vector<std::string> f32 = {"-t", "raw", "-e", "floating-point", "-b", "32", "-L"};
  std::vector<std::string> enc = {st.sox, "-V1", "-R", "-D"};
  enc.insert(enc.end(), f32.begin(), f32.end());
  enc.insert(enc.end(), {"-c", "1", "-r", std::to_string(kSampleRate), tmp + ".in.f32", "-t", "gsm",
                         "-r", "8000", tmp + ".gsm", "rate", "-v", "8000"});
  runProgram(enc, what);
  std::vector<std::string> dec = {st.sox, "-V1", "-R", "-D", "-t", "gsm", tmp + ".gsm"};
  dec.insert(dec.end(), f32.begin(), f32.end());
  dec.insert(dec.end(), {tmp + ".out.f32", "rate", "-v", std::to_string(kSampleRate)});
  runProgram(dec, what);
  std::vector<float> y = readFloats(tmp + ".out.f32");
  y.resize(x.size(), 0.0f);
  for (float& v : y) v = static_cast<float>(v / toSox);
  for (const char* e : {".in.f32", ".gsm", ".out.f32"}) unlink((tmp + e).c_str());
  return y;
}

// espeak-ng starts speaking at the first sample and stops at the last, where
// flite leaves pauses: pad with lead and tail silences of the given lengths.
void padSilence(Speech& sp, double leadSeconds, double tailSeconds) {
  const long lead = std::lround(leadSeconds * sp.rate), tail = std::lround(tailSeconds * sp.rate);
  sp.x.insert(sp.x.begin(), static_cast<size_t>(lead), 0.0f);
  sp.x.insert(sp.x.end(), static_cast<size_t>(tail), 0.0f);
  const double shift = static_cast<double>(lead) / sp.rate;
  for (Segment& s : sp.segs) {
    s.start += shift;
    s.end += shift;
  }
  sp.segs.insert(sp.segs.begin(), {"sil", 0.0, shift});
  sp.segs.push_back({"sil", sp.segs.back().end, static_cast<double>(sp.x.size()) / sp.rate});
}

// Babble: a few sentences of training voices and sentences, spoken once per
// run in a fixed order, from which several talkers are mixed.
std::vector<float> makeBabblePool(const Settings& st, const PhoneMap& map,
                                  const std::vector<Voice>& seen,
                                  const std::vector<std::string>& sentences,
                                  const std::vector<int>& trainIdx, const std::string& tmp) {
  std::vector<float> pool;
  Rng rng(mixSeed(static_cast<uint64_t>(st.seed), 3));
  std::vector<const Voice*> flite;
  for (const Voice& v : seen)
    if (v.synth == "flite") flite.push_back(&v);
  for (int i = 0; i < 12 && !flite.empty(); i++) {
    const Voice& v = *flite[static_cast<size_t>(i) % flite.size()];
    const std::string& text =
        sentences[static_cast<size_t>(trainIdx[rng.below(static_cast<int>(trainIdx.size()))])];
    Speech sp = synthFlite(st, map, tmp, v, text, 1.0, v.f0, "babble");
    pool.insert(pool.end(), sp.x.begin(), sp.x.end());
  }
  return pool;
}

// Adds `sound` to `x` from the sound's sample `start` on, repeated from its
// beginning as often as `x` needs.
void addLooped(std::vector<float>& x, const std::vector<float>& sound, size_t start) {
  size_t at = start % sound.size();
  for (float& v : x) {
    v += sound[at];
    if (++at == sound.size()) at = 0;
  }
}

std::vector<float> babbleNoise(const std::vector<float>& pool, long n, Rng& rng) {
  std::vector<float> x(static_cast<size_t>(n), 0.0f);
  if (pool.empty()) return x;
  const int talkers = 4 + rng.below(4);
  for (int t = 0; t < talkers; t++)
    addLooped(x, pool, static_cast<size_t>(rng.below(static_cast<int>(pool.size()))));
  return x;
}

// ---------------------------------------------------------------- recorded noises

// Recorded non-speech sounds (scripts/make-noises): noises.tsv names each
// one (name, kind, package, licence, seconds) and raw/NAME.raw holds it as
// 16 kHz 16-bit samples, high byte first.
struct NoiseBank {
  std::vector<std::string> names;
  std::vector<std::vector<float>> samples;
};

NoiseBank readNoiseBank(const std::string& dir) {
  NoiseBank bank;
  const std::string table = dir + "/noises.tsv";
  std::ifstream in(table);
  if (!in) Spanic("cannot read the noise table %s\n", table.c_str());
  std::string line;
  std::getline(in, line);
  if (line.rfind("name\tkind\t", 0) != 0)
    Spanic("%s: expected the header \"name<TAB>kind<TAB>...\"\n", table.c_str());
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::string name = line.substr(0, line.find('\t'));
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.')
      Spanic("%s: bad noise name \"%s\"\n", table.c_str(), name.c_str());
    const std::string raw = dir + "/raw/" + name + ".raw";
    const long bytes = fileSize(raw);
    if (bytes < 2 * kSampleRate / 10)
      Spanic("%s: %s\n", raw.c_str(), bytes < 0 ? "missing" : "shorter than 0.1 s");
    std::vector<int16_t> s(static_cast<size_t>(bytes / 2));
    FILE* f = Sfopen(raw.c_str(), "rb");
    SfreadHL(s.data(), 2, static_cast<int>(s.size()), f);
    Sfclose(f);
    bank.names.push_back(name);
    bank.samples.emplace_back(s.begin(), s.end());
  }
  if (bank.names.empty()) Spanic("%s lists no noises\n", table.c_str());
  return bank;
}

// ---------------------------------------------------------------- one utterance

// An utterance's own hash (FNV-1a of its id): with the seed it seeds the
// utterance's generators, so that it comes out the same whichever worker
// makes it.
uint64_t idHash(const std::string& id) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : id) h = (h ^ c) * 1099511628211ULL;
  return h;
}

// What an utterance says, and the extra silence around it. With -short, a
// share of the training and validation utterances say one to three words
// of their sentence (a generator of their own) with 0.3 to 1.0 s of
// silence before and after; the rest say the whole sentence.
struct Spoken {
  std::string text;
  double lead = 0, tail = 0;
};

Spoken spokenText(const Settings& st, const Utterance& u, const std::string& sentence) {
  Spoken sp{sentence};
  if (st.shortShare <= 0 || (u.set != "train" && u.set != "valid")) return sp;
  Rng rng(mixSeed(static_cast<uint64_t>(st.seed), 8, idHash(u.id)));
  const double draw = rng.uniform();
  const int count = 1 + rng.below(3);
  const double pick = rng.uniform(), lead = rng.uniform(0.3, 1.0), tail = rng.uniform(0.3, 1.0);
  if (draw >= st.shortShare) return sp;
  std::istringstream in(sentence);
  std::vector<std::string> words{std::istream_iterator<std::string>(in),
                                 std::istream_iterator<std::string>()};
  const int n = std::min(count, static_cast<int>(words.size()));
  const int first = std::min(static_cast<int>(pick * (static_cast<int>(words.size()) - n + 1)),
                             static_cast<int>(words.size()) - n);
  sp.text.clear();
  for (int i = first; i < first + n; i++) sp.text += (i > first ? " " : "") + words[i];
  sp.lead = lead;
  sp.tail = tail;
  return sp;
}

struct Made {
  double seconds;
  std::string conditions;
};

Made makeUtterance(const Settings& st, const PhoneMap& map, FestivalProcess& festival,
                   const Utterance& u, const Spoken& spoken, const std::vector<float>& babble,
                   const NoiseBank& bank, const std::string& tmp) {
  const std::string what = "utterance " + u.id;
  const std::string& text = spoken.text;
  // Each utterance draws from its own generators, seeded from the seed and
  // its id.
  const uint64_t hash = idHash(u.id);
  Rng rng(mixSeed(static_cast<uint64_t>(st.seed), 2, hash));

  // -conditions makes plain speech with just the listed conditions.
  const bool forced = !st.forced.empty();
  auto listed = [&](const char* name) {
    return std::find(st.forced.begin(), st.forced.end(), name) != st.forced.end();
  };
  const bool plain = st.clean || forced;
  std::ostringstream cond;
  Speech sp;
  if (u.voice->synth == "flite" || u.voice->synth == "festival") {
    double stretch = rng.uniform(0.8, 1.25);
    double f0 = u.voice->f0 * rng.uniform(0.85, 1.2);
    if (plain) stretch = 1.0, f0 = u.voice->f0;
    cond << "stretch=" << std::lround(stretch * 1000) / 1000.0;
    if (f0 > 0) cond << " f0=" << std::lround(f0);
    sp = u.voice->synth == "flite"
             ? synthFlite(st, map, tmp, *u.voice, text, stretch, f0, what)
             : synthFestival(st, map, festival, tmp, *u.voice, text, stretch, f0, what);
  } else {
    int rate = 130 + rng.below(81);
    int pitch = 25 + rng.below(51);
    if (plain) rate = 175, pitch = 50;
    cond << "rate=" << rate << " pitch=" << pitch;
    sp = synthEspeak(st, map, tmp, *u.voice, text, rate, pitch, what);
    const double lead = rng.uniform(0.1, 0.3), tail = rng.uniform(0.1, 0.3);
    padSilence(sp, lead, tail);
  }
  if (spoken.lead > 0 || spoken.tail > 0) {
    padSilence(sp, spoken.lead, spoken.tail);
    cond << " short";
  }
  // The acoustic conditions are drawn whether or not they apply, so that
  // every utterance uses the same number of draws.
  const double kindDraw = rng.uniform();
  const int snrs[] = {0, 5, 10, 15, 20, 30};
  const int snr = snrs[rng.below(6)];
  const double reverbDraw = rng.uniform();
  const int reverberance = 20 + rng.below(61), roomScale = 30 + rng.below(71);
  const double bandDraw = rng.uniform();
  const int band = rng.below(3);
  const double gainDb = st.clean ? 0.0 : rng.uniform(-20.0, 0.0);
  const double warpDraw = rng.uniform(), warp = rng.uniform(0.88, 1.12);
  // The later conditions draw from a generator of their own, all values in
  // a fixed order whether or not they apply, so that the draws above (and
  // the noise samples drawn after them) stay as they were: a microphone or
  // loudspeaker response (two peaks or dips, bass and treble shelves), mains
  // hum, clipping and the GSM codec.
  Rng more(mixSeed(static_cast<uint64_t>(st.seed), 6, hash));
  const double eqDraw = more.uniform();
  double eqFreq[2], eqQ[2], eqGain[2];
  for (int i = 0; i < 2; i++) {
    eqFreq[i] = 150.0 * std::pow(2.0, more.uniform(0.0, 5.0));
    eqQ[i] = more.uniform(0.7, 3.0);
    eqGain[i] = more.uniform(-12.0, 10.0);
  }
  const double bassDb = more.uniform(-15.0, 6.0), trebleDb = more.uniform(-15.0, 6.0);
  const double humDraw = more.uniform();
  const int humHz = more.below(2) ? 60 : 50;
  const int humSnrs[] = {10, 20, 30, 40};
  const int humSnr = humSnrs[more.below(4)];
  Rng humRng(more.next());
  const double clipDraw = more.uniform(), clipPercent = more.uniform(1.0, 5.0);
  const double gsmDraw = more.uniform();
  // Recorded sounds draw from a third generator, for the same reason.
  Rng amb(mixSeed(static_cast<uint64_t>(st.seed), 7, hash));
  const double ambDraw = amb.uniform();
  const int ambIndex = amb.below(std::max(1, static_cast<int>(bank.names.size())));
  const double ambStart = amb.uniform();
  const int ambSnrs[] = {0, 5, 10, 15, 20, 25};
  const int ambSnr = ambSnrs[amb.below(6)];
  // Training and validation speech only: the test sets stay comparable
  // between corpora made before and after these conditions.
  const bool trainOrValid = u.set == "train" || u.set == "valid";
  auto applies = [&](const char* name, bool drawn) {
    return forced ? listed(name) : !st.clean && drawn;
  };

  // Resample to 16 kHz first, so that noise and labels share one clock.
  // Training and validation speech is mostly also warped: read as if it had
  // been sampled `warp` times faster, every frequency (formants and pitch)
  // moves by that factor and every time by its inverse, as a longer or
  // shorter vocal tract would; the segment times follow exactly.
  const bool warped = !plain && warpDraw < 0.8 && trainOrValid;
  const int rateIn = warped ? static_cast<int>(std::lround(sp.rate * warp)) : sp.rate;
  if (warped) {
    const double scale = static_cast<double>(sp.rate) / rateIn;
    for (Segment& s : sp.segs) {
      s.start *= scale;
      s.end *= scale;
    }
    cond << " warp=" << std::lround(1000.0 * rateIn / sp.rate) / 1000.0;
  }
  if (rateIn != kSampleRate) {
    sp.x = soxEffects(st, tmp, sp.x, rateIn, {}, what);
    sp.rate = kSampleRate;
  }
  sp.segs = fitSegments(sp.segs, static_cast<long>(sp.x.size()));

  const long n = static_cast<long>(sp.x.size());
  const char* kind = !applies("noise", kindDraw >= 0.35) ? ""
                     : kindDraw < 0.55                   ? "white"
                     : kindDraw < 0.75                   ? "pink"
                                                         : "babble";
  const double speechPow = speechPower(sp.x, sp.segs);
  if (*kind) {
    std::vector<float> noise = *kind == 'w'   ? whiteNoise(n, rng)
                               : *kind == 'p' ? pinkNoise(n, rng)
                                              : babbleNoise(babble, n, rng);
    addNoise(sp.x, noise, speechPow, snr);
    cond << " noise=" << kind << " snr=" << snr;
  }
  // A recorded sound in the same room as the speaker: added before the
  // room, microphone and channel effects.
  if (!bank.names.empty() && applies("ambient", ambDraw < 0.3 && trainOrValid)) {
    const std::vector<float>& sound = bank.samples[static_cast<size_t>(ambIndex)];
    const size_t start = static_cast<size_t>(ambStart * static_cast<double>(sound.size()));
    std::vector<float> noise(static_cast<size_t>(n), 0.0f);
    addLooped(noise, sound, start);
    addNoise(sp.x, noise, speechPow, ambSnr);
    cond << " ambient=" << bank.names[static_cast<size_t>(ambIndex)] << "/" << ambSnr << "dB";
  }
  std::vector<std::string> effects;
  if (applies("reverb", reverbDraw < 0.2)) {
    effects.insert(effects.end(),
                   {"reverb", std::to_string(reverberance), "50", std::to_string(roomScale)});
    cond << " reverb=" << reverberance << "/" << roomScale;
  }
  // sox's equaliser, bass and treble are biquads: their phase delays
  // sounds by well under a frame.
  if (applies("eq", eqDraw < 0.3 && trainOrValid)) {
    char text[64];
    cond << " eq=";
    for (int i = 0; i < 2; i++) {
      snprintf(text, sizeof text, "%.0f %.2fq %.1f", eqFreq[i], eqQ[i], eqGain[i]);
      std::istringstream words(text);
      effects.push_back("equalizer");
      for (std::string w; words >> w;) effects.push_back(w);
      cond << std::lround(eqFreq[i]) << "/" << std::lround(eqGain[i]) << ",";
    }
    snprintf(text, sizeof text, "%.1f", bassDb);
    effects.insert(effects.end(), {"bass", text});
    snprintf(text, sizeof text, "%.1f", trebleDb);
    effects.insert(effects.end(), {"treble", text});
    cond << "b" << std::lround(bassDb) << ",t" << std::lround(trebleDb);
  }
  if (applies("band", bandDraw < 0.25)) {
    static const char* kBands[] = {"300-3400", "-4000", "150-6000"};
    effects.insert(effects.end(), {"sinc", kBands[band]});
    cond << " band=" << kBands[band];
  }
  if (!effects.empty()) sp.x = soxEffects(st, tmp, sp.x, kSampleRate, effects, what);

  if (applies("hum", humDraw < 0.15 && trainOrValid)) {
    addNoise(sp.x, humNoise(n, humHz, humRng), speechPower(sp.x, sp.segs), humSnr);
    cond << " hum=" << humHz << "Hz/" << humSnr << "dB";
  }
  if (!forced || listed("gain")) {
    const double gain = std::pow(10.0, gainDb / 20.0);
    for (float& v : sp.x) v = static_cast<float>(v * gain);
    cond << " gain=" << std::lround(gainDb) << "dB";
  }
  if (applies("clip", clipDraw < 0.05 && trainOrValid)) {
    clipShare(sp.x, clipPercent / 100.0);
    cond << " clip=" << std::lround(clipPercent * 10) / 10.0 << "%";
  }
  if (applies("gsm", gsmDraw < 0.1 && trainOrValid)) {
    sp.x = gsmRoundTrip(st, tmp, sp.x, what);
    cond << " codec=gsm";
  }
  std::vector<int16_t> samples = toSamples(sp.x);

  // Raw samples, phone string, then the label file last: its presence marks
  // the utterance complete.
  const std::string raw = st.dir + "/raw/" + u.id + ".raw";
  FILE* f = Sfopen((raw + ".tmp").c_str(), "wb");
  if (!samples.empty()) SfwriteHL(samples.data(), 2, static_cast<int>(samples.size()), f);
  Sfclose(f);
  const std::string phn = st.dir + "/phn/" + u.id + ".phn";
  {
    std::ofstream o(phn + ".tmp");
    o << phoneString(sp.segs) << "\n";
    if (!o.flush()) Spanic("cannot write %s\n", (phn + ".tmp").c_str());
  }
  const std::string lab = st.dir + "/lab/" + u.id + ".lab";
  {
    std::ofstream o(lab + ".tmp");
    o << labelText(frameLabels(sp.segs, static_cast<long>(samples.size())));
    if (!o.flush()) Spanic("cannot write %s\n", (lab + ".tmp").c_str());
  }
  const std::string condFile = st.dir + "/cond/" + u.id;
  {
    std::ofstream o(condFile + ".tmp");
    o << cond.str() << "\n";
  }
  for (const std::string& p : {raw, phn, condFile, lab})
    if (rename((p + ".tmp").c_str(), p.c_str()) != 0) Sperror("rename(\"%s.tmp\")", p.c_str());
  return {static_cast<double>(samples.size()) / kSampleRate, cond.str()};
}

// ---------------------------------------------------------------- the plan

std::vector<Voice> fliteSeen() {
  return {{"flite", "kal16", 105}, {"flite", "slt", 175}, {"flite", "rms", 105}};
}
std::vector<Voice> fliteHeldOut() { return {{"flite", "awb", 110}}; }
std::vector<Voice> espeakSeen() {
  std::vector<Voice> v;
  // Six accents by thirteen variants; the held-out accents (en-029,
  // en-gb-scotland) and variants (f4, m7) never speak a training sentence.
  for (const char* lang :
       {"en-us", "en", "en-gb-x-rp", "en-gb-x-gbclan", "en-gb-x-gbcwmd", "en-us-nyc"})
    for (const char* var :
         {"m1", "m2", "m3", "m4", "m5", "m6", "m8", "f1", "f2", "f3", "f5", "klatt", "klatt3"})
      v.push_back({"espeak", std::string(lang) + "+" + var, 0});
  return v;
}
std::vector<Voice> espeakHeldOut() {
  return {{"espeak", "en-029+f4", 0}, {"espeak", "en-gb-scotland+m7", 0}};
}

std::vector<Voice> festivalVoices() {
  return {{"festival", "cmu_us_slt_arctic_hts", 0}, {"festival", "kal_diphone", 105}};
}

// True when every festival voice of festivalVoices() is installed where
// Debian's voice packages put them.
bool festivalVoicesInstalled() {
  for (const Voice& v : festivalVoices()) {
    glob_t found;
    const std::string pattern = "/usr/share/festival/voices/*/" + v.name;
    const int status = glob(pattern.c_str(), GLOB_ONLYDIR, nullptr, &found);
    globfree(&found);
    if (status != 0) return false;
  }
  return true;
}

std::vector<Utterance> makePlan(const Settings& st, const std::vector<Voice>& seen,
                                const std::vector<Voice>& heldOut,
                                const std::vector<Voice>& festival,
                                const std::vector<int>& trainIdx, const std::vector<int>& validIdx,
                                const std::vector<int>& testIdx) {
  std::vector<Utterance> plan;
  Rng rng(mixSeed(static_cast<uint64_t>(st.seed), 4));
  // festival (the slowest synthesiser) speaks a share of the training
  // and validation utterances instead of the voice drawn for them. Its draws
  // come from a generator of their own, two per utterance whether or not
  // festival is there, so that every other utterance stays as it was.
  Rng festRng(mixSeed(static_cast<uint64_t>(st.seed), 5));
  // Half of the utterances from flite and half from espeak-ng when both are
  // there; within a synthesiser the voices are drawn evenly.
  std::vector<const Voice*> seenFlite, seenEspeak;
  for (const Voice& v : seen) (v.synth == "flite" ? seenFlite : seenEspeak).push_back(&v);
  auto pickSeen = [&]() -> const Voice* {
    const auto& group =
        seenEspeak.empty() || (!seenFlite.empty() && rng.uniform() < 0.5) ? seenFlite : seenEspeak;
    return group[static_cast<size_t>(rng.below(static_cast<int>(group.size())))];
  };
  auto add = [&](const char* prefix, const char* set, int count, const std::vector<int>& idx,
                 const std::vector<Voice>* voices) {
    std::vector<int> order(idx);
    shuffle(order, rng);
    for (int i = 0; i < count; i++) {
      char id[32];
      snprintf(id, sizeof id, "%s%05d", prefix, i);
      const Voice* v = voices ? &(*voices)[static_cast<size_t>(i) % voices->size()] : pickSeen();
      if (!voices && strcmp(set, "test-seen") != 0) {
        const double draw = festRng.uniform();
        const int which = festRng.below(2);
        if (!festival.empty() && draw < st.festShare)
          v = &festival[static_cast<size_t>(which) % festival.size()];
      }
      plan.push_back({id, set, v, order[static_cast<size_t>(i) % order.size()]});
    }
  };
  add("tr", "train", st.ntrain, trainIdx, nullptr);
  add("va", "valid", st.nvalid, validIdx, nullptr);
  add("ts", "test-seen", st.ntest, testIdx, nullptr);
  add("th", "test-heldout", st.ntest, testIdx, &heldOut);
  return plan;
}

std::string formatDuration(double s) {
  char buf[32];
  long t = std::lround(s);
  if (t >= 3600)
    snprintf(buf, sizeof buf, "%ldh%02ldm", t / 3600, t / 60 % 60);
  else
    snprintf(buf, sizeof buf, "%ldm%02lds", t / 60, t % 60);
  return buf;
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream o(path + ".tmp");
  o << text;
  if (!o.flush()) Spanic("cannot write %s\n", (path + ".tmp").c_str());
  o.close();
  if (rename((path + ".tmp").c_str(), path.c_str()) != 0)
    Sperror("rename(\"%s.tmp\")", path.c_str());
}

// The -phonemap table, or the one beside the program (share/tarno in the
// build tree or under the install prefix).
std::string phoneMapPath(const Settings& st) {
  if (*st.phonemap) return st.phonemap;
  char* found = SdataPath("phonemap.tab");
  if (!found)
    Spanic("no phone map beside the program (share/tarno/phonemap.tab): give -phonemap\n");
  std::string path = found;
  Sfree(found);
  return path;
}

// True when `program` names an executable file, or one on the PATH.
bool onPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
  const char* path = getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && access((d + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

void makeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) Sperror("mkdir(\"%s\")", path.c_str());
}

// ---------------------------------------------------------------- the run

// The conditions -conditions may name, in the order the help lists them.
const char* const kConditions[] = {"noise", "reverb", "band", "eq",     "hum",
                                   "gain",  "clip",   "gsm",  "ambient"};

// The condition names joined by `sep`.
std::string conditionList(const char* sep) {
  std::string out;
  for (const char* c : kConditions) out += (out.empty() ? "" : sep) + std::string(c);
  return out;
}

// Reads the command line into st; returns the corpus folder argument (null
// when none was given).
char* readOptions(int argc0, char** argv0, Settings& st) {
  char* dirArg = nullptr;
  // -refphones takes no corpus folder: the folder row is given a name that
  // is not used.
  std::vector<char*> args(argv0, argv0 + argc0);
  for (int i = 1; i < argc0; i++)
    if (strcmp(argv0[i], "-refphones") == 0) {
      static char unused[] = ".";
      args.push_back(unused);
      break;
    }
  int argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  char** argv = args.data();
  const std::string conditionsHelp =
      "plain speech with just these conditions, on every utterance (comma-separated: " +
      conditionList(" ") + ")";
  SgetArgs(argc, argv, nullptr, nullptr, "-h", "-help", nullptr, "-info", nullptr, "-version",
           "1.0", "-seed", "%d", &st.seed, "seed of the sentence split, voices and conditions",
           "-ntrain", "%d", &st.ntrain, "number of training utterances", "-nvalid", "%d",
           &st.nvalid, "number of validation utterances (seen voices)", "-ntest", "%d", &st.ntest,
           "utterances in each of test-seen and test-heldout", "-jobs", "%d", &st.jobs,
           "number of worker processes", "-clean", nullptr, &st.clean,
           "plain speech: default rate and pitch, no noise or effects", "-flite", "%s", &st.flite,
           "the flite program", "-espeak", "%s", &st.espeak,
           "the espeaksynth program (empty: flite voices only)", "-festival", "%s", &st.festival,
           "the festival program (empty or not found: no festival voices)", "-festshare", "%f",
           &st.festShare, "share of training and validation utterances spoken by festival",
           "-short", "%f", &st.shortShare,
           "share of training and validation utterances that say 1-3 words of their sentence",
           "-conditions", "%s", &st.conditions, conditionsHelp.c_str(), "-noises", "%s", &st.noises,
           "folder of recorded noises (scripts/make-noises; empty: none)", "-sox", "%s", &st.sox,
           "the sox program", "-phonemap", "%s", &st.phonemap,
           "phone map table (default: share/tarno/phonemap.tab beside the program)", "-refphones",
           "%s", &st.refphones,
           "print the reference phones of this text (flite's lexicon, mapped), make no corpus",
           "-fortunes", "%s", &st.fortunes, "folder of fortune files", "-devil", "%s", &st.devil,
           "the Devil's Dictionary (dictd file; empty: not used)", nullptr, "corpus-dir", nullptr,
           nullptr, &dirArg, "folder of the corpus (made if missing)", nullptr);
  return dirArg;
}

// The reference phone string of a text, as the corpus's phn/ files hold it,
// for scripts that score other recordings of the same text.
void printReferencePhones(const Settings& st) {
  PhoneMap map(phoneMapPath(st));
  const std::string out =
      runProgram({st.flite, "-psdur", "-t", st.refphones, "-o", "/dev/null"}, "-refphones");
  printf("%s\n", phoneString(map.map("flite", parseFliteSegments(out), "-refphones")).c_str());
}

// The synthesisers found for this run.
struct Synths {
  bool espeak = false, festival = false;
};

void checkCounts(const Settings& st) {
  if (st.ntrain < 1 || st.nvalid < 1 || st.ntest < 1)
    Spanic("-ntrain, -nvalid and -ntest must be at least 1 (got %d, %d, %d)\n", st.ntrain,
           st.nvalid, st.ntest);
  if (st.jobs < 1 || st.jobs > 64) Spanic("-jobs must be 1 to 64 (got %d)\n", st.jobs);
}

// Checks the programs and shares of st and splits -conditions into
// st.forced; a festival that is not found is left out with a note.
Synths checkSettings(Settings& st) {
  Synths use;
  use.espeak = *st.espeak != 0;
  if (use.espeak && access(st.espeak, X_OK) != 0)
    Spanic("cannot run the espeaksynth program %s\n", st.espeak);
  if (st.festShare < 0 || st.festShare > 1)
    Spanic("-festshare must be 0 to 1 (got %g)\n", st.festShare);
  if (st.shortShare < 0 || st.shortShare > 1)
    Spanic("-short must be 0 to 1 (got %g)\n", st.shortShare);
  use.festival = *st.festival && st.festShare > 0;
  if (use.festival && !onPath(st.festival)) {
    fprintf(stderr, "%s: %s not found: no festival voices in this corpus\n", ScommandName,
            st.festival);
    use.festival = false;
  }
  // festival without its voice packages would fail at its first utterance.
  if (use.festival && !festivalVoicesInstalled()) {
    fprintf(stderr,
            "%s: festival has none of its voices (packages festvox-us-slt-hts, "
            "festvox-kallpc16k): no festival voices in this corpus\n",
            ScommandName);
    use.festival = false;
  }
  if (*st.conditions) {
    std::istringstream names(st.conditions);
    for (std::string name; std::getline(names, name, ',');) {
      if (std::find_if(std::begin(kConditions), std::end(kConditions),
                       [&](const char* c) { return name == c; }) == std::end(kConditions))
        Spanic("-conditions: unknown condition \"%s\" (%s)\n", name.c_str(),
               conditionList(", ").c_str());
      st.forced.push_back(name);
    }
  }
  return use;
}

// The sorted sentences and the indices of the training, validation and test
// sentences among them: test, then validation, from the shuffled list.
struct Sentences {
  std::vector<std::string> all;
  std::vector<int> train, valid, test;
};

Sentences splitAllSentences(const Settings& st) {
  Sentences s;
  s.all = corpusSentences(st.fortunes, st.devil);
  std::sort(s.all.begin(), s.all.end());
  s.all.erase(std::unique(s.all.begin(), s.all.end()), s.all.end());
  const int nTestSent = std::min(st.ntest, 400), nValidSent = std::min(st.nvalid, 400);
  SentenceSplit split =
      splitSentences(s.all, static_cast<uint64_t>(st.seed), nTestSent, nValidSent);
  auto indices = [&](const std::vector<std::string>& part) {
    std::vector<int> idx;
    for (const std::string& t : part)
      idx.push_back(
          static_cast<int>(std::lower_bound(s.all.begin(), s.all.end(), t) - s.all.begin()));
    return idx;
  };
  s.train = indices(split.train);
  s.valid = indices(split.valid);
  s.test = indices(split.test);
  return s;
}

// The voices of this run.
struct Voices {
  std::vector<Voice> seen, heldOut, festival;
};

Voices voicesOf(const Synths& use) {
  Voices v;
  v.seen = fliteSeen();
  v.heldOut = fliteHeldOut();
  if (use.espeak) {
    for (const Voice& x : espeakSeen()) v.seen.push_back(x);
    for (const Voice& x : espeakHeldOut()) v.heldOut.push_back(x);
  }
  if (use.festival) v.festival = festivalVoices();
  return v;
}

// The folder's corpus.conf: the settings a run must share with the runs
// that made the folder's utterances before it.
std::string corpusConf(const Settings& st, const Synths& use, size_t nSentences,
                       const NoiseBank& bank) {
  std::ostringstream conf;
  conf << "seed " << st.seed << "\nntrain " << st.ntrain << "\nnvalid " << st.nvalid << "\nntest "
       << st.ntest << "\nespeak " << (use.espeak ? "yes" : "no") << "\nsentences " << nSentences
       << "\n";
  if (use.festival) conf << "festival " << st.festShare << "\n";
  if (st.clean) conf << "clean yes\n";
  if (!st.forced.empty()) conf << "conditions " << st.conditions << "\n";
  if (!bank.names.empty()) conf << "noises " << bank.names.size() << "\n";
  if (st.shortShare > 0) conf << "short " << st.shortShare << "\n";
  return conf.str();
}

// Makes the folder and its subfolders; a folder made with other settings
// (another corpus.conf) is refused. READY goes until the run completes.
void prepareFolder(const Settings& st, const std::string& conf) {
  makeDir(st.dir);
  for (const char* sub : {"raw", "lab", "phn", "cond", "tmp"}) makeDir(st.dir + "/" + sub);
  const std::string confPath = st.dir + "/corpus.conf";
  if (exists(confPath)) {
    std::ifstream in(confPath);
    std::stringstream old;
    old << in.rdbuf();
    if (old.str() != conf)
      Spanic("%s was made with other settings (see %s): use another folder or remove it\n",
             st.dir.c_str(), confPath.c_str());
  } else {
    writeText(confPath, conf);
  }
  unlink((st.dir + "/READY").c_str());
}

// Worker k's loop: makes the utterances k, k + jobs, ... of the plan that
// have no label file yet, and reports each one on `report` ("made" or
// "had", its seconds of speech, k and the processor time so far).
[[noreturn]] void workerLoop(const Settings& st, int k, const PhoneMap& map, const Voices& voices,
                             const Sentences& sentences, const std::vector<Utterance>& plan,
                             const NoiseBank& bank, int report) {
  const std::string tmp = st.dir + "/tmp/w" + std::to_string(k);
  std::vector<float> babble;
  bool haveBabble = false;
  FestivalProcess festival;
  for (size_t i = static_cast<size_t>(k); i < plan.size(); i += static_cast<size_t>(st.jobs)) {
    const Utterance& u = plan[i];
    char line[128];
    const std::string lab = st.dir + "/lab/" + u.id + ".lab";
    if (exists(lab)) {
      snprintf(line, sizeof line, "had %.3f\n",
               static_cast<double>(fileSize(st.dir + "/raw/" + u.id + ".raw")) / 2 / kSampleRate);
    } else {
      if (!haveBabble) {
        babble = makeBabblePool(st, map, voices.seen, sentences.all, sentences.train, tmp);
        haveBabble = true;
      }
      Made m = makeUtterance(st, map, festival, u,
                             spokenText(st, u, sentences.all[static_cast<size_t>(u.sentence)]),
                             babble, bank, tmp);
      snprintf(line, sizeof line, "made %.3f\n", m.seconds);
    }
    // Append this worker's processor time so far, its own and that of the
    // synthesisers and sox it ran, so that speed can be told per core on a
    // busy machine.
    struct rusage self, kids;
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &kids);
    auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    double cpu = secs(self.ru_utime) + secs(self.ru_stime) + secs(kids.ru_utime) +
                 secs(kids.ru_stime) + festival.cpuSeconds();
    size_t len = strlen(line);
    snprintf(line + len - 1, sizeof line - len + 1, " %d %.3f\n", k, cpu);
    if (write(report, line, strlen(line)) < 0) _exit(1);
  }
  festival.stop();
  _exit(0);
}

// Runs the workers and follows their reports: one progress line every few
// seconds on standard error, and the last one when all are done. A worker
// that failed, or utterances missing, end the process (what was made is
// kept for the next run).
void makeUtterances(const Settings& st, const PhoneMap& map, const Voices& voices,
                    const Sentences& sentences, const std::vector<Utterance>& plan,
                    const NoiseBank& bank) {
  int report[2];
  if (pipe(report) != 0) Sperror("pipe");
  std::vector<pid_t> workers;
  for (int k = 0; k < st.jobs; k++) {
    pid_t pid = fork();
    if (pid < 0) Sperror("fork");
    if (pid == 0) {
      close(report[0]);
      workerLoop(st, k, map, voices, sentences, plan, bank, report[1]);
    }
    workers.push_back(pid);
  }
  close(report[1]);

  const auto t0 = std::chrono::steady_clock::now();
  auto lastShown = t0;
  long done = 0, made = 0;
  std::vector<double> cpuOf(static_cast<size_t>(st.jobs), 0.0);
  double hours = 0, madeSeconds = 0;
  FILE* in = fdopen(report[0], "r");
  char line[128];
  auto show = [&](bool final) {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double left = made > 0 ? elapsed / made * (static_cast<double>(plan.size()) - done) : 0;
    double cpu = 0;
    for (double c : cpuOf) cpu += c;
    fprintf(stderr,
            "%s: %ld/%zu utterances, %.2f h of speech, %.1fx real time (%.1fx per core), "
            "%s left%s\n",
            ScommandName, done, plan.size(), hours, elapsed > 0 ? madeSeconds / elapsed : 0.0,
            cpu > 0 ? madeSeconds / cpu : 0.0, formatDuration(left).c_str(),
            final ? " (done)" : "");
    fflush(stderr);
  };
  while (fgets(line, sizeof line, in)) {
    double sec = 0, cpu = 0;
    int worker = 0;
    char kind[8];
    if (sscanf(line, "%7s %lf %d %lf", kind, &sec, &worker, &cpu) != 4) continue;
    if (worker >= 0 && worker < st.jobs) cpuOf[static_cast<size_t>(worker)] = cpu;
    done++;
    hours += sec / 3600;
    if (kind[0] == 'm') {
      made++;
      madeSeconds += sec;
    }
    auto now = std::chrono::steady_clock::now();
    if (done < static_cast<long>(plan.size()) &&
        std::chrono::duration<double>(now - lastShown).count() >= 5) {
      show(false);
      lastShown = now;
    }
  }
  fclose(in);
  bool failed = false;
  for (pid_t pid : workers) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
  }
  if (failed || done != static_cast<long>(plan.size()))
    Spanic(
        "corpus %s is not complete (%ld of %zu utterances): the utterances made are kept; "
        "run again to go on\n",
        st.dir.c_str(), done, plan.size());
  show(true);
}

// The utterance table utts.tsv and the conditions table cond.tsv of the
// finished utterances, then READY last.
void writeTables(const Settings& st, const std::vector<Utterance>& plan,
                 const std::vector<std::string>& sentences) {
  std::vector<std::string> sentNames, voices, texts;
  std::vector<UttRecord> table;
  std::string condTable = "id\tconditions\n";
  for (const Utterance& u : plan) {
    char sent[16];
    snprintf(sent, sizeof sent, "s%05d", u.sentence);
    sentNames.push_back(sent);
    voices.push_back(u.voice->label());
    texts.push_back(spokenText(st, u, sentences[static_cast<size_t>(u.sentence)]).text);
    std::ifstream c(st.dir + "/cond/" + u.id);
    std::string cline;
    std::getline(c, cline);
    condTable += u.id + "\t" + cline + "\n";
  }
  for (size_t i = 0; i < plan.size(); i++) {
    const Utterance& u = plan[i];
    const long bytes = fileSize(st.dir + "/raw/" + u.id + ".raw");
    table.push_back({const_cast<char*>(u.id.c_str()), const_cast<char*>(u.set.c_str()),
                     const_cast<char*>(voices[i].c_str()), const_cast<char*>(sentNames[i].c_str()),
                     frameCount(bytes / 2), const_cast<char*>(texts[i].c_str()), nullptr});
  }
  char* tableText = nullptr;
  size_t tableSize = 0;
  FILE* t = open_memstream(&tableText, &tableSize);
  if (!t) Sperror("open_memstream");
  SfwriteUtts(t, table.data(), static_cast<int>(table.size()));
  fclose(t);
  writeText(st.dir + "/utts.tsv", std::string(tableText, tableSize));
  free(tableText);
  writeText(st.dir + "/cond.tsv", condTable);
  rmdir((st.dir + "/tmp").c_str());
  writeText(st.dir + "/READY", "");
}

}  // namespace

int main(int argc, char** argv) {
  Settings st;
  const char* dirArg = readOptions(argc, argv, st);
  if (st.refphones) {
    printReferencePhones(st);
    return 0;
  }
  if (!dirArg || !*dirArg) Spanic("no corpus folder given\n");
  st.dir = dirArg;
  checkCounts(st);
  const PhoneMap map(phoneMapPath(st));
  const Synths use = checkSettings(st);
  NoiseBank bank;
  if (*st.noises) bank = readNoiseBank(st.noises);
  if (bank.names.empty() &&
      std::find(st.forced.begin(), st.forced.end(), "ambient") != st.forced.end())
    Spanic("-conditions ambient needs the recorded noises of -noises\n");

  const Sentences sentences = splitAllSentences(st);
  const Voices voices = voicesOf(use);
  const std::vector<Utterance> plan = makePlan(st, voices.seen, voices.heldOut, voices.festival,
                                               sentences.train, sentences.valid, sentences.test);
  prepareFolder(st, corpusConf(st, use, sentences.all.size(), bank));
  makeUtterances(st, map, voices, sentences, plan, bank);
  writeTables(st, plan, sentences.all);
  return 0;
}
