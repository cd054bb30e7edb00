// Label files, weight suffixes and the hashed pronunciation dictionary.
#include <cstring>
#include <vector>

#include "slib/core/text.h"
#include "slib/lna/phone.h"

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Position of the "(" of the weight suffix in the first `len` characters of
// `word`, or -1: the word ends in ")", and a run of digits and dots before it
// is preceded by "(" standing at a position greater than 0.
int suffixAt(const char* word, int len) {
  if (len < 1 || word[len - 1] != ')') return -1;
  int p = len - 2;
  while (p >= 0 && ((word[p] >= '0' && word[p] <= '9') || word[p] == '.')) p--;
  if (p > 0 && word[p] == '(') return p;
  return -1;
}

int headwordLength(const char* line) {
  int n = 0;
  while (line[n] && !isSeparator(line[n])) n++;
  return n;
}

// One label while the file is read; kept on a pointer stack.
struct PendingLabel {
  int start;
  int end;
  char* name;
};

}  // namespace

// ---------------------------------------------------------------- labels

LabelRecord* SfscanLabel(FILE* stream, int* nOut) {
  SpStack* stack = nullptr;
  int n = 0;
  long nameBytes = 0;
  char* line;
  while ((line = SreadlnData(stream)) != nullptr) {
    if (line[0] == '\0') {
      Sfree(line);
      break;
    }
    PendingLabel* label = static_cast<PendingLabel*>(Smalloc(sizeof(PendingLabel)));
    label->name = static_cast<char*>(Smalloc(static_cast<int>(strlen(line)) + 1));
    if (sscanf(line, "%d %d %s", &label->start, &label->end, label->name) != 3)
      Spanic("SfscanLabel: parse error at: %s\n", line);
    Sfree(line);
    nameBytes += static_cast<long>(strlen(label->name)) + 1;
    Sppush(&stack, label);
    n++;
  }
  long recordBytes = static_cast<long>(n) * static_cast<long>(sizeof(LabelRecord));
  if (recordBytes + nameBytes > 0x7fffffffL) Spanic("SfscanLabel: too many labels: %d\n", n);
  LabelRecord* labels =
      static_cast<LabelRecord*>(Smalloc(static_cast<int>(recordBytes + nameBytes)));
  // The stack gives the labels last first: fill the records from the back and
  // the names from the end of the block, so both end up in file order.
  char* text = reinterpret_cast<char*>(labels) + recordBytes + nameBytes;
  for (int i = n - 1; i >= 0; i--) {
    PendingLabel* label = static_cast<PendingLabel*>(Sppop(&stack));
    size_t len = strlen(label->name) + 1;
    text -= len;
    memcpy(text, label->name, len);
    labels[i] = LabelRecord{label->start, label->end, text};
    Sfree(label->name);
    Sfree(label);
  }
  *nOut = n;
  return labels;
}

LabelRecord* SfscanLabelName(const char* name, int* nOut) {
  FILE* stream = Sfopen(name, "r");
  LabelRecord* labels = SfscanLabel(stream, nOut);
  Sfclose(stream);
  return labels;
}

// ---------------------------------------------------------------- dictionary lines

char* SwordPrior(const char* word) {
  int p = suffixAt(word, static_cast<int>(strlen(word)));
  return p < 0 ? nullptr : const_cast<char*>(word + p);
}

int Sdctcmp(const char* line, const char* word) {
  if (!line) return 1;
  int len = headwordLength(line);
  int p = suffixAt(line, len);
  if (p >= 0) len = p;
  int r = strncmp(line, word, len);
  if (r != 0) return r;
  return word[len] == '\0' ? 0 : -1;  // the headword is a proper prefix of word
}

