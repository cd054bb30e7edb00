#include "tarnobatch/stages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>

#include "featnorm/norm.h"
#include "lnadecode/decoder.h"
#include "lnadecode/phonefiles.h"
#include "lnadecode/settings.h"
#include "netrun/input.h"
#include "netrun/kernels.h"
#include "netrun/posteriors.h"
#include "netrun/runloop.h"
#include "slib/dsp/wave.h"
#include "slib/lna/arpa.h"
#include "slib/lna/lna.h"
#include "slib/lna/merge.h"
#include "slib/lna/modelfolder.h"
#include "slib/slib.h"

namespace {

bool endsWith(const std::string& s, const char* tail) {
  const size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The file's name is said by the caller, with the message.
[[noreturn]] void fail(const std::string& input, const std::string& why) {
  (void)input;
  throw BatchFailure{why};
}

// A memory stream that writes into a growing buffer (open_memstream); the
// buffer belongs to the stream until it is closed.
struct MemoryOut {
  char* data = nullptr;
  size_t size = 0;
  FILE* stream = nullptr;
  MemoryOut() {
    stream = open_memstream(&data, &size);
    if (!stream) Sperror("open_memstream");
  }
  // Closes the stream and moves its bytes into `into`.
  void take(std::string* into) {
    if (stream && fclose(stream) != 0) Sperror("closing a memory stream");
    stream = nullptr;
    into->assign(data ? data : "", size);
  }
  ~MemoryOut() {
    if (stream) fclose(stream);
    free(data);
  }
};

// A read stream over bytes held elsewhere.
struct MemoryIn {
  FILE* stream = nullptr;
  explicit MemoryIn(const std::string& bytes) {
    // fmemopen refuses a size of 0 on older C libraries: an empty input is
    // /dev/null's.
    stream = bytes.empty() ? fopen("/dev/null", "rb")
                           : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (!stream) Sperror("fmemopen");
  }
  ~MemoryIn() {
    if (stream) fclose(stream);
  }
};

// The library's record of gzip processes is shared by the whole process:
// opening and closing ".gz" inputs take turns.
std::mutex gzLock;

// An input file opened as featplp opens it; closed on every path.
struct InputFile {
  FILE* file = nullptr;
  FILE* waveData = nullptr;
  bool gz = false;
  // Closes the input; a gzip that failed (a damaged or cut ".gz") fails the
  // file.
  void close() {
    if (waveData) fclose(waveData);
    waveData = nullptr;
    FILE* f = file;
    file = nullptr;
    if (!f) return;
    if (!gz) {
      fclose(f);
      return;
    }
    std::lock_guard<std::mutex> g(gzLock);
    Sfclose(f);
  }
  ~InputFile() {
    // After a failure: the failure in hand is the one reported.
    try {
      close();
    } catch (const BatchFailure&) {
    }
  }
};

// The first bytes of a regular file (up to n).
std::string headOf(const std::string& name, size_t n) {
  std::string bytes(n, '\0');
  FILE* f = fopen(name.c_str(), "rb");
  if (!f) return std::string();
  bytes.resize(fread(&bytes[0], 1, n, f));
  fclose(f);
  return bytes;
}

// True when the block is printable text (featplp's test for a text file
// given as samples: its first kilobyte, at least 64 bytes, without control
// bytes other than tab, line feed, form feed and carriage return).
bool looksLikeText(const std::string& head) {
  if (head.size() < 64) return false;
  for (unsigned char c : head.substr(0, 1024))
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || c == 0x7f) return false;
  return true;
}

// Refuses a WAVE file whose data chunk the file ends before, or whose data
// size is 0: featplp reads such a file to its end with a warning, a result
// not to be trusted in a batch.
void checkWaveLength(const std::string& input) {
  FILE* f = fopen(input.c_str(), "rb");
  if (!f) return;
  struct Closer {
    FILE* f;
    ~Closer() { fclose(f); }
  } closer{f};
  const SwavHeader header = SfreadWavHeaderAnyFormat(f);
  const long dataStart = ftell(f);
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || dataStart < 0) return;
  const long long held = static_cast<long long>(st.st_size) - dataStart;
  if (header.dataLength == 0)
    fail(input, "the WAVE data chunk gives its size as 0 (a recording that was not finished?)");
  if (static_cast<long long>(header.dataLength) > held)
    fail(input, "the WAVE data chunk says " + std::to_string(header.dataLength) +
                    " bytes but the file holds " + std::to_string(held < 0 ? 0 : held) +
                    " after the header: the file is cut short");
}

}  // namespace

