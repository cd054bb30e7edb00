#include "nettrain/trainer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>

#include "lnadecode/settings.h"
#include "nettrain/features.h"
#include "slib/lna/modelfiles.h"
#include "slib/lna/modelfolder.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string hms(double seconds) {
  char buf[32];
  const long s = std::lround(std::max(0.0, seconds));
  snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

// Writes `name` through `body` under a temporary name, renamed when complete.
void writeWhole(const std::string& name, const char* mode, const std::function<void(FILE*)>& body) {
  const std::string tmp = name + ".tmp";
  FILE* f = Sfopen(tmp.c_str(), mode);
  body(f);
  Sfclose(f);
  if (rename(tmp.c_str(), name.c_str()) != 0) Sperror("rename(%s, %s)", tmp.c_str(), name.c_str());
}

// The files of a model folder that a new run would replace.
const SmodelFile kModelFiles[] = {SMODEL_NETWORK, SMODEL_WEIGHTS, SMODEL_CHECKPOINT, SMODEL_PRIORS,
                                  SMODEL_PHONES,  SMODEL_DECODE,  SMODEL_RUN};

// Ends the process when a weight of `net` (read from the network file
// `name`) is not a finite number: training would turn every weight into nan.
// A text file's value is named by its line (the first such value in the
// file), a binary one's by its matrix, row and column.
void refuseNonFiniteWeights(SrnnNet* net, const char* name) {
  for (const CheckpointMatrix& m : weightMatrices(net))
    for (int r = 0; r < m.nrows; r++)
      for (int c = 0; c < m.ncols; c++) {
        if (std::isfinite(m.rows[r][c])) continue;
        FILE* f = Sfopen(name, "r");
        char* line = nullptr;
        size_t size = 0;
        for (long number = 1; getline(&line, &size, f) > 0; number++) {
          if (line[0] == '#') continue;
          for (char* word = strtok(line, " \t\r\n"); word; word = strtok(nullptr, " \t\r\n")) {
            char* end;
            const float v = strtof(word, &end);
            if (end != word && *end == '\0' && !std::isfinite(v))
              Spanic("%s line %ld: %s is not a finite number\n", name, number, word);
          }
        }
        free(line);
        Sfclose(f);
        Spanic("%s: %s row %d column %d is not a finite number\n", name, m.name, r, c);
      }
}

// A loss that is not a finite number means the weights have left the
// numbers: nothing more can be learnt, and nothing of this epoch is written.
void refuseNonFiniteLoss(double loss, const char* set, int epoch) {
  if (std::isfinite(loss)) return;
  Spanic(
      "the %s loss became %s in epoch %d: training stopped; the model folder keeps the network "
      "and checkpoint of the last good epoch (a smaller -step, -up or -init network may help)\n",
      set, std::isnan(loss) ? "nan" : "infinite", epoch);
}

BatchStats evaluate(RnnBatch& engine, const std::vector<Batch>& batches) {
  BatchStats total;
  for (const Batch& b : batches) {
    BatchStats s = engine.forward(b.utts.data(), static_cast<int>(b.utts.size()), false);
    total.loss += s.loss;
    total.frames += s.frames;
    total.correct += s.correct;
  }
  return total;
}

}  // namespace

void checkOptions(const TrainOptions& o) {
  if (o.nstate < 1 || o.nstate > 4096) Spanic("-nstate %d: expected 1 to 4096\n", o.nstate);
  if (o.delay < 0 || o.delay > 100) Spanic("-delay %d: expected 0 to 100\n", o.delay);
  if (o.warmup < 0 || o.warmup > 1000) Spanic("-warmup %d: expected 0 to 1000\n", o.warmup);
  if (o.batchSize < 1 || o.batchSize > 4096) Spanic("-batch %d: expected 1 to 4096\n", o.batchSize);
  if (o.maxEpochs < 1 || o.patience < 1) Spanic("-epochs and -patience must be at least 1\n");
  if (!(o.step > 0.0f) || !(o.up >= 1.0f) || !(o.down > 0.0f && o.down <= 1.0f) ||
      !(o.avgFactor >= 0.0f && o.avgFactor < 1.0f))
    Spanic("expected -step > 0, -up >= 1, 0 < -down <= 1, 0 <= -avg < 1\n");
  if (o.jobs < 1 || o.jobs > 64) Spanic("-jobs %d: expected 1 to 64\n", o.jobs);
  if (o.maxUtts < 0) Spanic("-maxutts %d: expected 0 (all) or more\n", o.maxUtts);
  if (o.resume && o.replace) Spanic("-resume and -replace exclude each other\n");
  if (o.forgetBest && !o.resume) Spanic("-forgetbest needs -resume\n");
  if (o.initName && o.resume) Spanic("-init and -resume exclude each other\n");
}

