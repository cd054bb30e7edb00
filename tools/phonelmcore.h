// phonelm's steps, apart from its command line so that tests call them: the
// model's words from a phone set, the n-gram counts of phone strings, and the
// back-off model estimated from them (the method is described in
// phonelm.cpp).
#ifndef TARNO_TOOLS_PHONELMCORE_H
#define TARNO_TOOLS_PHONELMCORE_H

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "slib/lna/arpa.h"
#include "slib/lna/phone.h"

namespace phonelm {

using Gram = std::vector<int>;

// The model's words: the phones of the set, then "<s>" and "</s>"; `sil`
// is the index of the phone added at both ends of every string, or -1.
struct Vocabulary {
  std::vector<std::string> words;
  std::map<std::string, int> id;
  int bos = 0, eos = 0, sil = -1;
};
// A -sil that is not a phone of the set ends the process naming `phiName`.
Vocabulary vocabularyOf(const PhiRecord* phones, int nphones, const char* silence,
                        const char* phiName);

// Counts of every n-gram of orders 1 .. order (count[n - 1]) over the phone
// strings of `text`, one per line: a leading "name:" and empty lines are
// skipped, "<s>" (and sil) put before and (sil and) "</s>" after each
// string. A word that is not a phone ends the process naming the file and
// line; so does a text without strings.
struct Counts {
  std::vector<std::map<Gram, double>> count;
  long strings = 0;
};
Counts countStrings(FILE* text, const char* textName, const Vocabulary& vocab, int order,
                    const char* phiName);

// The model of `order` estimated from the counts (SfreeArpa).
SarpaModel* estimate(const Counts& counts, const Vocabulary& vocab, int order);

}  // namespace phonelm

#endif
