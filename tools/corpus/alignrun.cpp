// phonealign's steps (alignrun.h).
#include "alignrun.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "lnadecode/phonefiles.h"
#include "slib/lna/lna.h"
#include "slib/lna/modelfolder.h"
#include "slib/slib.h"

namespace align {

namespace {

// Any entry that stat can see counts, a folder included; a stat failure of any kind, such as a
// missing path or a denied search permission, gives false.
bool exists(const std::string& path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0;
}

// Linear search with exact string equality, so "Test" does not match "test".
bool among(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

// The paths from SmodelPath are copied into std::strings before Sfree, so the model and the later
// readers keep their own copies.
Model readModel(const std::string& modelDir) {
  Model m;
  char* phiPath = SmodelPath(modelDir.c_str(), SMODEL_PHONES);
  char* priorPath = SmodelPath(modelDir.c_str(), SMODEL_PRIORS);
  m.phiName = phiPath;
  const std::string priorName = priorPath;
  Sfree(phiPath);
  Sfree(priorPath);
  m.phones = readPhoneSet(m.phiName.c_str());
  m.logPrior = readLogPriors(priorName.c_str(), m.phones);
  m.silence = phoneIndex(m.phones, "sil");
  // Without sil the alignment network has no silence node, so its absence ends the process here
  // rather than during alignment.
  if (m.silence < 0) Spanic("%s: no phone sil\n", m.phiName.c_str());
  return m;
}

CorpusTable readTable(const std::string& corpusDir) {
  CorpusTable t;
  t.path = corpusDir + "/utts.tsv";
  FILE* in = SopenModelFile(t.path.c_str(), "the utterance table");
  t.rows = SfreadUttTable(in, t.path.c_str(), &t.n, &t.headerExtra);
  Sfclose(in);
  for (int i = 0; i < t.n; i++) {
    const std::string set = t.rows[i].set;
    t.set.push_back(set);
    // rfind(prefix, 0) == 0 is a prefix test; substr(5) removes the five characters of "drop-".
    // For example, "drop-valid" gives the base "valid".
    t.baseSet.push_back(set.rfind("drop-", 0) == 0 ? set.substr(5) : set);
  }
  return t;
}

void writeTable(const CorpusTable& t) {
  // The rows are copied so that each copy's set pointer can be aimed at t.set without touching the
  // rows read; those pointers stay valid only while t.set is unchanged during this call.
  std::vector<UttRecord> rows(t.rows, t.rows + t.n);
  for (int i = 0; i < t.n; i++) rows[i].set = const_cast<char*>(t.set[i].c_str());
  FILE* out = Sfopen(t.path.c_str(), "w");
  SfwriteUttTable(out, rows.data(), t.n, t.headerExtra);
  Sfclose(out);
}

// Only the C blocks are released; path, set and baseSet keep their contents.
void freeTable(CorpusTable& t) {
  Sfree(t.rows);
  Sfree(t.headerExtra);
  t.rows = nullptr;
  t.headerExtra = nullptr;
  t.n = 0;
}

std::vector<size_t> selectRows(const CorpusTable& t, const std::vector<std::string>& sets,
                               const char* setList) {
  std::vector<size_t> selected;
  // Matching uses the base set, so a row marked "drop-test" by an earlier run is selected again by
  // "test" and can be judged anew.
  for (int i = 0; i < t.n; i++)
    if (among(sets, t.baseSet[i])) selected.push_back(static_cast<size_t>(i));
  if (selected.empty()) Spanic("%s: no utterances of the sets %s\n", t.path.c_str(), setList);
  return selected;
}

Outcome alignUtterance(const Settings& st, const std::string& corpusDir, const std::string& id,
                       const float* logPost, int frames, const Model& model) {
  const std::string pron = corpusDir + "/pron/" + id + ".pron";
  std::vector<Word> words;
  // A .pron file takes precedence over the .phn phone string; of the .phn, only its first line is
  // read.
  if (exists(pron)) {
    words = readPronFile(pron, model.phones);
  } else {
    const std::string phn = corpusDir + "/phn/" + id + ".phn";
    std::ifstream p(phn);
    std::string text;
    if (!p || !std::getline(p, text)) Sperror("cannot read %s", phn.c_str());
    words = wordsOfPhoneString(text, model.phones, phn);
  }
  Outcome o;
  o.id = id;
  o.frames = frames;
  o.res =
      alignWords(st, words, logPost, frames, static_cast<int>(model.phones.size()), model.logPrior);
  // Labels are written only for an aligned utterance; a too-short one leaves any existing
  // lab/ID.lab as it was.
  if (o.res.ok) {
    const std::vector<PhiRecord> set = phoneRecords(model.phones);
    SwriteFrameLabels((corpusDir + "/lab/" + id + ".lab").c_str(), o.res.framePhone.data(), frames,
                      set.data(), static_cast<int>(set.size()));
  }
  return o;
}

std::vector<Outcome> alignStream(const Settings& st, const std::string& corpusDir, FILE* lna,
                                 const char* lnaName, const Model& model, const CorpusTable& table,
                                 const std::vector<size_t>& selected, const char* setList) {
  const std::string source = lnaName && std::string(lnaName) != "-" ? lnaName : "standard input";
  const int nPhones = static_cast<int>(model.phones.size());
  std::vector<Outcome> outcomes;
  SlnaReader* reader = SlnaOpenReader(lna, lnaName, nPhones, 1, model.phiName.c_str());
  std::vector<float> logPost;
  const unsigned char* codes = nullptr;
  long frames;
  // The loop stops when the reader returns zero or fewer frames.
  while ((frames = SlnaReadUtterance(reader, &codes, SMODEL_MAX_FRAMES)) > 0) {
    // This check comes before indexing `selected`, which would otherwise be read past its end.
    if (outcomes.size() == selected.size())
      Spanic("%s: more utterances than the %zu of the sets %s\n", source.c_str(), selected.size(),
             setList);
    const UttRecord& row = table.rows[selected[outcomes.size()]];
    if (frames != row.frames)
      Spanic("%s: utterance %zu (%s) has %ld frames, the table says %d\n", source.c_str(),
             outcomes.size() + 1, row.id, frames, row.frames);
    // The buffer is reused across utterances: frames * nPhones byte codes, each turned into a
    // natural log posterior.
    logPost.resize(static_cast<size_t>(frames) * model.phones.size());
    for (size_t i = 0; i < logPost.size(); i++) logPost[i] = SlnaCodeToLog(codes[i]);
    outcomes.push_back(
        alignUtterance(st, corpusDir, row.id, logPost.data(), static_cast<int>(frames), model));
  }
  SlnaCloseReader(reader);
  if (outcomes.size() != selected.size())
    Spanic("%s: %zu utterances, expected %zu (the sets %s of %s)\n", source.c_str(),
           outcomes.size(), selected.size(), setList, table.path.c_str());
  return outcomes;
}

std::string judge(std::vector<Outcome>& outcomes, CorpusTable& table,
                  const std::vector<size_t>& selected, const std::vector<std::string>& dropping,
                  double farBelowK, double maxSqueezed, Counts* counts) {
  // The score test runs over the aligned utterances of this run.
  std::vector<double> scores;
  // Only aligned outcomes give scores, so `low` has one entry per aligned outcome in order, and k
  // below advances only for those outcomes to stay in step.
  for (const Outcome& o : outcomes)
    if (o.res.ok) scores.push_back(o.res.meanLogPost);
  const std::vector<bool> low = farBelow(scores, farBelowK);
  size_t k = 0;
  *counts = Counts();
  std::string report = "id\tset\tframes\tmeanlogpost\tsqueezed\tverdict\n";
  for (size_t i = 0; i < outcomes.size(); i++) {
    Outcome& o = outcomes[i];
    const size_t row = selected[i];
    // The tests run in this order and each outcome gets one verdict: an outcome that is both
    // far-below and squeezed counts only as far-below.
    if (!o.res.ok)
      o.verdict = "too-short", counts->tooShort++;
    else if (low[k++])
      o.verdict = "far-below", counts->farBelow++;
    else if (o.res.squeezed > maxSqueezed)
      o.verdict = "squeezed", counts->squeezed++;
    else
      o.verdict = "kept";
    const std::string& base = table.baseSet[row];
    const bool drop = o.verdict != "kept" && among(dropping, base);
    if (drop) counts->dropped++;
    // A row that is kept, or that is not in a dropping set, gets its base set back, which undoes a
    // "drop-" prefix from an earlier run.
    table.set[row] = drop ? "drop-" + base : base;
    char figures[96];
    snprintf(figures, sizeof figures, "%d\t%.3f\t%.3f", o.frames, o.res.meanLogPost,
             o.res.squeezed);
    // The last column reads "kept", or for example "dropped:squeezed" in a dropping set and
    // "suspect:squeezed" elsewhere.
    report += o.id + "\t" + base + "\t" + figures + "\t" +
              (o.verdict == "kept" ? "kept" : (drop ? "dropped:" : "suspect:") + o.verdict) + "\n";
  }
  return report;
}

}  // namespace align