void SparseDctln(const char* line, const PhiRecord* phones, int nphones, DctPron* pron) {
  char* copy = Sstrdup(line);
  int len = headwordLength(copy);
  char* rest = copy + len;
  if (*rest) *rest++ = '\0';
  pron->prior = 1.0f;
  char* suffix = SwordPrior(copy);
  if (suffix) {
    // A suffix without a number, "()" or "(.)", leaves the weight at 1.0.
    float prior;
    if (sscanf(suffix, "(%f)", &prior) == 1) pron->prior = prior;
    *suffix = '\0';
  }
  int n = ScountWords(rest);
  pron->nphone = n;
  pron->phone = Sshort1d(n);
  char* p = rest;
  for (int i = 0; i < n; i++) {
    while (isSeparator(*p)) p++;
    char* name = p;
    while (*p && !isSeparator(*p)) p++;
    if (*p) *p++ = '\0';
    int index = SphiIndex(name, phones, nphones);
    if (index > 32767)
      Spanic("SparseDctln: phone index %d does not fit a 16-bit phone number\n", index);
    pron->phone[i] = static_cast<short>(index);
  }
  Sfree(copy);
}

// ---------------------------------------------------------------- hashed dictionary

StrhashTable* ShdctRead(const char* name, char** words, int nwords, const PhiRecord* phones,
                        int nphones) {
  FILE* stream = Sfopen(name, "r");
  StrhashTable* table = static_cast<StrhashTable*>(Smalloc(sizeof(StrhashTable)));
  char* line = SreadlnData(stream);
  if (!line) Spanic("SreadDct: no entries!\n");
  SstrhashInit(table);
  if (!words) Spanic("SreadDct: WRITE ME!\n");

  std::vector<char*> gathered;
  for (int i = 0; i < nwords; i++) {
    char* word = words[i];
    if (i > 0) {
      int order = strcmp(word, words[i - 1]);
      if (order == 0) Spanic("Duplicated entry in word list at lines %d/%d: %s\n", i, i + 1, word);
      if (order < 0)
        Spanic("Word list is not sorted at lines %d/%d:  \"%s\" > \"%s\"\n", i, i + 1, words[i - 1],
               word);
    }
    // Pass over the lines of words that are not listed.
    while (line && Sdctcmp(line, word) != 0) {
      Sfree(line);
      line = Sreadln(stream);
    }
    if (!line) Spanic("word not found in dictionary: %s\n", word);
    gathered.clear();
    while (line && Sdctcmp(line, word) == 0) {
      gathered.push_back(line);
      line = Sreadln(stream);
    }
    DctEntry* entry = static_cast<DctEntry*>(Smalloc(sizeof(DctEntry)));
    entry->npron = static_cast<int32_t>(gathered.size());
    entry->pron = static_cast<DctPron*>(Sarray1d(entry->npron, sizeof(DctPron)));
    for (int k = 0; k < entry->npron; k++) {
      SparseDctln(gathered[k], phones, nphones, &entry->pron[k]);
      Sfree(gathered[k]);
    }
    SstrhashAdd(table, word, entry);
  }
  if (line) Sfree(line);
  Sfclose(stream);
  return table;
}

FILE* ShdctPrint(const StrhashTable* dict, const PhiRecord* phones, int /*nphones*/, FILE* stream) {
  int n;
  StrhashSlot* pairs = SstrhashRead(dict, &n);
  for (int i = 0; i < n; i++) {
    const DctEntry* entry = static_cast<const DctEntry*>(pairs[i].value);
    for (int k = 0; k < entry->npron; k++) {
      const DctPron& pron = entry->pron[k];
      Sfprintf(stream, "%s(%4.2f)", pairs[i].key, pron.prior);
      for (int j = 0; j < pron.nphone; j++) Sfprintf(stream, " %s", phones[pron.phone[j]].name);
      Sfprintf(stream, "\n");
    }
  }
  Sfree(pairs);
  return stream;
}

void ShdctFree(StrhashTable* dict) {
  int n;
  StrhashSlot* pairs = SstrhashRead(dict, &n);
  for (int i = 0; i < n; i++) {
    DctEntry* entry = static_cast<DctEntry*>(pairs[i].value);
    for (int k = 0; k < entry->npron; k++) Sfree(entry->pron[k].phone);
    Sfree(entry->pron);
    Sfree(entry);
  }
  Sfree(pairs);
  SstrhashFree(dict);
}