std::vector<Batch> makeBatches(const std::vector<CorpusUtt>& corpus, int size) {
  std::vector<int> order(corpus.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return corpus[a].frames < corpus[b].frames; });
  std::vector<Batch> batches;
  for (size_t i = 0; i < order.size(); i++) {
    if (i % size == 0) batches.emplace_back();
    const CorpusUtt& u = corpus[order[i]];
    TrainUtt t;
    t.feats = u.feats.data();
    t.targets = u.targets.data();
    t.frames = u.frames;
    batches.back().utts.push_back(t);
    batches.back().frames += u.frames;
  }
  return batches;
}

Trainer::Trainer(const TrainOptions& options) : o(options), out(options.outDir) {
  checkOptions(o);
  SsimdLevel();  // settled here, before the feature threads read it
  if (access(o.phiName, R_OK) != 0) Sperror("cannot read phone set %s", o.phiName);
  FILE* f = Sfopen(o.phiName, "r");
  int n = 0;
  PhiRecord* table = SfreadPhi(f, o.phiName, &n);
  Sfclose(f);
  phones.assign(table, table + n);
  Sfree(table);
  if (phones.empty()) Spanic("%s: the phone set is empty\n", o.phiName);
  if (phones.size() > static_cast<size_t>(kMaxPhones))
    Spanic("%s: %zu phones, but at most %d can be trained\n", o.phiName, phones.size(), kMaxPhones);
  started = now();
}

Trainer::~Trainer() {
  if (folderLock >= 0) close(folderLock);
  delete engine;
  if (net) SrnnFree(net);
}

void Trainer::prepareFolder() {
  struct stat info;
  if (stat(out.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) Spanic("%s exists and is not a folder\n", out.c_str());
    std::string held;
    for (SmodelFile kind : kModelFiles)
      if (access(file(kind).c_str(), F_OK) == 0)
        held += std::string(held.empty() ? "" : ", ") + SmodelFileName(kind);
    if (!held.empty() && !o.resume && !o.replace)
      Spanic(
          "%s already holds a model (%s): give -resume to continue its training or -replace to "
          "train a new one in its place\n",
          out.c_str(), held.c_str());
  } else if (mkdir(out.c_str(), 0777) != 0) {
    Sperror("cannot make the folder %s", out.c_str());
  }
  if (o.resume && access(file(SMODEL_CHECKPOINT).c_str(), R_OK) != 0)
    Sperror("-resume: cannot read %s", file(SMODEL_CHECKPOINT).c_str());
  // The folder is locked while this run writes it (the lock goes with the
  // process, however it ends): a run that holds it is alive, and the
  // temporaries found once it is taken are a killed run's.
  folderLock = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderLock < 0) Sperror("cannot open the folder %s", out.c_str());
  if (flock(folderLock, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      Spanic("%s: another nettrain is writing this model folder; wait for it to end\n",
             out.c_str());
    Sperror("cannot lock the folder %s", out.c_str());
  }
  removeLeftovers();
}

