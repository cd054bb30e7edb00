// nettrain: trains the library's recurrent network (SrnnNet) on a labelled
// corpus, by back-propagation through time over whole utterances, with the
// library's per-weight adaptive step (SrnnUpdate) after every batch.
//
//   nettrain -phi models/en40/phones.phi /work/corpus out/en40
//
// Inputs are exactly what netrun feeds the network (featplp, featnorm, the
// quantile table); the target of output step t is the phone of frame
// t - delay, so the result runs with netrun's defaults. Utterances of similar
// length are batched side by side and every time step is one matrix product
// through the BLAS.
//
// Writes into the output folder:
//   net.rnn      the library's network file of the best network so far
//                (best validation frame accuracy), without training record
//   net.wts      netrun's weights file converted from net.rnn
//   priors.txt   phone priors from the training labels, "phone prior" lines
//                in channel order
//   checkpoint   the whole training state after every epoch (-resume)
//   train.norm, valid.norm   the byte-coded features, reused by the next run
// A progress line goes to standard error every few seconds.
#include <cblas.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "nettrain/corpus.h"
#include "nettrain/rnnbatch.h"
#include "slib/slib.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Batch {
  std::vector<TrainUtt> utts;
  int64_t frames = 0;
};

// Utterances sorted by length, cut into batches of at most `size`.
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

