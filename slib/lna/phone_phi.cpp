// Phone-set files.
#include <climits>
#include <cstring>
#include <vector>

#include "slib/core/text.h"
#include "slib/core/typed.h"
#include "slib/lna/phone.h"

PhiRecord* SreadPhi(const char* name, int* nOut) {
  FILE* stream = Sfopen(name, "r");
  PhiRecord* phones = SfreadPhi(stream, name, nOut);
  Sfclose(stream);
  return phones;
}

PhiRecord* SfreadPhi(FILE* stream, const char* name, int* nOut) {
  char* found = ScheckMagic(stream, "PHI\n");
  if (found) Spanic("SreadPhi: No magic number: File starts with %s\n", found);

  char* line = SreadlnData(stream);
  if (!line) Spanic("SreadPhi: %s: no phone count line\n", name);
  int n = -1;
  // The count is read with "%d": text after it (a note) is allowed.
  if (sscanf(line, "%d", &n) != 1 || n < 0 || n > INT_MAX / static_cast<int>(sizeof(PhiRecord)))
    Spanic("SreadPhi: %s: bad phone count: %s\n", name, line);
  Sfree(line);

  // The records are gathered as their lines arrive: the count line alone
  // does not decide how much memory is taken.
  std::vector<PhiRecord> read;
  for (int i = 0; i < n; i++) {
    line = SreadlnData(stream);
    if (!line) Spanic("SreadPhi: %s: file ends after %d of %d phones\n", name, i, n);
    // The name buffer is as long as the line, so no field can overrun it.
    char* word = static_cast<char*>(Smalloc(static_cast<int>(strlen(line)) + 1));
    PhiRecord p = {};
    if (sscanf(line, "%s %f %d %f %f", word, &p.field2, &p.field3, &p.field4, &p.field5) != 5)
      Spanic("SreadPhi: %s: cannot read phone line: %s\n", name, line);
    if (strlen(word) >= PHI_NAME_SIZE)
      Spanic("SreadPhi: %s: phone name longer than 15 characters: %s\n", name, word);
    strcpy(p.name, word);
    read.push_back(p);
    Sfree(word);
    Sfree(line);
  }
  PhiRecord* phones = static_cast<PhiRecord*>(Sarray1d(n, sizeof(PhiRecord)));
  if (n > 0) memcpy(phones, read.data(), read.size() * sizeof(PhiRecord));
  *nOut = n;
  return phones;
}

int SphiIndex(const char* phone, const PhiRecord* table, int n) {
  for (int i = 0; i < n; i++)
    if (strcmp(table[i].name, phone) == 0) return i;
  Spanic("SphiIndex: Illegal phone: %s\n", phone);
}