void Trainer::removeLeftovers() {
  // Each file is written as NAME.tmp, itself written under .NAME.tmp.XXXXXX
  // (the features' files as .NAME.XXXXXX) and renamed when complete.
  std::vector<std::string> names;
  for (SmodelFile kind : kModelFiles) names.push_back(SmodelFileName(kind));
  names.insert(names.end(), {"train.norm", "valid.norm"});
  DIR* dir = opendir(out.c_str());
  if (!dir) Sperror("cannot read the folder %s", out.c_str());
  std::vector<std::string> left;
  while (struct dirent* e = readdir(dir)) {
    const std::string entry = e->d_name;
    for (const std::string& name : names) {
      const std::string hidden = "." + name + ".";
      const bool temp =
          entry == name + ".tmp" ||
          (entry.size() == hidden.size() + 6 && entry.compare(0, hidden.size(), hidden) == 0) ||
          (entry.size() == hidden.size() + 10 &&
           entry.compare(0, hidden.size() + 4, hidden + "tmp.") == 0);
      if (temp) left.push_back(entry);
    }
  }
  closedir(dir);
  for (const std::string& entry : left) {
    if (unlink(file(entry.c_str()).c_str()) != 0 && errno != ENOENT)
      Sperror("cannot remove %s", file(entry.c_str()).c_str());
    fprintf(stderr, "nettrain: removed %s, left by a run that was killed\n",
            file(entry.c_str()).c_str());
  }
}

void Trainer::readCorpus() {
  trainSet = ::readCorpus(o.corpusDir, "train", phones, nInput, o.maxUtts, file("train.norm"),
                          o.jobs, o.reverse != 0);
  validSet = ::readCorpus(o.corpusDir, "valid", phones, nInput, o.maxUtts, file("valid.norm"),
                          o.jobs, o.reverse != 0);
  if (trainSet.empty())
    Spanic("%s/utts.tsv: no training utterances (set \"train\")\n", o.corpusDir);
  if (validSet.empty())
    Spanic("%s/utts.tsv: no validation utterances (set \"valid\")\n", o.corpusDir);
  int64_t validFrames = 0;
  for (const CorpusUtt& u : trainSet) trainFrames += u.frames;
  for (const CorpusUtt& u : validSet) validFrames += u.frames;
  fprintf(stderr,
          "nettrain: %zu training utterances (%lld frames), %zu validation (%lld frames), "
          "features in %.0f s\n",
          trainSet.size(), static_cast<long long>(trainFrames), validSet.size(),
          static_cast<long long>(validFrames), now() - started);
}

