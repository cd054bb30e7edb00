// phonelm: estimates a phone n-gram language model from phone strings and
// writes it in the ARPA back-off format, for lnadecode.
//
//   phonelm -phi models/en40/phones.phi -order 2 -sil sil train.txt phones.arpa
//
// The training text holds one phone string per line (a leading "name:" is
// skipped; empty lines are skipped). Every phone must be one of the phone
// set. With -sil NAME each string is read as NAME p1 ... pk NAME, since the
// recordings begin and end in silence while the phone strings leave it out.
//
// The model: unigrams of every phone of the phone set and "</s>" with
// add-one smoothing (so that every phone has a probability), "<s>" as a
// context only (log probability -99); above them absolute discounting with
// back-off: P(w | h) = (c(h w) - D) / c(h) for the n-grams seen, D from the
// counts of n-grams seen once and twice (D = n1 / (n1 + 2 n2)), and the mass
// taken off given to the lower order through the back-off weight of h.
#include <cstdio>

#include "phonelmcore.h"
#include "slib/slib.h"

int main(int argc, char** argv) {
  const char* phiName = nullptr;
  const char* silence = nullptr;
  const char* textName = nullptr;
  const char* outName = nullptr;
  int order = 2;
  // clang-format off
  SgetArgs(argc, argv, nullptr, nullptr, "-h", "-help", nullptr, "-info", nullptr,
           "-version", "1.0",
           "-phi", "%s", &phiName, "phone set: the words of the model",
           "-order", "%d", &order, "n-gram order (1 to 4)",
           "-sil", "%s", &silence, "phone added at both ends of every string",
           nullptr,
           "text", nullptr, nullptr, &textName, "phone strings, one per line",
           "arpa-file", nullptr, nullptr, &outName, "the model written (ARPA format)",
           nullptr);
  // clang-format on
  if (!phiName) Spanic("-phi is needed: the phone set gives the words of the model\n");
  if (order < 1 || order > 4) Spanic("-order %d: expected 1 to 4\n", order);

  int nPhi = 0;
  PhiRecord* phi = SreadPhi(phiName, &nPhi);
  const phonelm::Vocabulary vocab = phonelm::vocabularyOf(phi, nPhi, silence, phiName);
  Sfree(phi);
  FILE* text = Sfopen(textName, "r");
  const phonelm::Counts counts = phonelm::countStrings(text, textName, vocab, order, phiName);
  Sfclose(text);
  SarpaModel* model = phonelm::estimate(counts, vocab, order);
  FILE* out = Sfopen(outName, "w");
  SfwriteArpa(out, model);
  Sfclose(out);
  fprintf(stderr, "phonelm: %ld phone strings; n-grams:", counts.strings);
  for (int i = 0; i < order; i++) fprintf(stderr, " %d", model->count[i]);
  fprintf(stderr, "\n");
  SfreeArpa(model);
  return 0;
}
