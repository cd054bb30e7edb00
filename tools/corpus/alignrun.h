// phonealign's steps, apart from its command line so that tests call them:
// the model's phones and priors, the corpus's utterance table, aligning the
// utterances of an LNA stream one by one (each labelled in lab/ID.lab), the
// verdicts that mark or drop the clearly wrong ones, and the files written.
//
// Every failure ends the process with a message naming the file.
#ifndef TARNO_TOOLS_ALIGNRUN_H
#define TARNO_TOOLS_ALIGNRUN_H

#include <cstdio>
#include <string>
#include <vector>

#include "align.h"
#include "slib/lna/modelfiles.h"

namespace align {

// The phone set (phones.phi) and log priors (priors.txt) of a model folder;
// the set must hold "sil", whose index goes to settings.silence.
struct Model {
  std::string phiName;
  std::vector<std::string> phones;
  std::vector<float> logPrior;
  int silence = -1;
};
Model readModel(const std::string& modelDir);

// A corpus folder's utterance table (utts.tsv, slib/lna/modelfiles.h) with
// each row's set as it stands and without a "drop-" prefix; the fields it
// does not know are written back as they stood.
struct CorpusTable {
  std::string path;
  UttRecord* rows = nullptr;  // one block, freed by freeTable
  int n = 0;
  char* headerExtra = nullptr;
  std::vector<std::string> set;      // as it is to be written
  std::vector<std::string> baseSet;  // "drop-" removed
};
CorpusTable readTable(const std::string& corpusDir);
// Writes the table back (under a temporary name, renamed when complete).
void writeTable(const CorpusTable& table);
void freeTable(CorpusTable& table);
// The rows whose base set is one of `sets`, in table order; none ends the
// process ("no utterances of the sets SETLIST", `setList` as the user gave it).
std::vector<size_t> selectRows(const CorpusTable& table, const std::vector<std::string>& sets,
                               const char* setList);

struct Outcome {
  std::string id;
  int frames = 0;
  Result res;
  std::string verdict;  // kept, too-short, far-below, squeezed
};

// Aligns one utterance of the corpus: its words from pron/ID.pron, or from
// the phone string phn/ID.phn when there is none; when it aligns, its labels
// go to lab/ID.lab.
Outcome alignUtterance(const Settings& st, const std::string& corpusDir, const std::string& id,
                       const float* logPost, int frames, const Model& model);

// Reads the LNA stream `lna` (named `lnaName` in messages; null or "-" is
// standard input) utterance by utterance and aligns utterance k to the row
// selected[k]; their numbers of utterances and of each one's frames must
// agree (`setList` names the sets in messages).
std::vector<Outcome> alignStream(const Settings& st, const std::string& corpusDir, FILE* lna,
                                 const char* lnaName, const Model& model, const CorpusTable& table,
                                 const std::vector<size_t>& selected, const char* setList);

// Gives each outcome its verdict: too-short when it did not align, far-below
// when its mean log posterior lies farBelowK robust deviations under the
// median of the aligned ones, squeezed when more than maxSqueezed of its
// phones last the minimum duration. A clearly wrong utterance of a `dropping`
// set gets the set "drop-SET" in the table; every other selected row gets its
// base set back. Returns align.tsv's text; *counts gets the numbers of
// too-short, far-below, squeezed and dropped utterances.
struct Counts {
  int tooShort = 0, farBelow = 0, squeezed = 0, dropped = 0;
};
std::string judge(std::vector<Outcome>& outcomes, CorpusTable& table,
                  const std::vector<size_t>& selected, const std::vector<std::string>& dropping,
                  double farBelowK, double maxSqueezed, Counts* counts);

}  // namespace align

#endif