void Trainer::prepareModel() {
  // The network first: a checkpoint that cannot be resumed leaves the
  // folder as it was.
  const int n = static_cast<int>(phones.size());
  // The number of state units is the -init network's or the checkpoint's
  // unless -nstate is given, which then must agree with them.
  SrnnNet* init = nullptr;
  if (o.initName) {
    init = SrnnRead(o.initName);
    if (!o.nstateGiven) o.nstate = init->nState;
  }
  if (o.resume) {
    int sizes[3];
    checkpointSizes(file(SMODEL_CHECKPOINT).c_str(), sizes);
    if (!o.nstateGiven) o.nstate = sizes[1];
  }
  if (o.nstate < 1 || o.nstate > 4096)
    Spanic("%s: a network of %d states: expected 1 to 4096\n",
           o.initName ? o.initName : file(SMODEL_CHECKPOINT).c_str(), o.nstate);
  SrandInit(static_cast<unsigned>(o.seed));
  net = SrnnInit(nInput, o.nstate, n, o.delay, SRNN_TRAINING, o.step);
  net->train->avgFactor = o.avgFactor;
  if (init) {
    // Fine-tuning: the weights of a trained network of the same shape; the
    // step sizes and average changes start afresh.
    if (init->nInput != net->nInput || init->nState != net->nState ||
        init->nOutput != net->nOutput || !init->wIO)
      Spanic("-init %s: a network of %d inputs, %d states and %d outputs%s, not %d, %d and %d%s\n",
             o.initName, init->nInput, init->nState, init->nOutput,
             init->wIO ? " with input-to-output weights" : "", net->nInput, net->nState,
             net->nOutput, " with input-to-output weights");
    refuseNonFiniteWeights(init, o.initName);
    const std::vector<CheckpointMatrix> to = weightMatrices(net), from = weightMatrices(init);
    for (size_t m = 0; m < to.size(); m++)
      for (int r = 0; r < to[m].nrows; r++)
        std::copy(from[m].rows[r], from[m].rows[r] + to[m].ncols, to[m].rows[r]);
    SrnnFree(init);
  }
  if (o.resume) {
    // A checkpoint goes on in the direction of time it was trained in.
    SnetRun before{};
    if (SmodelReadRun(out.c_str(), &before) && before.reverse != o.reverse)
      Spanic("-resume: %s was trained on utterances %s; %s -reverse\n", out.c_str(),
             before.reverse ? "reversed in time" : "forward in time",
             before.reverse ? "give" : "leave out");
    const std::string name = file(SMODEL_CHECKPOINT);
    FILE* f = Sfopen(name.c_str(), "rb");
    readCheckpoint(f, name.c_str(), net, &progress);
    Sfclose(f);
    fprintf(stderr, "nettrain: resuming after epoch %d (best validation accuracy %.2f%%%s)\n",
            progress.epoch, 100.0 * progress.bestAccuracy, o.forgetBest ? ", forgotten" : "");
    if (o.forgetBest) progress.bestAccuracy = -1.0f, progress.badEpochs = 0;
  }
  // With -replace the old model goes only now, when the corpus has been read:
  // it must not be mistaken for the new one until the first epoch is written.
  if (o.replace)
    for (SmodelFile kind : kModelFiles)
      if (unlink(file(kind).c_str()) != 0 && errno != ENOENT)
        Sperror("cannot remove %s", file(kind).c_str());
  // One count added to every phone, so that no prior is zero.
  std::vector<double> count(phones.size(), 1.0);
  double total = static_cast<double>(phones.size());
  for (const CorpusUtt& u : trainSet)
    for (int16_t p : u.targets) count.at(static_cast<size_t>(p)) += 1.0, total += 1.0;
  for (double& c : count) c /= total;
  writeWhole(file(SMODEL_PRIORS), "w",
             [&](FILE* f) { SfwritePriors(f, phones.data(), n, count.data()); });
  // The phone set as it was read (decompressed when it was a .gz file).
  std::vector<char> phi;
  FILE* in = Sfopen(o.phiName, "r");
  int c;
  while ((c = getc(in)) != EOF) phi.push_back(static_cast<char>(c));
  Sfclose(in);
  writeWhole(file(SMODEL_PHONES), "w",
             [&](FILE* f) { Sfwrite(phi.data(), 1, static_cast<int>(phi.size()), f); });
  // The decoder's settings (its defaults, to be tuned) and how the network
  // is run: the delay trained for and the front end that made its inputs.
  writeWhole(file(SMODEL_DECODE), "w", [&](FILE* f) {
    writeDecodeSettings(f, DecodeSettings(),
                        "lnadecode's settings for this model (NAME VALUE: an option without its "
                        "dash)");
  });
  SnetRun run = frontEndSettings(nInput);
  run.delay = o.delay;
  run.reverse = o.reverse;
  writeWhole(file(SMODEL_RUN), "w", [&](FILE* f) { SmodelWriteRun(f, &run); });

  engine = new RnnBatch(nInput, o.nstate, n, o.delay, o.warmup);
  engine->loadWeights(net);
  sortedBatches = makeBatches(trainSet, o.batchSize);
  validBatches = makeBatches(validSet, o.batchSize);
}

float roundToBfloat16(float x) {
  uint32_t bits;
  memcpy(&bits, &x, 4);
  if ((bits & 0x7F800000u) == 0x7F800000u) return x;  // infinities and NaN stay
  bits = (bits + 0x7FFFu + ((bits >> 16) & 1u)) & 0xFFFF0000u;
  memcpy(&x, &bits, 4);
  return x;
}

void Trainer::writeNetwork() {
  // The network file without the training record, then netrun's weights
  // converted from the file just written.
  SrnnNet plain = *net;
  plain.mode &= ~SRNN_TRAINING;
  plain.train = nullptr;
  writeWhole(file(SMODEL_NETWORK), "w", [&](FILE* f) { SrnnFprint(&plain, f); });
  SrnnNet* saved = SrnnRead(file(SMODEL_NETWORK).c_str());
  // With -bf16 netrun's weights are rounded to bfloat16 values (the float's
  // upper 16 bits, to nearest even), which netrun keeps in half the memory.
  if (o.bf16)
    for (const CheckpointMatrix& m : weightMatrices(saved))
      for (int r = 0; r < m.nrows; r++)
        for (int c = 0; c < m.ncols; c++) m.rows[r][c] = roundToBfloat16(m.rows[r][c]);
  writeWhole(file(SMODEL_WEIGHTS), "wb", [&](FILE* f) { writeNetrunWeights(f, saved); });
  SrnnFree(saved);
}