struct BatchWorker {
  PlpAnalysis plp;
  std::vector<PlpAnalysis> warped;  // one analysis per warp tried
  WordSearch* words = nullptr;      // the word search, when words are asked for
  Network net;                      // the model's network with this worker's own units
  std::vector<Network> combine;     // the networks to combine, with their own units
  DataStorage data;                 // netrun's frame input, over a memory stream per file
  Posteriors* posteriors;           // netrun's output frame
  float codeToLog[256];
  std::vector<float> logPost;
  std::vector<PhoneSegment> path;
};

void loadBatchModel(BatchModel* m, const char* weights, const char* modelDir, bool decode) {
  plpCheckConfig(m->plp, m->hiPassFreq);
  m->network = readNetwork(weights);
  if (m->network->nInput != m->plp.nplp)
    Spanic("%s: a network of %d inputs; the features have %d channels\n", weights,
           m->network->nInput, m->plp.nplp);
  // The vector level is chosen once, here, before the workers share it.
  SsimdLevel();
  m->unitStart.assign(m->network->unit, m->network->unit + m->network->nUnit);
  m->decode = decode;
  if (!decode) return;

  // As lnadecode -model DIR: the decoder core finds the folder's phone set,
  // priors, tuned settings and phone language model.
  DecoderRequest request;
  request.model = modelDir;
  const DecoderFiles files = findDecoderFiles(request);
  PhoneDecoder decoder;
  loadPhoneDecoder(
      &decoder, files,
      decodeSettingsInForce(files.settings.empty() ? nullptr : files.settings.c_str()));
  if (static_cast<int>(decoder.phones.size()) != m->network->nOutput)
    Spanic("%s: %d phones; the network %s has %d outputs\n", files.phones.c_str(),
           static_cast<int>(decoder.phones.size()), weights, m->network->nOutput);
  m->phones = decoder.phones;
  m->loop = decoder.loop;
}

void addBatchNet(BatchModel* m, const char* dir) {
  SmodelCheckFolder(dir, "-combine");
  BatchNet b;
  b.dir = dir;
  SnetRun run{};
  run.delay = b.net.delay;
  SmodelReadRun(dir, &run);
  b.net.delay = run.delay;
  b.reverse = run.reverse != 0;
  char* path = SmodelPath(dir, SMODEL_WEIGHTS);
  const std::string weights = path;
  Sfree(path);
  b.network = readNetwork(weights.c_str());
  if (b.network->nInput != m->network->nInput || b.network->nOutput != m->network->nOutput)
    Spanic("%s: a network of %d inputs and %d outputs; the main network has %d and %d\n",
           weights.c_str(), b.network->nInput, b.network->nOutput, m->network->nInput,
           m->network->nOutput);
  b.unitStart.assign(b.network->unit, b.network->unit + b.network->nUnit);
  m->combine.push_back(b);
}

const std::vector<float> kDefaultWarps(std::begin(kPlpWarpGrid), std::end(kPlpWarpGrid));

void loadBatchWords(BatchModel* m, const char* modelDir, const WordSources& sources) {
  // As lnawords -model DIR: decode.txt's phone duration, prior scale and
  // frame shift, words.txt's settings.
  char* decodeTxt = SmodelOptional(modelDir, SMODEL_DECODE);
  const DecodeSettings tuned = decodeSettingsInForce(decodeTxt);
  Sfree(decodeTxt);
  DecodeSettings s;
  s.minFrames = tuned.minFrames;
  s.priorScale = tuned.priorScale;
  s.frameShift = tuned.frameShift;
  WordDecodeSettings w;
  char* wordsTxt = SmodelOptional(modelDir, SMODEL_WORDS_SETTINGS);
  if (wordsTxt) readWordDecodeSettings(wordsTxt, w);
  Sfree(wordsTxt);
  m->words = new WordDecoder;
  loadWordDecoder(m->words, modelDir, s, w, sources);
  if (m->words->loop.nPhones != m->network->nOutput)
    Spanic("%s: %d phones; the network has %d outputs\n", m->words->phoneSet.c_str(),
           m->words->loop.nPhones, m->network->nOutput);
}

