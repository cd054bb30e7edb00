// nettrain as a program: a training smoke run on a small corpus made of the
// test recordings, checkpoint and -resume, and the bad inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "nettrain/corpus.h"
#include "testsupport.h"

using namespace tarno;

namespace {

const char* kRecordings[] = {"chain_seven.raw", "chain_hello.raw", "ref/speech1.raw",
                             "ref/speech2.raw", "ref/speech3.raw", "feat_seven.raw"};
const std::vector<std::string> kPhones = {"sil", "s", "eh", "v", "n"};

// A corpus of the six test recordings (four for training, two for
// validation), labelled with the five phones in turn, four frames each.
struct Corpus {
  TempDir dir;
  std::string phi;
  std::vector<int> frames;
  Corpus() {
    run("mkdir -p " + quote(dir.file("c/raw")) + " " + quote(dir.file("c/lab")));
    phi = dir.file("p.phi");
    std::string text = "PHI\n5\n";
    for (const std::string& p : kPhones) text += p + " 0 0 0 0\n";
    writeFile(phi, text);
    std::string table = "id\tset\tvoice\tsentence\tframes\ttext\n";
    for (int i = 0; i < 6; i++) {
      const std::string id = "u" + std::to_string(i);
      const std::string raw = dir.file("c/raw/" + id + ".raw");
      writeFile(raw, readFile(data(kRecordings[i])));
      RunResult r = run(bin("featplp") + " " + quote(raw) + " | " + bin("featnorm") + " | wc -c");
      const int n = std::stoi(r.out) / 16;
      frames.push_back(n);
      std::string lab;
      for (int s = 0; s < n; s += 4)
        lab += std::to_string(s) + " " + std::to_string(std::min(n, s + 4)) + " " +
               kPhones[(s / 4) % 5] + "\n";
      writeFile(dir.file("c/lab/" + id + ".lab"), lab);
      table += id + "\t" + (i < 4 ? "train" : "valid") + "\tv\t" + std::to_string(i) + "\t" +
               std::to_string(n) + "\tsome words\n";
    }
    writeFile(dir.file("c/utts.tsv"), table);
  }
  RunResult train(const std::string& options, const std::string& out) {
    return trainAs("-nstate 16 " + options, out);
  }
  // Without the -nstate of train().
  RunResult trainAs(const std::string& options, const std::string& out) {
    return run(bin("nettrain") + " -batch 2 -phi " + quote(phi) + " " + options + " " +
               quote(dir.file("c")) + " " + quote(dir.file(out)));
  }
};

}  // namespace

// A few seconds of training: the network file, the netrun weights file
// (which netrun runs), the priors and the progress lines; validation accuracy
// rises above chance on this corpus of repeating labels.
TEST(NettrainCli, SmokeRunWritesModelThatNetrunRuns) {
  Corpus c;
  RunResult r = c.train("-epochs 6 -patience 6 -step 0.01", "out");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("4 training utterances"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("epoch 6 done"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(c.dir.file("out/net.rnn")).substr(0, 4), "RNN\n");

  std::istringstream priors(readFile(c.dir.file("out/priors.txt")));
  std::string line, name;
  double sum = 0, p;
  size_t i = 0;
  while (std::getline(priors, line)) {
    if (line[0] == '#') continue;
    std::istringstream(line) >> name >> p;
    ASSERT_LT(i, kPhones.size());
    EXPECT_EQ(name, kPhones[i++]);
    sum += p;
  }
  EXPECT_EQ(i, kPhones.size());
  EXPECT_NEAR(sum, 1.0, 1e-5);

  RunResult net =
      run(bin("featplp") + " " + quote(c.dir.file("c/raw/u0.raw")) + " | " + bin("featnorm") +
          " | " + bin("netrun") + " " + quote(c.dir.file("out/net.wts")) + " - - | wc -c");
  ASSERT_EQ(net.status, 0) << net.err;
  EXPECT_EQ(std::stoi(net.out), c.frames[0] * 6);

  auto trainLoss = [&](int epoch) {
    const size_t line = r.err.find("epoch " + std::to_string(epoch) + " done");
    return std::stod(r.err.substr(r.err.find("train loss ", line) + 11));
  };
  EXPECT_LT(trainLoss(6), trainLoss(1) - 0.05) << r.err;
}

// Two epochs, then -resume to three, end in the same state as three epochs
// in one run: the checkpoint holds everything training depends on.
TEST(NettrainCli, ResumeContinuesExactly) {
  Corpus c;
  ASSERT_EQ(c.train("-epochs 3 -patience 9", "whole").status, 0);
  ASSERT_EQ(c.train("-epochs 2 -patience 9", "parts").status, 0);
  RunResult r = c.train("-epochs 3 -patience 9 -resume", "parts");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("resuming after epoch 2"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("epoch 2 done"), std::string::npos) << r.err;
  EXPECT_TRUE(readFile(c.dir.file("whole/checkpoint")) == readFile(c.dir.file("parts/checkpoint")));
  EXPECT_TRUE(readFile(c.dir.file("whole/net.wts")) == readFile(c.dir.file("parts/net.wts")));
  RunResult missing = c.train("-resume", "nowhere");
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.err.find("nowhere/checkpoint"), std::string::npos) << missing.err;
}

