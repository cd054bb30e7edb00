// phonealign: labels a corpus's frames by forced alignment of its known
// phone strings to a phone network's posteriors.
//
//   ids of the set | raw files | wavstream | featplp -online | featnorm |
//     netrun MODEL - - > all.lna
//   phonealign -model MODEL -set train,valid CORPUS all.lna
//
// The LNA file holds one utterance per row of CORPUS/utts.tsv whose set is
// one of -set, in the table's order (scripts/make-real-corpus makes it). Each
// utterance's words and their pronunciations come from pron/ID.pron, or, when
// there is none, from the phone string phn/ID.phn (stretches between "sil"
// as words). The alignment (align.h) gives one phone per frame, written to
// lab/ID.lab. An utterance is dropped when its alignment is clearly wrong:
// its mean log posterior along the path lies far below the rest of the run
// (-farbelow robust standard deviations under the median), or more than
// -maxsqueezed of its phones last only the minimum duration, or it is too
// short for its phones. Only utterances of the -drop sets (training and
// validation) are dropped: their set in utts.tsv becomes "drop-SET" (and is
// restored by a later run that keeps them); others are only marked.
// align.tsv lists every utterance's figures and verdict.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "align.h"
#include "lnadecode/lnainput.h"
#include "lnadecode/phonefiles.h"
#include "slib/lna/lna.h"
#include "slib/lna/modelfolder.h"
#include "slib/slib.h"

namespace {

struct Row {
  std::vector<std::string> fields;  // id set voice sentence frames text
  std::string set;                  // with a "drop-" prefix removed
};

std::vector<std::string> splitOn(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t next = s.find(sep, at);
    out.push_back(s.substr(at, next == std::string::npos ? next : next - at));
    if (next == std::string::npos) return out;
    at = next + 1;
  }
}

bool exists(const std::string& path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0;
}

void writeFile(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  FILE* f = Sfopen(tmp.c_str(), "w");
  if (!text.empty() && fwrite(text.data(), 1, text.size(), f) != text.size())
    Sperror("cannot write %s", tmp.c_str());
  Sfclose(f);
  if (rename(tmp.c_str(), path.c_str()) != 0) Sperror("cannot rename %s", tmp.c_str());
}

struct Outcome {
  std::string id;
  int frames = 0;
  align::Result res;
  std::string verdict;
};

}  // namespace