void setBatchWarps(BatchModel* m, const std::vector<float>& warps) {
  if (!warps.empty() && !m->decode)
    Spanic("choosing a frequency warp needs the model's phone decoder (phones.phi, priors.txt)\n");
  for (float warp : warps) {
    PlpConfig cfg = m->plp;
    cfg.freqWarp = warp;
    plpCheckConfig(cfg, m->hiPassFreq);
    PlpAnalysis a;
    plpInit(&a, cfg);
    plpCheckWarp(&a);
    plpFree(&a);
  }
  m->warps = warps;
}

void freeBatchModel(BatchModel* m) {
  if (m->words) freeWordDecoder(m->words);
  delete m->words;
  m->words = nullptr;
  if (m->network) freeNetwork(m->network);
  m->network = nullptr;
  for (BatchNet& b : m->combine) freeNetwork(b.network);
  m->combine.clear();
}

BatchWorker* newBatchWorker(const BatchModel& m) {
  BatchWorker* w = new BatchWorker;
  plpInit(&w->plp, m.plp);
  plpCheckWarp(&w->plp);
  w->warped.resize(m.warps.size());
  for (size_t k = 0; k < m.warps.size(); k++) {
    PlpConfig cfg = m.plp;
    cfg.freqWarp = m.warps[k];
    plpInit(&w->warped[k], cfg);
  }
  if (m.words) w->words = new WordSearch(m.words->loop);
  // The weights are shared; the units and the sums of a pass are the
  // worker's own.
  w->net = *m.network;
  w->net.unit = Sfloat1d(m.network->nUnit);
  w->net.sum = Sfloat1d(m.network->nPanel * kPanelRows);
  for (const BatchNet& b : m.combine) {
    w->combine.push_back(*b.network);
    w->combine.back().unit = Sfloat1d(b.network->nUnit);
    w->combine.back().sum = Sfloat1d(b.network->nPanel * kPanelRows);
  }
  DataStorage& d = w->data;
  d.n = m.network->nInput;
  d.fpIn = 0;
  d.table = SmkIerfTab();
  d.frameBytes = SbyteFrameBytes(d.n);
  d.reader = nullptr;
  d.stream = nullptr;
  d.name = "features";
  d.frames = 0;
  d.warned = false;
  w->posteriors = initPosteriors(*m.network, nullptr);
  for (int c = 0; c < 256; c++) w->codeToLog[c] = SlnaCodeToLog(c);
  w->logPost.resize(m.loop.nPhones);
  return w;
}

void freeBatchWorker(BatchWorker* w) {
  plpFree(&w->plp);
  for (PlpAnalysis& a : w->warped) plpFree(&a);
  delete w->words;
  Sfree(w->net.unit);
  Sfree(w->net.sum);
  for (Network& n : w->combine) {
    Sfree(n.unit);
    Sfree(n.sum);
  }
  Sfree(w->data.table);
  freePosteriors(w->posteriors);
  delete w;
}