// The same training gives the same bytes whatever vector instructions the
// processor has (the products' sums are taken in one order; the features are
// the same at every level) and however many threads compute the features.
TEST(NettrainCli, SameBytesAtEveryVectorLevel) {
  Corpus c;
  ASSERT_EQ(c.train("-epochs 2 -patience 9", "best").status, 0);
  ASSERT_EQ(run("TARNO_SIMD=scalar " + bin("nettrain") + " -nstate 16 -batch 2 -epochs 2 " +
                "-patience 9 -jobs 1 -phi " + quote(c.phi) + " " + quote(c.dir.file("c")) + " " +
                quote(c.dir.file("plain")))
                .status,
            0);
  for (const char* name : {"net.wts", "net.rnn", "checkpoint", "train.norm"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(readFile(c.dir.file(std::string("best/") + name)) ==
                readFile(c.dir.file(std::string("plain/") + name)));
  }
}

// -reverse trains on every utterance reversed in time: the model folder
// says so (network.txt), the priors are the forward run's and the weights are
// not, the features' cache keeps the forward order (a resumed run, which
// reads the cache, ends where an uninterrupted one does), and a checkpoint
// resumes only in its own direction.
TEST(NettrainCli, ReverseTrainsOnUtterancesBackwards) {
  Corpus c;
  ASSERT_EQ(c.train("-epochs 3 -patience 9", "fwd").status, 0);
  ASSERT_EQ(c.train("-epochs 3 -patience 9 -reverse", "whole").status, 0);
  ASSERT_EQ(c.train("-epochs 2 -patience 9 -reverse", "bwd").status, 0);
  EXPECT_NE(readFile(c.dir.file("fwd/network.txt")).find("\nreverse 0\n"), std::string::npos);
  EXPECT_NE(readFile(c.dir.file("bwd/network.txt")).find("\nreverse 1\n"), std::string::npos);
  EXPECT_EQ(readFile(c.dir.file("bwd/priors.txt")), readFile(c.dir.file("fwd/priors.txt")));
  EXPECT_TRUE(readFile(c.dir.file("bwd/train.norm")) == readFile(c.dir.file("fwd/train.norm")));
  EXPECT_FALSE(readFile(c.dir.file("whole/net.wts")) == readFile(c.dir.file("fwd/net.wts")));

  RunResult forward = c.train("-epochs 3 -patience 9 -resume", "bwd");
  EXPECT_NE(forward.status, 0);
  EXPECT_NE(forward.err.find("bwd was trained on utterances reversed in time; give -reverse"),
            std::string::npos)
      << forward.err;
  RunResult resumed = c.train("-epochs 3 -patience 9 -resume -reverse", "bwd");
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_TRUE(readFile(c.dir.file("bwd/checkpoint")) == readFile(c.dir.file("whole/checkpoint")));
  RunResult backward = c.train("-epochs 4 -patience 9 -resume -reverse", "fwd");
  EXPECT_NE(backward.status, 0);
  EXPECT_NE(backward.err.find("fwd was trained on utterances forward in time; leave out -reverse"),
            std::string::npos)
      << backward.err;
}

// The corpus read for -reverse holds every utterance's frames last first:
// features and targets, frame f of the reversed one is frame T-1-f of the
// forward one.
TEST(NettrainCli, ReversedCorpusHoldsEveryUtteranceBackwards) {
  Corpus c;
  FILE* f = fopen(c.phi.c_str(), "r");
  ASSERT_NE(f, nullptr);
  int n = 0;
  PhiRecord* table = SfreadPhi(f, c.phi.c_str(), &n);
  fclose(f);
  const std::vector<PhiRecord> phones(table, table + n);
  Sfree(table);
  const std::vector<CorpusUtt> fwd = readCorpus(c.dir.file("c"), "train", phones, 13, 0);
  const std::vector<CorpusUtt> bwd =
      readCorpus(c.dir.file("c"), "train", phones, 13, 0, "", 1, true);
  ASSERT_EQ(fwd.size(), 4u);
  ASSERT_EQ(bwd.size(), 4u);
  for (size_t u = 0; u < fwd.size(); u++) {
    SCOPED_TRACE(fwd[u].id);
    const int frames = fwd[u].frames;
    ASSERT_EQ(bwd[u].frames, frames);
    ASSERT_EQ(bwd[u].feats.size(), fwd[u].feats.size());
    EXPECT_NE(bwd[u].targets, fwd[u].targets);
    for (int t = 0; t < frames; t++) {
      EXPECT_EQ(bwd[u].targets[t], fwd[u].targets[frames - 1 - t]);
      EXPECT_TRUE(std::equal(&bwd[u].feats[13 * t], &bwd[u].feats[13 * t + 13],
                             &fwd[u].feats[13 * (frames - 1 - t)]))
          << "frame " << t;
    }
  }
}

// -init starts from a trained network: its first epoch begins where the
// other run ended, so its training loss is below that run's first epoch; a
// network of another shape is refused.
TEST(NettrainCli, InitStartsFromATrainedNetwork) {
  Corpus c;
  RunResult first = c.train("-epochs 4 -patience 9 -step 0.01", "a");
  ASSERT_EQ(first.status, 0) << first.err;
  RunResult tuned = c.train("-epochs 1 -init " + quote(c.dir.file("a/net.rnn")), "b");
  ASSERT_EQ(tuned.status, 0) << tuned.err;
  auto firstLoss = [](const std::string& err) {
    return std::stod(err.substr(err.find("train loss ", err.find("epoch 1 done")) + 11));
  };
  EXPECT_LT(firstLoss(tuned.err), firstLoss(first.err) - 0.02) << first.err << tuned.err;
  RunResult other = run(bin("nettrain") + " -nstate 8 -batch 2 -epochs 1 -phi " + quote(c.phi) +
                        " -init " + quote(c.dir.file("a/net.rnn")) + " " + quote(c.dir.file("c")) +
                        " " + quote(c.dir.file("d")));
  EXPECT_NE(other.status, 0);
  EXPECT_NE(other.err.find("16 states"), std::string::npos) << other.err;
}

// -bf16: every weight netrun reads is a bfloat16 value (low 16 bits zero),
// and the network still gives netrun's output.
TEST(NettrainCli, Bf16WritesHalfPrecisionWeights) {
  Corpus c;
  ASSERT_EQ(c.train("-epochs 2 -bf16", "h").status, 0);
  ASSERT_EQ(c.train("-epochs 2", "f").status, 0);
  auto lowHalves = [&](const std::string& name) {
    const std::string w = readFile(c.dir.file(name));
    const size_t nUnit =
        (static_cast<unsigned char>(w[44]) << 24) | (static_cast<unsigned char>(w[45]) << 16) |
        (static_cast<unsigned char>(w[46]) << 8) | static_cast<unsigned char>(w[47]);
    int nonzero = 0;
    for (size_t i = 4 * (12 + nUnit); i + 4 <= w.size(); i += 4) nonzero += w[i + 2] || w[i + 3];
    return nonzero;
  };
  EXPECT_EQ(lowHalves("h/net.wts"), 0);
  EXPECT_GT(lowHalves("f/net.wts"), 100);
  RunResult net =
      run(bin("featplp") + " " + quote(c.dir.file("c/raw/u0.raw")) + " | " + bin("featnorm") +
          " | " + bin("netrun") + " " + quote(c.dir.file("h/net.wts")) + " - - | wc -c");
  ASSERT_EQ(net.status, 0) << net.err;
  EXPECT_EQ(std::stoi(net.out), c.frames[0] * 6);
}

TEST(NettrainCli, BadInputsGiveClearErrors) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> files;  // corpus files to overwrite
    std::string message;
  } cases[] = {
      {"labels shorter than the features",
       {{"c/lab/u1.lab", "0 5 sil\n"}},
       "u1.lab: labels cover 5 frames but the features have"},
      {"unknown phone", {{"c/lab/u2.lab", "0 3 sil\n3 9 zz\n"}}, "u2.lab:2: unknown phone \"zz\""},
      {"gap in the labels",
       {{"c/lab/u2.lab", "0 3 sil\n4 9 s\n"}},
       "u2.lab:2: segment 4 9 does not continue"},
      {"empty corpus",
       {{"c/utts.tsv", "id\tset\tvoice\tsentence\tframes\ttext\n"}},
       "no training utterances"},
      {"missing recording",
       {{"c/utts.tsv",
         "id\tset\tvoice\tsentence\tframes\ttext\nu0\ttrain\tv\t0\t10\tx\nu9\ttrain\tv\t1\t10\tx"
         "\n"}},
       "c/raw/u9.raw: No such file or directory"},
      {"recording that is a folder",
       {{"c/raw/u3.raw", "<folder>"}},
       "c/raw/u3.raw: Is a directory"},
      {"frame count of the table",
       {{"c/utts.tsv", "id\tset\tvoice\tsentence\tframes\ttext\nu0\ttrain\tv\t0\t10\tx\n"}},
       "u0.lab: labels cover"},
      {"frame count of the features",
       {{"c/lab/u0.lab", "0 10 sil\n"},
        {"c/utts.tsv", "id\tset\tvoice\tsentence\tframes\ttext\nu0\ttrain\tv\t0\t10\tx\n"}},
       "u0.raw: 46 feature frames, but utts.tsv says 10"},
      {"malformed table line",
       {{"c/utts.tsv", "id\tset\tvoice\tsentence\tframes\ttext\nu0 train\n"}},
       "utts.tsv:2: expected"},
      {"table without its header",
       {{"c/utts.tsv", "u0\ttrain\tv\t0\t10\tx\n"}},
       "utts.tsv: no header line"},
      {"utterance id leaving the folder",
       {{"c/utts.tsv", "id\tset\tvoice\tsentence\tframes\ttext\n../u0\ttrain\tv\t0\t10\tx\n"}},
       "utts.tsv:2: expected"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Corpus c;
    for (const auto& f : k.files) {
      if (f.second == "<folder>")  // a folder in place of the file
        run("rm " + quote(c.dir.file(f.first)) + "; mkdir " + quote(c.dir.file(f.first)));
      else
        writeFile(c.dir.file(f.first), f.second);
    }
    RunResult r = c.train("-epochs 1", "out");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
  }
  Corpus c;
  RunResult r = run(bin("nettrain") + " -phi " + quote(c.phi) + " " + quote(c.dir.file("none")) +
                    " " + quote(c.dir.file("out")));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("none/utts.tsv"), std::string::npos) << r.err;
}

