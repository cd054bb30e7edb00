// Phone-set files.
#include <climits>
#include <cstring>
#include <vector>

#include "slib/core/text.h"
#include "slib/core/typed.h"
#include "slib/lna/modelfiles.h"
#include "slib/lna/phone.h"

namespace {

// Reads a phone set from an open stream; `hint` follows the message of a
// file that is not a phone set.
PhiRecord* readPhi(FILE* stream, const char* name, const char* hint, int* nOut) {
  // The first four bytes, read as they are: a short file is not a phone set
  // either, and what it holds is shown with its unprintable bytes as '?'.
  char found[5] = {0, 0, 0, 0, 0};
  const size_t got = fread(found, 1, 4, stream);
  if (got < 4 || memcmp(found, "PHI\n", 4) != 0) {
    for (size_t i = 0; i < got; i++)
      if (static_cast<unsigned char>(found[i]) < ' ' || static_cast<unsigned char>(found[i]) > '~')
        found[i] = '?';
    Spanic(
        "SreadPhi: No magic number: File starts with %s (%s is not a phone set (PHI) file%s%s)\n",
        found, name, hint && *hint ? ": " : "", hint ? hint : "");
  }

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

// A float as %.9g (enough to read back the same float), with ".0" added to
// a whole number so that it still reads as a float.
void printField(FILE* stream, float v) {
  char text[32];
  snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  Sfprintf(stream, " %s%s", text, strpbrk(text, ".eEin") ? "" : ".0");
}

}  // namespace

PhiRecord* SreadPhi(const char* name, int* nOut) {
  FILE* stream = Sfopen(name, "r");
  PhiRecord* phones = SfreadPhi(stream, name, nOut);
  Sfclose(stream);
  return phones;
}

PhiRecord* SfreadPhi(FILE* stream, const char* name, int* nOut) {
  return readPhi(stream, name, nullptr, nOut);
}

PhiRecord* SreadPhoneSet(const char* name, const char* hint, int* nOut) {
  FILE* stream = SopenModelFile(name, "phone set");
  PhiRecord* phones = readPhi(stream, name, hint, nOut);
  Sfclose(stream);
  if (*nOut == 0) Spanic("%s: the phone set is empty\n", name);
  return phones;
}

int SphiNameOk(const char* name, size_t length) {
  // A line starting with '#' is a comment to the reader.
  if (length == 0 || length >= PHI_NAME_SIZE || name[0] == '#') return 0;
  for (size_t i = 0; i < length; i++) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c <= ' ' || c == 0x7F) return 0;
  }
  return 1;
}

void SfwritePhi(FILE* stream, const PhiRecord* phones, int n) {
  for (int i = 0; i < n; i++)
    if (!SphiNameOk(phones[i].name, strnlen(phones[i].name, PHI_NAME_SIZE)))
      Spanic(
          "SfwritePhi: phone %d: a phone name is 1 to 15 characters, not starting with '#', "
          "without blanks or control characters: \"%.*s\"\n",
          i, PHI_NAME_SIZE, phones[i].name);
  Sfprintf(stream, "PHI\n%d\n", n);
  for (int i = 0; i < n; i++) {
    Sfprintf(stream, "%s", phones[i].name);
    printField(stream, phones[i].field2);
    Sfprintf(stream, " %d", phones[i].field3);
    printField(stream, phones[i].field4);
    printField(stream, phones[i].field5);
    Sfprintf(stream, "\n");
  }
}

int SphiIndex(const char* phone, const PhiRecord* table, int n) {
  for (int i = 0; i < n; i++)
    if (strcmp(table[i].name, phone) == 0) return i;
  Spanic("SphiIndex: Illegal phone: %s\n", phone);
}