namespace {

// featplp INPUT: the PLP records.
long runPlp(const BatchModel& m, PlpAnalysis* analysis, const std::string& input, std::string* plp,
            double* seconds) {
  InputFile in;
  const char* name = input.c_str();
  in.gz = endsWith(input, ".gz");
  if (in.gz) {
    // Sfopen passes a ".gz" name through gzip, as featplp reads it.
    if (access(name, R_OK) != 0) Sperror("cannot read %s", name);
    std::lock_guard<std::mutex> g(gzLock);
    in.file = Sfopen(name, "rb");
  } else {
    in.file = fopen(name, "rb");
    if (!in.file) Sperror("cannot read %s", name);
  }
  struct stat info;
  if (fstat(fileno(in.file), &info) == 0 && S_ISDIR(info.st_mode)) fail(input, "a folder");
  setvbuf(in.file, nullptr, _IOFBF, 1 << 16);
  FILE* samples = in.file;
  int fileInfo = SFTYPE_RAW_HL;
  if (SfpeekWave(in.file)) {
    if (!in.gz) checkWaveLength(input);
    in.waveData = samples = SfopenWavSamples(in.file, name, m.plp.samFreq);
    fileInfo = SFTYPE_RAW_LH;
  } else {
    if (!in.gz && looksLikeText(headOf(input, 1024)))
      fail(input, "this looks like text, not 16-bit samples: its first kilobyte is printable");
    SwarnSampleFile(in.file, name, 0,
                    "the batch reads samples high byte first: swap the bytes of the file "
                    "(sox -t raw -r 16000 -e signed-integer -b 16 -c 1 -L FILE -B OUT.raw)");
  }
  plpCheckRead(samples, name);
  MemoryOut out;
  const long frames = plpRunStream(analysis, samples, fileInfo, m.hiPassFreq, out.stream, name);
  out.take(plp);
  in.close();
  *seconds = static_cast<double>(frames) * m.plp.frame / m.plp.samFreq;
  return frames;
}

// featnorm: the byte-coded frames of the PLP records.
void runNormalise(const BatchModel& m, const std::string& plp, std::string* codes) {
  MemoryIn plpIn(plp);
  MemoryOut coded;
  FrameFormat format;
  format.ninp = m.plp.nplp;
  format.layout = kIndex32;
  format.swap = !SbyteOrderHL();
  FrameReader* reader = newFrameReader(format, plpIn.stream, "features");
  FrameWriter* writer = newFrameWriter(format, coded.stream, "features");
  normaliseStream(reader, writer, NormConfig().decay, false);
  freeFrameReader(reader);
  freeFrameWriter(writer);
  coded.take(codes);
}

// netrun WEIGHTS - OUT on the byte-coded frames: `net` holds the worker's
// units, `shared` the network as read.
void runCodes(Network* net, const Network* shared, const std::vector<float>& unitStart,
              const RunOptions& options, BatchWorker* w, const std::string& codes,
              std::string* lna) {
  // A fresh network for every file, as a netrun run starts.
  std::memcpy(net->unit, unitStart.data(), sizeof(float) * unitStart.size());
  net->descending = shared->descending;
  MemoryIn codeIn(codes);
  MemoryOut out;
  w->data.stream = codeIn.stream;
  w->data.reader =
      SbyteOpenReader(codeIn.stream, w->data.name, w->data.n, w->data.frameBytes, nullptr);
  w->data.frames = 0;
  w->data.warned = false;
  struct Emit {
    const RunOptions* options;
    FILE* out;
  } emit{&options, out.stream};
  ::runNetwork(
      net, nullptr, nullptr, options, &w->data,
      [](void* user, Posteriors* posteriors, int flag) {
        Emit* e = static_cast<Emit*>(user);
        outputPosteriors(posteriors, *e->options, e->out, flag, false);
      },
      &emit);
  SlnaCloseReader(w->data.reader);
  w->data.reader = nullptr;
  w->data.stream = nullptr;
  out.take(lna);
}

// The combination: every further network on the same codes (a reversed one
// on each utterance's frames last to first, its output put back in time
// order), then lnamerge of the main network's LNA frames and theirs.
void runCombination(const BatchModel& m, BatchWorker* w, const std::string& input,
                    const std::string& codes, std::string* lna) {
  const int nOut = m.network->nOutput;
  std::vector<std::string> streams(1 + m.combine.size());
  streams[0].swap(*lna);
  std::string reversed;
  for (size_t j = 0; j < m.combine.size(); j++) {
    const BatchNet& b = m.combine[j];
    if (b.reverse && reversed.empty()) {
      reversed = codes;
      SframesReverse(reinterpret_cast<unsigned char*>(&reversed[0]),
                     static_cast<long>(codes.size() / w->data.frameBytes), w->data.frameBytes);
    }
    std::string& out = streams[j + 1];
    runCodes(&w->combine[j], b.network, b.unitStart, b.net, w, b.reverse ? reversed : codes, &out);
    if (b.reverse)
      SframesReverse(reinterpret_cast<unsigned char*>(&out[0]),
                     static_cast<long>(out.size() / (nOut + 1)), nOut + 1);
  }
  std::vector<std::unique_ptr<MemoryIn>> in;
  std::vector<FILE*> files;
  std::vector<std::string> names{input};
  for (const BatchNet& b : m.combine) names.push_back(input + " (" + b.dir + ")");
  std::vector<const char*> nameText;
  for (size_t j = 0; j < streams.size(); j++) {
    in.emplace_back(new MemoryIn(streams[j]));
    files.push_back(in.back()->stream);
    nameText.push_back(names[j].c_str());
  }
  SlnaMerger* merger = SlnaMergeOpen(files.data(), nameText.data(), static_cast<int>(files.size()),
                                     nOut, 1, "phones.phi");
  lna->clear();
  int got;
  while ((got = SlnaMergeNext(merger)) > 0)
    lna->append(reinterpret_cast<const char*>(merger->frame), static_cast<size_t>(nOut + 1));
  const std::string why = got < 0 ? std::string(merger->error) : std::string();
  SlnaMergeClose(merger);
  if (got < 0) fail(input, why.substr(0, why.find_last_not_of('\n') + 1));
}

// featnorm | netrun over one file's PLP frames, with the networks to
// combine merged in (lnamerge).
void runNetworks(const BatchModel& m, BatchWorker* w, const std::string& input,
                 const std::string& plp, std::string* lna) {
  std::string codes;
  runNormalise(m, plp, &codes);
  runCodes(&w->net, m.network, m.unitStart, m.net, w, codes, lna);
  if (!m.combine.empty()) runCombination(m, w, input, codes, lna);
}

// lnadecode -model DIR < LNA: one line of phones per utterance. Returns the
// best paths' score, summed over the utterances.
double runDecoder(const BatchModel& m, BatchWorker* w, const std::string& input,
                  const std::string& lna, std::string* phn) {
  double score = 0;
  MemoryIn lnaIn(lna);
  SlnaReader* reader = SlnaOpenReader(lnaIn.stream, input.c_str(), m.loop.nPhones, 1, "phones.phi");
  PhoneSearch search(m.loop);
  std::vector<PhoneSegment>& path = w->path;
  path.clear();
  bool lineStarted = false;
  auto write = [&](bool end) {
    for (const PhoneSegment& seg : path) {
      if (lineStarted) phn->push_back(' ');
      *phn += m.phones[seg.phone];
      lineStarted = true;
    }
    if (end) {
      phn->push_back('\n');
      lineStarted = false;
    }
    path.clear();
  };
  float* logPost = w->logPost.data();
  for (;;) {
    const unsigned char* codes = nullptr;
    int last = 0;
    if (SlnaReadFrame(reader, &codes, &last) <= 0) break;
    for (int p = 0; p < m.loop.nPhones; p++) logPost[p] = w->codeToLog[codes[p]];
    if (!search.step(logPost, path)) {
      fprintf(stderr,
              "%s: %s: the paths of the search did not agree for %ld frames: the utterance is "
              "cut at frame %ld\n",
              ScommandName, input.c_str(), m.loop.maxPending, search.frames());
      search.finish(path);
      score += search.pathScore();
      write(true);
      search.step(logPost, path);
    }
    if (last) {
      search.finish(path);
      score += search.pathScore();
      write(true);
    } else if (!path.empty()) {
      write(false);
    }
  }
  if (search.frames() > 0) {
    search.finish(path);
    score += search.pathScore();
    write(true);
  }
  if (reader->error[0]) SlnaFail(reader);
  SlnaCloseReader(reader);
  return score;
}

// lnawords -model DIR [-ctm] < LNA, with the worker's search.
void runWords(const BatchModel& m, BatchWorker* w, const std::string& input, const std::string& lna,
              bool ctm, std::string* text) {
  MemoryIn lnaIn(lna);
  MemoryOut out;
  SlnaReader* reader = SlnaOpenReader(lnaIn.stream, input.c_str(), m.words->loop.nPhones, 1,
                                      m.words->phoneSet.c_str());
  decodeWordStream(*m.words, *w->words, reader, ctm, out.stream);
  if (reader->error[0]) SlnaFail(reader);
  SlnaCloseReader(reader);
  out.take(text);
}

void checkFrames(const BatchModel& m, const std::string& input, long frames) {
  if (frames == 0)
    fail(input, "no frames: too few samples for one frame (a frame step is " +
                    std::to_string(m.plp.frame) + " samples)");
}

// The index of the warp whose scores are highest per frame (the first of
// equals), and the ".warp" text: that warp, then each warp and its score per
// frame.
size_t bestWarp(const BatchModel& m, const WarpScores& scores, std::string* text) {
  size_t best = 0;
  std::string table;
  for (size_t k = 0; k < m.warps.size(); k++) {
    const double perFrame = scores.sum[k] / static_cast<double>(scores.frames);
    if (perFrame > scores.sum[best] / static_cast<double>(scores.frames)) best = k;
    char line[64];
    snprintf(line, sizeof line, "%g %.4f\n", m.warps[k], perFrame);
    table += line;
  }
  char line[32];
  snprintf(line, sizeof line, "%g\n", m.warps[best]);
  *text = line + table;
  return best;
}

// Every warp through the stages (only the group's warp with a group); the
// outputs of the warp chosen, and in out->warp which it is and the scores.
void runWarps(const BatchModel& m, BatchWorker* w, const std::string& input, bool decode,
              FileOutputs* out) {
  FileOutputs trial;
  WarpScores own;
  own.sum.assign(m.warps.size(), 0.0);
  const size_t forced = out->group ? bestWarp(m, *out->group, &out->warp) : m.warps.size();
  double bestPerFrame = 0;
  for (size_t k = 0; k < m.warps.size(); k++) {
    if (out->group && k != forced) continue;
    trial.frames = runPlp(m, &w->warped[k], input, &trial.plp, &trial.seconds);
    checkFrames(m, input, trial.frames);
    runNetworks(m, w, input, trial.plp, &trial.lna);
    trial.phn.clear();
    own.sum[k] = runDecoder(m, w, input, trial.lna, &trial.phn);
    own.frames = trial.frames;
    const double perFrame = own.sum[k] / static_cast<double>(trial.frames);
    if (out->group || k == 0 || perFrame > bestPerFrame) {
      bestPerFrame = perFrame;
      std::swap(out->plp, trial.plp);
      std::swap(out->lna, trial.lna);
      std::swap(out->phn, trial.phn);
      out->frames = trial.frames;
      out->seconds = trial.seconds;
    }
  }
  if (!out->group) bestWarp(m, own, &out->warp);
  if (!decode) out->phn.clear();
}

}  // namespace