// The output is a model folder that lnadecode takes as it is; a folder that
// already holds a model is kept unless -resume or -replace says otherwise.
TEST(NettrainCli, WritesAModelFolderAndKeepsAnExistingOne) {
  Corpus c;
  RunResult first = c.train("-epochs 1", "m");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(readFile(c.dir.file("m/phones.phi")), readFile(c.phi));
  const std::string decode = readFile(c.dir.file("m/decode.txt"));
  for (const char* line : {"\nmindur 3\n", "\npenalty -3\n", "\npriorscale 0.3\n"})
    EXPECT_NE(decode.find(line), std::string::npos) << decode;
  // How the network is run: the delay trained for and the front end.
  const std::string network = readFile(c.dir.file("m/network.txt"));
  for (const char* line : {"\ndelay 4\n", "\nsamFreq 16000\n", "\nnplp 13\n", "\nhiPassFreq 4\n"})
    EXPECT_NE(network.find(line), std::string::npos) << network;
  // The model folder's files and nothing else: no temporary left behind.
  RunResult ls = run("ls -A " + quote(c.dir.file("m")) + " | tr '\\n' ' '");
  EXPECT_EQ(ls.out,
            "checkpoint decode.txt net.rnn net.wts network.txt phones.phi priors.txt train.norm "
            "valid.norm ");
  const std::string weights = readFile(c.dir.file("m/net.wts"));

  RunResult again = c.train("-epochs 1 -seed 2", "m");
  EXPECT_NE(again.status, 0);
  EXPECT_NE(again.err.find("already holds a model"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("-replace"), std::string::npos) << again.err;
  EXPECT_TRUE(readFile(c.dir.file("m/net.wts")) == weights);

  RunResult both = c.train("-epochs 1 -resume -replace", "m");
  EXPECT_NE(both.status, 0);
  EXPECT_TRUE(readFile(c.dir.file("m/net.wts")) == weights);

  // A run that fails before training leaves the model as it was: a corpus
  // that cannot be read with -replace, a damaged checkpoint with -resume.
  RunResult noCorpus = run(bin("nettrain") + " -replace -phi " + quote(c.phi) + " " +
                           quote(c.dir.file("none")) + " " + quote(c.dir.file("m")));
  EXPECT_NE(noCorpus.status, 0);
  EXPECT_TRUE(readFile(c.dir.file("m/net.wts")) == weights);
  const std::string checkpoint = readFile(c.dir.file("m/checkpoint"));
  writeFile(c.dir.file("m/checkpoint"), checkpoint.substr(0, 100));
  writeFile(c.dir.file("m/priors.txt"), "kept\n");
  RunResult damaged = c.train("-epochs 2 -resume", "m");
  EXPECT_NE(damaged.status, 0);
  EXPECT_NE(damaged.err.find("m/checkpoint: the checkpoint ends inside"), std::string::npos)
      << damaged.err;
  EXPECT_EQ(readFile(c.dir.file("m/priors.txt")), "kept\n");

  RunResult replaced = c.train("-epochs 1 -seed 2 -replace", "m");
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_FALSE(readFile(c.dir.file("m/net.wts")) == weights);

  // Without -phi, from any folder: the shipped model's phone set.
  RunResult shipped = run("cd / && " + bin("nettrain") + " -epochs 1 -nstate 4 " +
                          quote(c.dir.file("c")) + " " + quote(c.dir.file("s")));
  ASSERT_EQ(shipped.status, 0) << shipped.err;
  EXPECT_EQ(readFile(c.dir.file("s/phones.phi")),
            readFile(std::string(TARNO_SOURCE_DIR) + "/models/en40/phones.phi"));
}

// Options that older versions took or that cannot work are refused before
// anything is written.
TEST(NettrainCli, RefusesObsoleteAndImpossibleSettings) {
  Corpus c;
  // 33000 phones: more than a 16-bit target index holds.
  std::string big = "PHI\n33000\n";
  for (int i = 0; i < 33000; i++) big += "p" + std::to_string(i) + " 0 0 0 0\n";
  writeFile(c.dir.file("big.phi"), big);
  struct Case {
    std::string what, options, message;
  } cases[] = {
      {"the folder of the programs", "-bin " + quote(c.dir.file("x';touch INJECTED;'")),
       "-bin is no longer taken"},
      {"a phone set too large", "-phi " + quote(c.dir.file("big.phi")), "at most 32767"},
      {"-forgetbest without -resume", "-forgetbest", "-forgetbest needs -resume"},
      {"-init with -resume", "-init x.rnn -resume", "-init and -resume exclude each other"},
      {"BLAS threads", "-threads 2", "-threads is no longer taken"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RunResult r = c.train(k.options, "out");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    EXPECT_NE(run("test -e " + quote(c.dir.file("out"))).status, 0);
  }
  EXPECT_NE(run("ls INJECTED " + quote(c.dir.file("INJECTED"))).status, 0);
}

// SIGTERM while the features are computed: the run ends at once, with no
// process left behind and no file of the model folder, temporary or not.
TEST(NettrainCli, TerminatedDuringFeaturesLeavesNothing) {
  TempDir dir;
  run("mkdir -p " + quote(dir.file("c/raw")) + " " + quote(dir.file("c/lab")));
  writeFile(dir.file("p.phi"), "PHI\n1\nsil 0 0 0 0\n");
  // Two recordings of about half an hour each: seconds of analysis even on
  // a quiet machine, so that the signal lands while features are computed.
  const std::string speech = readFile(data("ref/speech1.raw"));
  std::string longer;
  for (int i = 0; i < 400; i++) longer += speech;
  const long frames = static_cast<long>(longer.size() / 2 / 256);
  std::string table = "id\tset\tvoice\tsentence\tframes\ttext\n";
  for (const char* id : {"t", "v"}) {
    writeFile(dir.file(std::string("c/raw/") + id + ".raw"), longer);
    writeFile(dir.file(std::string("c/lab/") + id + ".lab"),
              "0 " + std::to_string(frames) + " sil\n");
    table += std::string(id) + "\t" + (id[0] == 't' ? "train" : "valid") + "\tv\t0\t" +
             std::to_string(frames) + "\tx\n";
  }
  writeFile(dir.file("c/utts.tsv"), table);
  RunResult r =
      run(bin("nettrain") + " -jobs 1 -nstate 4 -phi " + quote(dir.file("p.phi")) + " " +
          quote(dir.file("c")) + " " + quote(dir.file("out")) +
          " & p=$!; sleep 0.3; kill -TERM $p; wait $p; echo status $?; sleep 0.2; "
          "ps -eo args | grep -c " +
          quote("^[^ ]*nettrain .*" + dir.file("c")) + "; ls -A " + quote(dir.file("out")));
  EXPECT_NE(r.out.find("status 143\n0\n"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.substr(r.out.find("\n0\n") + 3), "") << r.out;
}

// The sizes come from the -init network and from the checkpoint (the
// manual's examples give no -nstate); an explicit -nstate that disagrees is
// refused.
TEST(NettrainCli, InitAndResumeTakeTheirNetworksSizes) {
  Corpus c;
  ASSERT_EQ(c.train("-epochs 1", "a").status, 0);
  RunResult tuned = c.trainAs("-epochs 1 -init " + quote(c.dir.file("a/net.rnn")), "b");
  ASSERT_EQ(tuned.status, 0) << tuned.err;
  EXPECT_EQ(getHL32(readFile(c.dir.file("b/checkpoint")), 26), 16u);
  RunResult resumed = c.trainAs("-epochs 2 -patience 9 -resume", "a");
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("epoch 2 done"), std::string::npos) << resumed.err;
  RunResult other = c.trainAs("-nstate 8 -epochs 3 -patience 9 -resume", "a");
  EXPECT_NE(other.status, 0);
  EXPECT_NE(other.err.find("checkpoint of a 13-16-5 network, this run makes 13-8-5"),
            std::string::npos)
      << other.err;
}

// A weight that is not a finite number in the -init network is refused by
// file and line before any training; one that is finite but makes the loss
// nan stops the run at once, and the folder keeps its last good epoch.
TEST(NettrainCli, NonFiniteNetworksAndLossesStopTheRun) {
  Corpus c;
  ASSERT_EQ(c.train("-epochs 1", "a").status, 0);
  const std::string rnn = readFile(c.dir.file("a/net.rnn"));
  // The second value of the second row of the input-to-output weights.
  const size_t header = rnn.find("float[5][14]\n");
  ASSERT_NE(header, std::string::npos);
  const size_t at = rnn.find('\n', header + 13) + 1;
  const long line = std::count(rnn.begin(), rnn.begin() + at, '\n') + 1;
  const size_t value = rnn.find('\t', at) + 1;
  for (std::string bad : {"nan", "inf", "-inf", "1e39"}) {
    const std::string name = c.dir.file("bad.rnn");
    writeFile(name, rnn.substr(0, value) + bad + rnn.substr(rnn.find('\t', value)));
    RunResult r = c.train("-epochs 1 -init " + quote(name), "b" + bad);
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find("nettrain: " + name + " line " + std::to_string(line) + ": " + bad +
                         " is not a finite number\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(run("ls -A " + quote(c.dir.file("b" + bad)) + " | grep -c net").out, "0\n") << bad;
  }
  // Every input-to-output weight 3e38 in the checkpoint: finite numbers, but
  // their sums overflow and the outputs become nan.
  std::string checkpoint = readFile(c.dir.file("a/checkpoint"));
  const std::string weights = readFile(c.dir.file("a/net.wts"));
  std::string huge;
  for (int k = 0; k < 5 * 14; k++) putFloatHL(huge, 3e38f);
  checkpoint.replace(22 + 20 + 16, huge.size(), huge);
  writeFile(c.dir.file("a/checkpoint"), checkpoint);
  RunResult r = c.train("-epochs 3 -patience 9 -resume", "a");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("the training loss became nan in epoch 2: training stopped"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(readFile(c.dir.file("a/checkpoint")) == checkpoint);
  EXPECT_TRUE(readFile(c.dir.file("a/net.wts")) == weights);
}

// A run killed with SIGKILL leaves its temporaries: the next run in the
// folder removes them and names them. A folder another run is writing (here
// held by flock) is refused.
TEST(NettrainCli, TemporariesOfAKilledRunAreRemoved) {
  Corpus c;
  ASSERT_EQ(c.train("-epochs 1", "m").status, 0);
  const std::vector<std::string> left = {".net.rnn.tmp.aB3xZ9", "checkpoint.tmp",
                                         ".train.norm.Q1w2E3"};
  for (const std::string& name : left) writeFile(c.dir.file("m/" + name), "partial");
  writeFile(c.dir.file("m/notes.tmp"), "the user's");
  RunResult held = run("flock " + quote(c.dir.file("m")) + " sh -c " +
                       quote(bin("nettrain") + " -resume -epochs 2 -phi " + quote(c.phi) + " " +
                             quote(c.dir.file("c")) + " " + quote(c.dir.file("m"))));
  EXPECT_NE(held.status, 0);
  EXPECT_NE(held.err.find("another nettrain is writing this model folder"), std::string::npos)
      << held.err;
  RunResult r = c.train("-epochs 2 -patience 9 -resume", "m");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& name : left)
    EXPECT_NE(r.err.find("removed " + c.dir.file("m/" + name) + ", left by a run that was killed"),
              std::string::npos)
        << r.err;
  RunResult ls = run("ls -A " + quote(c.dir.file("m")) + " | tr '\\n' ' '");
  EXPECT_EQ(ls.out,
            "checkpoint decode.txt net.rnn net.wts network.txt notes.tmp phones.phi priors.txt "
            "train.norm valid.norm ");
}