void Trainer::runEpoch() {
  const int epoch = progress.epoch + 1;
  // Each epoch's order depends only on the seed and the epoch, so that a
  // resumed run repeats the uninterrupted one.
  std::mt19937 shuffle(static_cast<unsigned>(o.seed) * 1000003u + static_cast<unsigned>(epoch));
  std::vector<Batch> batches = sortedBatches;
  std::shuffle(batches.begin(), batches.end(), shuffle);
  const double epochStart = now();
  double lastLine = epochStart;
  BatchStats seen;
  int64_t framesDone = 0;
  for (size_t i = 0; i < batches.size(); i++) {
    const Batch& b = batches[i];
    BatchStats s = engine->forward(b.utts.data(), static_cast<int>(b.utts.size()), true);
    refuseNonFiniteLoss(s.loss, "training", epoch);
    engine->backward();
    engine->addGradients(net);
    SrnnUpdate(net, o.up, o.down);
    engine->loadWeights(net);
    seen.loss += s.loss;
    seen.frames += s.frames;
    seen.correct += s.correct;
    framesDone += b.frames;
    const double t = now();
    if (t - lastLine >= 5.0 && i + 1 < batches.size()) {
      lastLine = t;
      const double fps = framesDone / (t - epochStart);
      char validText[16] = "-";
      if (progress.bestAccuracy >= 0)
        snprintf(validText, sizeof validText, "%.1f%%", 100.0 * progress.bestAccuracy);
      fprintf(stderr,
              "epoch %d  batch %zu/%zu  %.0f frames/s  train loss %.3f  acc %.1f%%  "
              "best valid acc %s  epoch left %s\n",
              epoch, i + 1, batches.size(), fps, seen.loss / std::max<int64_t>(1, seen.frames),
              100.0 * seen.correct / std::max<int64_t>(1, seen.frames), validText,
              hms((trainFrames - framesDone) / fps).c_str());
    }
  }
  net->train->passes += 1.0f;
  const double epochSeconds = now() - epochStart;
  const BatchStats v = evaluate(*engine, validBatches);
  refuseNonFiniteLoss(v.loss, "validation", epoch);
  const float accuracy =
      static_cast<float>(v.correct) / static_cast<float>(std::max<int64_t>(1, v.frames));
  progress.epoch = epoch;
  const bool better = accuracy > progress.bestAccuracy;
  if (better) {
    progress.bestAccuracy = accuracy;
    progress.badEpochs = 0;
    writeNetwork();
  } else {
    progress.badEpochs++;
  }
  writeWhole(file(SMODEL_CHECKPOINT), "wb", [&](FILE* f) { writeCheckpoint(f, net, progress); });
  // Training ends at the last epoch at the latest, and no sooner than when
  // the remaining patience runs out.
  const int most = o.maxEpochs - epoch;
  const int least = std::min(most, o.patience - progress.badEpochs);
  const double perEpoch = epochSeconds + 1.0;
  fprintf(stderr,
          "epoch %d done  %.0f frames/s  train loss %.3f  acc %.1f%%  valid loss %.3f  "
          "valid acc %.2f%%%s  time left %s to %s\n",
          epoch, trainFrames / epochSeconds, seen.loss / std::max<int64_t>(1, seen.frames),
          100.0 * seen.correct / std::max<int64_t>(1, seen.frames),
          v.loss / std::max<int64_t>(1, v.frames), 100.0 * accuracy, better ? " (best)" : "",
          hms(least * perEpoch).c_str(), hms(most * perEpoch).c_str());
}

void Trainer::train() {
  while (progress.epoch < o.maxEpochs && progress.badEpochs < o.patience) runEpoch();
  fprintf(stderr, "nettrain: stopped after epoch %d; best validation frame accuracy %.2f%%; %s\n",
          progress.epoch, 100.0 * progress.bestAccuracy, hms(now() - started).c_str());
}