void scoreBatchWarps(const BatchModel& m, BatchWorker* w, const std::string& input,
                     WarpScores* scores) {
  FileOutputs trial;
  scores->sum.resize(m.warps.size(), 0.0);
  for (size_t k = 0; k < m.warps.size(); k++) {
    trial.frames = runPlp(m, &w->warped[k], input, &trial.plp, &trial.seconds);
    checkFrames(m, input, trial.frames);
    runNetworks(m, w, input, trial.plp, &trial.lna);
    scores->sum[k] += runDecoder(m, w, input, trial.lna, &trial.phn);
  }
  scores->frames += trial.frames;
}

void runBatchFile(const BatchModel& m, BatchWorker* w, const std::string& input, bool decode,
                  FileOutputs* out) {
  out->plp.clear();
  out->lna.clear();
  out->phn.clear();
  out->wrd.clear();
  out->ctm.clear();
  out->warp.clear();
  if (!m.warps.empty()) {
    runWarps(m, w, input, decode, out);
  } else {
    out->frames = runPlp(m, &w->plp, input, &out->plp, &out->seconds);
    checkFrames(m, input, out->frames);
    runNetworks(m, w, input, out->plp, &out->lna);
    if (decode && m.decode) runDecoder(m, w, input, out->lna, &out->phn);
  }
  if (m.words && m.wordLines) runWords(m, w, input, out->lna, false, &out->wrd);
  if (m.words && m.wordCtm) runWords(m, w, input, out->lna, true, &out->ctm);
}