int main(int argc, char** argv) {
  const char* model = nullptr;
  const char* sets = "train,valid,test";
  const char* dropSets = "train,train-gpl,valid";
  char* corpusArg = nullptr;
  char* lnaName = nullptr;
  FILE* lna = stdin;
  align::Settings st;
  float maxSqueezed = 0.5f, farBelowK = 3.0f;
  SgetArgs(argc, argv, nullptr, nullptr, "-h", "-help", nullptr, "-info", nullptr, "-version",
           "1.0", "-model", "%s", &model,
           "model folder (phones.phi, priors.txt; default: the shipped en40)", "-set", "%s", &sets,
           "sets of utts.tsv the LNA frames hold, comma-separated", "-drop", "%s", &dropSets,
           "sets whose clearly wrong alignments are dropped", "-mindur", "%d", &st.minFrames,
           "frames each phone lasts at least", "-priorscale", "%f", &st.priorScale,
           "exponent of the priors dividing the posteriors", "-maxsqueezed", "%f", &maxSqueezed,
           "largest share of phones at the minimum duration", "-farbelow", "%f", &farBelowK,
           "drop below median - this many robust deviations of the mean log posterior", nullptr,
           "corpus", nullptr, nullptr, &corpusArg, "corpus folder", "lna-file", "rb", &lna,
           &lnaName, "LNA frames of the sets' utterances (default: standard input)", nullptr);
  if (!corpusArg) Spanic("give the corpus folder\n");
  if (st.minFrames < 1 || st.minFrames > 20) Spanic("-mindur %d: expected 1 to 20\n", st.minFrames);
  if (!(st.priorScale >= 0.0f) || !(maxSqueezed >= 0.0f && maxSqueezed <= 1.0f) ||
      !(farBelowK > 0.0f))
    Spanic("expected -priorscale >= 0, -maxsqueezed 0 to 1 and -farbelow > 0\n");
  // The shipped model beside the program unless another is named.
  std::string modelDir;
  if (model) {
    modelDir = model;
  } else {
    char* shipped = SmodelShipped();
    if (!shipped)
      Spanic("no model folder: name one with -model (no shipped en40 beside the program)\n");
    modelDir = shipped;
    Sfree(shipped);
  }
  const std::string dir = corpusArg;
  char* phiPath = SmodelPath(modelDir.c_str(), SMODEL_PHONES);
  char* priorPath = SmodelPath(modelDir.c_str(), SMODEL_PRIORS);
  const std::string phiName = phiPath, priorName = priorPath;
  Sfree(phiPath);
  Sfree(priorPath);
  const std::vector<std::string> phones = readPhoneSet(phiName.c_str());
  const std::vector<float> logPrior = readLogPriors(priorName.c_str(), phones);
  st.silence = phoneIndex(phones, "sil");
  if (st.silence < 0) Spanic("%s: no phone sil\n", phiName.c_str());
  const std::vector<std::string> wanted = splitOn(sets, ','), dropping = splitOn(dropSets, ',');
  auto in = [](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };

  // The table, and the rows the LNA frames belong to.
  const std::string tablePath = dir + "/utts.tsv";
  std::ifstream table(tablePath);
  if (!table) Sperror("cannot read %s", tablePath.c_str());
  std::string header, line;
  std::getline(table, header);
  if (header.rfind("id\tset\t", 0) != 0) Spanic("%s: not a corpus table\n", tablePath.c_str());
  std::vector<Row> rows;
  std::vector<size_t> selected;
  while (std::getline(table, line)) {
    if (line.empty()) continue;
    Row r{splitOn(line, '\t'), ""};
    if (r.fields.size() < 6)
      Spanic("%s: line %zu has %zu fields, expected 6\n", tablePath.c_str(), rows.size() + 2,
             r.fields.size());
    r.set = r.fields[1].rfind("drop-", 0) == 0 ? r.fields[1].substr(5) : r.fields[1];
    if (in(wanted, r.set)) selected.push_back(rows.size());
    rows.push_back(r);
  }
  if (selected.empty()) Spanic("%s: no utterances of the sets %s\n", tablePath.c_str(), sets);
  mkdir((dir + "/lab").c_str(), 0777);

  // Align utterance by utterance as the frames arrive.
  std::vector<Outcome> outcomes;
  const std::string source = lnaName && std::string(lnaName) != "-" ? lnaName : "standard input";
  auto alignOne = [&](const float* logPost, int frames) {
    if (outcomes.size() == selected.size())
      Spanic("%s: more utterances than the %zu of the sets %s\n", source.c_str(), selected.size(),
             sets);
    const Row& r = rows[selected[outcomes.size()]];
    const std::string& id = r.fields[0];
    if (std::to_string(frames) != r.fields[4])
      Spanic("%s: utterance %zu (%s) has %d frames, the table says %s\n", source.c_str(),
             outcomes.size() + 1, id.c_str(), frames, r.fields[4].c_str());
    const std::string pron = dir + "/pron/" + id + ".pron";
    std::vector<align::Word> words;
    if (exists(pron)) {
      words = align::readPronFile(pron, phones);
    } else {
      const std::string phn = dir + "/phn/" + id + ".phn";
      std::ifstream p(phn);
      std::string text;
      if (!p || !std::getline(p, text)) Sperror("cannot read %s", phn.c_str());
      words = align::wordsOfPhoneString(text, phones, phn);
    }
    Outcome o{
        id, frames,
        align::alignWords(st, words, logPost, frames, static_cast<int>(phones.size()), logPrior),
        ""};
    if (o.res.ok)
      writeFile(dir + "/lab/" + id + ".lab", align::labelText(o.res.framePhone, phones));
    outcomes.push_back(std::move(o));
  };
  SlnaReader* reader =
      SlnaOpenReader(lna, lnaName, static_cast<int>(phones.size()), 1, phiName.c_str());
  std::vector<float> logPost;
  const unsigned char* codes = nullptr;
  long frames;
  while ((frames = SlnaReadUtterance(reader, &codes, 1L << 24)) > 0) {
    logPost.resize(static_cast<size_t>(frames) * phones.size());
    for (size_t i = 0; i < logPost.size(); i++) logPost[i] = SlnaCodeToLog(codes[i]);
    alignOne(logPost.data(), static_cast<int>(frames));
  }
  SlnaCloseReader(reader);
  if (outcomes.size() != selected.size())
    Spanic("%s: %zu utterances, expected %zu (the sets %s of %s)\n", source.c_str(),
           outcomes.size(), selected.size(), sets, tablePath.c_str());

  // Verdicts: the score test runs over the aligned utterances of this run.
  std::vector<double> scores;
  for (const Outcome& o : outcomes)
    if (o.res.ok) scores.push_back(o.res.meanLogPost);
  std::vector<bool> low = align::farBelow(scores, farBelowK);
  size_t k = 0;
  int nShort = 0, nLow = 0, nSqueezed = 0, nDropped = 0;
  std::string report = "id\tset\tframes\tmeanlogpost\tsqueezed\tverdict\n";
  for (size_t i = 0; i < outcomes.size(); i++) {
    Outcome& o = outcomes[i];
    Row& r = rows[selected[i]];
    if (!o.res.ok) {
      o.verdict = "too-short", nShort++;
    } else {
      bool isLow = low[k++];
      if (isLow)
        o.verdict = "far-below", nLow++;
      else if (o.res.squeezed > maxSqueezed)
        o.verdict = "squeezed", nSqueezed++;
      else
        o.verdict = "kept";
    }
    const bool drop = o.verdict != "kept" && in(dropping, r.set);
    if (drop) nDropped++;
    r.fields[1] = drop ? "drop-" + r.set : r.set;
    char figures[96];
    snprintf(figures, sizeof figures, "%d\t%.3f\t%.3f", o.frames, o.res.meanLogPost,
             o.res.squeezed);
    report += o.id + "\t" + r.set + "\t" + figures + "\t" +
              (o.verdict == "kept" ? "kept" : (drop ? "dropped:" : "suspect:") + o.verdict) + "\n";
  }
  std::string newTable = header + "\n";
  for (const Row& r : rows) {
    for (size_t f = 0; f < r.fields.size(); f++) newTable += (f ? "\t" : "") + r.fields[f];
    newTable += "\n";
  }
  writeFile(dir + "/align.tsv", report);
  writeFile(tablePath, newTable);
  fprintf(stderr,
          "%s: %zu utterances aligned; %d clearly wrong (%d far below, %d squeezed, %d too "
          "short), %d of them dropped\n",
          ScommandName, outcomes.size(), nLow + nSqueezed + nShort, nLow, nSqueezed, nShort,
          nDropped);
  return 0;
}
