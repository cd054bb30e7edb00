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

#include <cstdio>
#include <string>
#include <vector>

#include "alignrun.h"
#include "slib/lna/modelfolder.h"
#include "slib/slib.h"

namespace {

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

// The model folder named, or the shipped one beside the program.
std::string modelFolder(const char* model) {
  if (model) return model;
  char* shipped = SmodelShipped();
  if (!shipped)
    Spanic("no model folder: name one with -model (no shipped en40 beside the program)\n");
  const std::string dir = shipped;
  Sfree(shipped);
  return dir;
}

void writeText(const std::string& path, const std::string& text) {
  FILE* f = Sfopen(path.c_str(), "w");
  if (!text.empty()) Sfwrite(text.data(), 1, static_cast<int>(text.size()), f);
  Sfclose(f);
}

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
  const std::string dir = corpusArg;
  const align::Model m = align::readModel(modelFolder(model));
  st.silence = m.silence;

  align::CorpusTable table = align::readTable(dir);
  const std::vector<size_t> selected = align::selectRows(table, splitOn(sets, ','), sets);
  mkdir((dir + "/lab").c_str(), 0777);
  std::vector<align::Outcome> outcomes =
      align::alignStream(st, dir, lna, lnaName, m, table, selected, sets);
  align::Counts n;
  const std::string report =
      align::judge(outcomes, table, selected, splitOn(dropSets, ','), farBelowK, maxSqueezed, &n);
  writeText(dir + "/align.tsv", report);
  align::writeTable(table);
  align::freeTable(table);
  fprintf(stderr,
          "%s: %zu utterances aligned; %d clearly wrong (%d far below, %d squeezed, %d too "
          "short), %d of them dropped\n",
          ScommandName, outcomes.size(), n.farBelow + n.squeezed + n.tooShort, n.farBelow,
          n.squeezed, n.tooShort, n.dropped);
  return 0;
}