std::string hms(double seconds) {
  char buf[32];
  const long s = std::lround(std::max(0.0, seconds));
  snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

// The network file without the training record.
void writeNetwork(const SrnnNet* net, const std::string& name) {
  SrnnNet plain = *net;
  plain.mode &= ~SRNN_TRAINING;
  plain.train = nullptr;
  const std::string tmp = name + ".tmp";
  FILE* f = Sfopen(tmp.c_str(), "w");
  SrnnFprint(&plain, f);
  Sfclose(f);
  if (rename(tmp.c_str(), name.c_str()) != 0) Sperror("rename(%s, %s)", tmp.c_str(), name.c_str());
}

void convertNetwork(const std::string& rnnName, const std::string& wtsName) {
  SrnnNet* net = SrnnRead(rnnName.c_str());
  FILE* f = Sfopen(wtsName.c_str(), "wb");
  writeNetrunWeights(f, net);
  Sfclose(f);
  SrnnFree(net);
}

void writePriors(const std::vector<CorpusUtt>& train, const std::vector<std::string>& phones,
                 const std::string& name) {
  // One count added to every phone, so that no prior is zero.
  std::vector<double> count(phones.size(), 1.0);
  double total = static_cast<double>(phones.size());
  for (const CorpusUtt& u : train)
    for (int16_t p : u.targets) count[p] += 1.0, total += 1.0;
  FILE* f = Sfopen(name.c_str(), "w");
  fprintf(f, "# phone prior: relative frequency in the training labels\n");
  for (size_t i = 0; i < phones.size(); i++)
    fprintf(f, "%s %.6e\n", phones[i].c_str(), count[i] / total);
  Sfclose(f);
}

// Training state kept across epochs; with the network's weights and
// training matrices it is the checkpoint.
struct Progress {
  int32_t epoch = 0;      // epochs done
  int32_t badEpochs = 0;  // epochs since the best validation accuracy
  float bestAccuracy = -1.0f;
};

const char kCheckpointMagic[] = "NETTRAIN CHECKPOINT 1\n";

std::vector<float**> trainingMatrices(SrnnNet* net) {
  SrnnTrain* t = net->train;
  return {net->wIO, net->wIS, net->wSO,  net->wSS,  t->avgIO,  t->avgIS,
          t->avgSO, t->avgSS, t->stepIO, t->stepIS, t->stepSO, t->stepSS};
}
std::vector<int> matrixRows(const SrnnNet* net) {
  std::vector<int> rows;
  for (int k = 0; k < 3; k++)
    for (int r : {net->nOutput, net->nState, net->nOutput, net->nState}) rows.push_back(r);
  return rows;
}
std::vector<int> matrixCols(const SrnnNet* net) {
  std::vector<int> cols;
  for (int k = 0; k < 3; k++)
    for (int c : {net->nInput + 1, net->nInput + 1, net->nState, net->nState}) cols.push_back(c);
  return cols;
}

void writeCheckpoint(SrnnNet* net, const Progress& p, const std::string& name) {
  const std::string tmp = name + ".tmp";
  FILE* f = Sfopen(tmp.c_str(), "wb");
  Sfwrite(kCheckpointMagic, 1, sizeof kCheckpointMagic - 1, f);
  int32_t ints[5] = {net->nInput, net->nState, net->nOutput, p.epoch, p.badEpochs};
  SfwriteHL(ints, 4, 5, f);
  float floats[4] = {p.bestAccuracy, net->train->passes, net->train->initStep,
                     net->train->meanStep};
  SfwriteHL(floats, 4, 4, f);
  std::vector<float**> m = trainingMatrices(net);
  std::vector<int> rows = matrixRows(net), cols = matrixCols(net);
  for (size_t k = 0; k < m.size(); k++)
    for (int r = 0; r < rows[k]; r++) SfwriteHL(m[k][r], 4, cols[k], f);
  Sfclose(f);
  if (rename(tmp.c_str(), name.c_str()) != 0) Sperror("rename(%s, %s)", tmp.c_str(), name.c_str());
}

void readCheckpoint(SrnnNet* net, Progress& p, const std::string& name) {
  FILE* f = Sfopen(name.c_str(), "rb");
  char magic[sizeof kCheckpointMagic] = {0};
  if (fread(magic, 1, sizeof kCheckpointMagic - 1, f) != sizeof kCheckpointMagic - 1 ||
      strcmp(magic, kCheckpointMagic) != 0)
    Spanic("%s: not a nettrain checkpoint\n", name.c_str());
  int32_t ints[5];
  SfreadHL(ints, 4, 5, f);
  if (ints[0] != net->nInput || ints[1] != net->nState || ints[2] != net->nOutput)
    Spanic("%s: checkpoint of a %d-%d-%d network, this run makes %d-%d-%d\n", name.c_str(), ints[0],
           ints[1], ints[2], net->nInput, net->nState, net->nOutput);
  p.epoch = ints[3];
  p.badEpochs = ints[4];
  float floats[4];
  SfreadHL(floats, 4, 4, f);
  p.bestAccuracy = floats[0];
  net->train->passes = floats[1];
  net->train->initStep = floats[2];
  net->train->meanStep = floats[3];
  std::vector<float**> m = trainingMatrices(net);
  std::vector<int> rows = matrixRows(net), cols = matrixCols(net);
  for (size_t k = 0; k < m.size(); k++)
    for (int r = 0; r < rows[k]; r++) SfreadHL(m[k][r], 4, cols[k], f);
  Sfclose(f);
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

int main(int argc, char** argv) {
  const char* phiName = "models/en40/phones.phi";
  const char* binDir = nullptr;
  const char* corpusDir = nullptr;
  const char* outDir = nullptr;
  int nstate = 256, delay = 4, warmup = 20, seed = 1, batchSize = 16, maxEpochs = 40, patience = 3;
  int maxUtts = 0, resume = 0, threads = 1, forgetBest = 0, jobs = 2;
  float step = 0.005f, up = 1.2f, down = 0.85f, avgFactor = 0.8f;
  SgetArgs(
      argc, argv, nullptr, nullptr, "-h", "-help", nullptr, "-info", nullptr, "-version", "1.0",
      "-phi", "%s", &phiName, "phone set: the network's outputs in channel order", "-nstate", "%d",
      &nstate, "number of recurrent state units", "-delay", "%d", &delay,
      "frames between an input frame and its phone's output", "-warmup", "%d", &warmup,
      "passes on the first frame that settle the state", "-seed", "%d", &seed,
      "seed of the initial weights and the batch order", "-batch", "%d", &batchSize,
      "utterances side by side in one update", "-epochs", "%d", &maxEpochs, "most epochs to train",
      "-patience", "%d", &patience, "epochs without a better validation accuracy before stopping",
      "-step", "%f", &step, "initial step size of every weight", "-up", "%f", &up,
      "step factor when gradient and average change agree", "-down", "%f", &down,
      "step factor when they disagree", "-avg", "%f", &avgFactor,
      "weight of the old value in the average change", "-maxutts", "%d", &maxUtts,
      "use at most this many utterances per set (0: all)", "-bin", "%s", &binDir,
      "folder of featplp and featnorm (default: beside nettrain)", "-threads", "%d", &threads,
      "BLAS threads (small products run best on one)", "-jobs", "%d", &jobs,
      "featplp | featnorm runs side by side while reading the corpus", "-resume", nullptr, &resume,
      "continue from the output folder's checkpoint", "-forgetbest", nullptr, &forgetBest,
      "with -resume: forget the best validation accuracy "
      "(the validation set has changed)",
      nullptr, "corpus-dir", nullptr, nullptr, &corpusDir, "corpus folder (utts.tsv, raw/, lab/)",
      "out-dir", nullptr, nullptr, &outDir, "folder for the network, weights, priors, checkpoint",
      nullptr);

  // Check inputs.
  if (nstate < 1 || nstate > 4096) Spanic("-nstate %d: expected 1 to 4096\n", nstate);
  if (delay < 0 || delay > 100) Spanic("-delay %d: expected 0 to 100\n", delay);
  if (warmup < 0 || warmup > 1000) Spanic("-warmup %d: expected 0 to 1000\n", warmup);
  if (batchSize < 1 || batchSize > 4096) Spanic("-batch %d: expected 1 to 4096\n", batchSize);
  if (maxEpochs < 1 || patience < 1) Spanic("-epochs and -patience must be at least 1\n");
  if (!(step > 0.0f) || !(up >= 1.0f) || !(down > 0.0f && down <= 1.0f) ||
      !(avgFactor >= 0.0f && avgFactor < 1.0f))
    Spanic("expected -step > 0, -up >= 1, 0 < -down <= 1, 0 <= -avg < 1\n");
  if (threads < 1 || threads > 64) Spanic("-threads %d: expected 1 to 64\n", threads);
  if (jobs < 1 || jobs > 64) Spanic("-jobs %d: expected 1 to 64\n", jobs);
  openblas_set_num_threads(threads);
  const std::vector<std::string> phones = readPhoneSet(phiName);
  const int nInput = 13, nOutput = static_cast<int>(phones.size());
  const std::string bin = binDir ? binDir : programDir();
  const std::string out = outDir;
  if (mkdir(out.c_str(), 0777) != 0 && errno != EEXIST) Sperror("mkdir(%s)", out.c_str());

  // Read the corpus.
  const auto started = Clock::now();
  std::vector<CorpusUtt> train =
      readCorpus(corpusDir, {"train"}, phones, nInput, bin, maxUtts, out + "/train.norm", jobs);
  std::vector<CorpusUtt> valid =
      readCorpus(corpusDir, {"valid"}, phones, nInput, bin, maxUtts, out + "/valid.norm", jobs);
  if (train.empty()) Spanic("%s/utts.tsv: no training utterances (set \"train\")\n", corpusDir);
  if (valid.empty()) Spanic("%s/utts.tsv: no validation utterances (set \"valid\")\n", corpusDir);
  int64_t trainFrames = 0, validFrames = 0;
  for (const CorpusUtt& u : train) trainFrames += u.frames;
  for (const CorpusUtt& u : valid) validFrames += u.frames;
  fprintf(stderr,
          "nettrain: %zu training utterances (%lld frames), %zu validation (%lld frames), "
          "features in %.0f s\n",
          train.size(), static_cast<long long>(trainFrames), valid.size(),
          static_cast<long long>(validFrames),
          std::chrono::duration<double>(Clock::now() - started).count());
  writePriors(train, phones, out + "/priors.txt");

  // Prepare the network and the batches.
  SrandInit(static_cast<unsigned>(seed));
  SrnnNet* net = SrnnInit(nInput, nstate, nOutput, delay, SRNN_TRAINING, step);
  net->train->avgFactor = avgFactor;
  Progress progress;
  const std::string checkpoint = out + "/checkpoint";
  if (resume) {
    if (access(checkpoint.c_str(), R_OK) != 0)
      Sperror("-resume: cannot read %s", checkpoint.c_str());
    readCheckpoint(net, progress, checkpoint);
    fprintf(stderr, "nettrain: resuming after epoch %d (best validation accuracy %.2f%%%s)\n",
            progress.epoch, 100.0 * progress.bestAccuracy, forgetBest ? ", forgotten" : "");
    if (forgetBest) progress.bestAccuracy = -1.0f, progress.badEpochs = 0;
  }
  RnnBatch engine(nInput, nstate, nOutput, delay, warmup);
  engine.loadWeights(net);
  const std::vector<Batch> sortedBatches = makeBatches(train, batchSize);
  const std::vector<Batch> validBatches = makeBatches(valid, batchSize);

  // Train.
  while (progress.epoch < maxEpochs && progress.badEpochs < patience) {
    const int epoch = progress.epoch + 1;
    std::mt19937 shuffle(static_cast<unsigned>(seed) * 1000003u + static_cast<unsigned>(epoch));
    // Each epoch's order depends only on the seed and the epoch, so that a
    // resumed run repeats the uninterrupted one.
    std::vector<Batch> trainBatches = sortedBatches;
    std::shuffle(trainBatches.begin(), trainBatches.end(), shuffle);
    const auto epochStart = Clock::now();
    auto lastLine = epochStart;
    BatchStats seen;
    int64_t framesDone = 0;
    for (size_t i = 0; i < trainBatches.size(); i++) {
      const Batch& b = trainBatches[i];
      BatchStats s = engine.forward(b.utts.data(), static_cast<int>(b.utts.size()), true);
      engine.backward();
      engine.addGradients(net);
      SrnnUpdate(net, up, down);
      engine.loadWeights(net);
      seen.loss += s.loss;
      seen.frames += s.frames;
      seen.correct += s.correct;
      framesDone += b.frames;
      const auto now = Clock::now();
      if (std::chrono::duration<double>(now - lastLine).count() >= 5.0 &&
          i + 1 < trainBatches.size()) {
        lastLine = now;
        const double fps = framesDone / std::chrono::duration<double>(now - epochStart).count();
        char validText[16] = "-";
        if (progress.bestAccuracy >= 0)
          snprintf(validText, sizeof validText, "%.1f%%", 100.0 * progress.bestAccuracy);
        fprintf(stderr,
                "epoch %d  batch %zu/%zu  %.0f frames/s  train loss %.3f  acc %.1f%%  "
                "best valid acc %s  epoch left %s\n",
                epoch, i + 1, trainBatches.size(), fps,
                seen.loss / std::max<int64_t>(1, seen.frames),
                100.0 * seen.correct / std::max<int64_t>(1, seen.frames), validText,
                hms((trainFrames - framesDone) / fps).c_str());
      }
    }
    net->train->passes += 1.0f;
    const double epochSeconds = std::chrono::duration<double>(Clock::now() - epochStart).count();
    const BatchStats v = evaluate(engine, validBatches);
    const float accuracy =
        static_cast<float>(v.correct) / static_cast<float>(std::max<int64_t>(1, v.frames));
    progress.epoch = epoch;
    const bool better = accuracy > progress.bestAccuracy;
    if (better) {
      progress.bestAccuracy = accuracy;
      progress.badEpochs = 0;
      writeNetwork(net, out + "/net.rnn");
      convertNetwork(out + "/net.rnn", out + "/net.wts");
    } else {
      progress.badEpochs++;
    }
    writeCheckpoint(net, progress, checkpoint);
    // Training ends at the last epoch at the latest, and no sooner than when
    // the remaining patience runs out.
    const int most = maxEpochs - epoch;
    const int least = std::min(most, patience - progress.badEpochs);
    const double perEpoch = epochSeconds + 1.0;
    fprintf(stderr,
            "epoch %d done  %.0f frames/s  train loss %.3f  acc %.1f%%  valid loss %.3f  "
            "valid acc %.2f%%%s  time left %s to %s\n",
            epoch, trainFrames / epochSeconds, seen.loss / std::max<int64_t>(1, seen.frames),
            100.0 * seen.correct / std::max<int64_t>(1, seen.frames),
            v.loss / std::max<int64_t>(1, v.frames), 100.0 * accuracy, better ? " (best)" : "",
            hms(least * perEpoch).c_str(), hms(most * perEpoch).c_str());
  }
  fprintf(stderr, "nettrain: stopped after epoch %d; best validation frame accuracy %.2f%%; %s\n",
          progress.epoch, 100.0 * progress.bestAccuracy,
          hms(std::chrono::duration<double>(Clock::now() - started).count()).c_str());
  SrnnFree(net);
  return 0;
}
