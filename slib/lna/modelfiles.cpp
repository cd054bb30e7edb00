// Priors, label files and the utterance table.
#include "slib/lna/modelfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "slib/core/text.h"

namespace {

// Blanks are space, tab and carriage return, so a carriage return left at a line's end counts as a
// blank, both for the skipping rule and for blankFields.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads data lines, counting every line; returns false at the end.
struct DataLines {
  FILE* stream;
  int lineNo = 0;
  std::string line;
  explicit DataLines(FILE* s) : stream(s) {}
  // Each line from Sreadln is an allocation of its own, freed here once it is copied into `line`;
  // lineNo grows for every line read, skipped or not, so messages give the line's number in the
  // file. `line` keeps the last data line after the end is reached.
  bool next() {
    char* text;
    while ((text = Sreadln(stream)) != nullptr) {
      lineNo++;
      const bool skipped = SmodelLineSkipped(text);
      if (!skipped) line = text;
      Sfree(text);
      if (!skipped) return true;
    }
    return false;
  }
};

// Splits at runs of blanks.
std::vector<std::string> blankFields(const std::string& line) {
  // Runs of blanks at either end give no empty fields: "  a\tb " gives {"a", "b"}, and an
  // all-blank line gives none. So every field returned is non-empty.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) i++;
    size_t from = i;
    while (i < line.size() && !isBlank(line[i])) i++;
    // This guard stops trailing blanks from adding an empty last field.
    if (i > from) out.push_back(line.substr(from, i - from));
  }
  return out;
}

// Splits at every tab; a carriage return ending the line is dropped.
std::vector<std::string> tabFields(std::string line) {
  // Unlike blankFields, empty fields are kept: "a\t\tb" gives {"a", "", "b"}, a trailing tab gives
  // a trailing "", and "" gives one empty field. So the result never has fewer than one field.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t tab = line.find('\t', from);
    out.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return out;
    from = tab + 1;
  }
}

// A whole field as a decimal integer in lo .. hi.
bool toLong(const std::string& s, long lo, long hi, long* out) {
  // The first character must be '-' or a digit, so the leading blanks and '+' that strtol would
  // accept are refused. A lone "-" parses no digits, leaves end at the '-' and fails the *end
  // check.
  if (s.empty() || !(s[0] == '-' || (s[0] >= '0' && s[0] <= '9'))) return false;
  char* end = nullptr;
  // errno is cleared first so that strtol's ERANGE on overflow is seen; otherwise an out-of-range
  // value would be clamped and could pass.
  errno = 0;
  const long v = strtol(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// A linear search by exact name; the first phone with that name wins, and -1 means none.
int phoneOf(const std::string& name, const PhiRecord* phones, int nphones) {
  for (int i = 0; i < nphones; i++)
    if (name == phones[i].name) return i;
  return -1;
}

// A tab counts here too, because a tab would split the field when the table is read back.
bool holdsLineBreak(const char* s) { return strpbrk(s, "\t\n\r") != nullptr; }

// Adds a string's bytes to a block's text; a table past 1 GiB of text is
// refused (its count would not fit the allocator's size).
void addText(long* textBytes, size_t bytes, const char* name, int lineNo) {
  *textBytes += static_cast<long>(bytes);
  if (*textBytes > 0x40000000L) Spanic("%s:%d: the table is too large\n", name, lineNo);
}

// One allocation holding n records and then the strings they point to,
// copied in by keep() (textBytes: the strings' lengths plus their NULs).
template <typename Record>
struct RecordBlock {
  Record* records;
  char* text;
  RecordBlock(int n, long textBytes) {
    // The product is taken in long so that n records cannot overflow int. The total, records plus
    // text, is then cast to int for Smalloc; addText bounds the text to 1 GiB. The strings start
    // right after the last record.
    const long recordBytes = static_cast<long>(n) * static_cast<long>(sizeof(Record));
    records = static_cast<Record*>(Smalloc(static_cast<int>(recordBytes + textBytes)));
    text = reinterpret_cast<char*>(records) + recordBytes;
  }
  // Copies s and its NUL and moves past them. The caller must have counted s.size() + 1 in
  // textBytes for every string kept, or the copies would run past the block.
  char* keep(const std::string& s) {
    char* at = text;
    memcpy(at, s.c_str(), s.size() + 1);
    text += s.size() + 1;
    return at;
  }
};

}  // namespace

// '#' marks a comment only as the first character. An empty line never enters the loop and is
// skipped.
int SmodelLineSkipped(const char* line) {
  if (line[0] == '#') return 1;
  for (const char* p = line; *p; p++)
    if (!isBlank(*p)) return 0;
  return 1;
}

FILE* SopenModelFile(const char* name, const char* what) {
  struct stat st;
  // Both access and stat must succeed, so an unreadable name fails before Sfopen is tried.
  if (access(name, R_OK) != 0 || stat(name, &st) != 0) Sperror("cannot read %s %s", what, name);
  if (S_ISDIR(st.st_mode)) Spanic("cannot read %s %s: it is a folder\n", what, name);
  return Sfopen(name, "r");
}

// ---------------------------------------------------------------- priors

double* SfreadPriors(FILE* stream, const char* name, const PhiRecord* phones, int nphones) {
  // Priors are gathered first and copied into one Sdouble1d once their number is known to equal
  // nphones.
  std::vector<double> priors;
  DataLines in(stream);
  while (in.next()) {
    const std::vector<std::string> f = blankFields(in.line);
    double prior = 0.0;
    bool ok = f.size() == 2;
    if (ok) {
      // Decimal numbers only: no hex, no inf or nan, no leading blanks.
      const char c = f[1][0];
      // f[1] is never empty, because blankFields gives no empty fields. A first character of '.'
      // or a digit refuses a sign, "inf" and "nan"; refusing x and X shuts out hex forms such as
      // "0x1p-3". strtod must then use the whole field, so "0.25" and "1e-3" pass, while "0" and
      // "1.5" fail the range.
      char* end = nullptr;
      ok = (c == '.' || (c >= '0' && c <= '9')) && f[1].find_first_of("xX") == std::string::npos;
      if (ok) prior = strtod(f[1].c_str(), &end);
      // When the first test fails, end stays null but is never read, because of the short-circuit.
      ok = ok && *end == '\0' && prior > 0.0 && prior <= 1.0;
    }
    if (!ok)
      Spanic("%s:%d: expected \"phone prior\" with 0 < prior <= 1, got: %s\n", name, in.lineNo,
             in.line.c_str());
    // i is the index of the phone this line must name, so the lines follow the set's order: the
    // third data line must name phones[2].
    const int i = static_cast<int>(priors.size());
    if (i >= nphones || f[0] != phones[i].name) {
      if (i < nphones)
        Spanic("%s:%d: phone \"%s\" where the phone set has \"%s\"\n", name, in.lineNo,
               f[0].c_str(), phones[i].name);
      Spanic("%s:%d: phone \"%s\" where the phone set has no more phones\n", name, in.lineNo,
             f[0].c_str());
    }
    priors.push_back(prior);
  }
  // This catches a file with fewer data lines than the set has phones; extra lines were already
  // refused above.
  if (static_cast<int>(priors.size()) != nphones)
    Spanic("%s: %d priors for a phone set of %d phones\n", name, static_cast<int>(priors.size()),
           nphones);
  double* out = Sdouble1d(nphones);
  for (int i = 0; i < nphones; i++) out[i] = priors[i];
  return out;
}

double* SreadPriors(const char* name, const PhiRecord* phones, int nphones) {
  FILE* stream = SopenModelFile(name, "priors");
  double* priors = SfreadPriors(stream, name, phones, nphones);
  if (ferror(stream)) Sperror("reading priors %s", name);
  Sfclose(stream);
  return priors;
}

void SfwritePriors(FILE* stream, const PhiRecord* phones, int nphones, const double* priors) {
  Sfprintf(stream, "# phone prior: relative frequency in the training labels\n");
  for (int i = 0; i < nphones; i++) {
    if (!(priors[i] > 0.0 && priors[i] <= 1.0))
      Spanic("SfwritePriors: prior of %s is %g, not in 0 < prior <= 1\n", phones[i].name,
             priors[i]);
    Sfprintf(stream, "%s %.6e\n", phones[i].name, priors[i]);
  }
}

// ---------------------------------------------------------------- labels

int* SfreadFrameLabels(FILE* stream, const char* name, const PhiRecord* phones, int nphones,
                       int* nframes) {
  std::vector<int> labels;
  DataLines in(stream);
  while (in.next()) {
    const std::vector<std::string> f = blankFields(in.line);
    long start = 0, end = 0;
    if (f.size() != 3 || !toLong(f[0], -SMODEL_MAX_FRAMES, SMODEL_MAX_FRAMES, &start) ||
        !toLong(f[1], -SMODEL_MAX_FRAMES, SMODEL_MAX_FRAMES, &end))
      Spanic("%s:%d: expected \"start end phone\", got: %s\n", name, in.lineNo, in.line.c_str());
    const int phone = phoneOf(f[2], phones, nphones);
    if (phone < 0) Spanic("%s:%d: unknown phone \"%s\"\n", name, in.lineNo, f[2].c_str());
    // Each segment must start at the frame count so far, and end > start. For example, "0 3 a"
    // then "3 5 b" gives a a a b b, and "0 3 a" then "4 5 b" is refused. Since start is never
    // negative and end is at most 2^24, the total stays within SMODEL_MAX_FRAMES.
    if (start != static_cast<long>(labels.size()) || end <= start)
      Spanic("%s:%d: segment %ld %ld does not continue at frame %d\n", name, in.lineNo, start, end,
             static_cast<int>(labels.size()));
    labels.insert(labels.end(), static_cast<size_t>(end - start), phone);
  }
  const int n = static_cast<int>(labels.size());
  int* out = Sint1d(n);
  // memcpy runs only for a non-empty file; a file with no data lines gives zero frames.
  if (n > 0) memcpy(out, labels.data(), static_cast<size_t>(n) * sizeof(int));
  *nframes = n;
  return out;
}

void SfwriteFrameLabels(FILE* stream, const int* labels, int nframes, const PhiRecord* phones,
                        int nphones) {
  int start = 0;
  // j runs to nframes itself so that the last run is written; labels[j] is not read when j ==
  // nframes. For example, {2, 2, 5} writes "0 2" for phone 2 and "2 3" for phone 5. Zero frames
  // write nothing.
  for (int j = 1; j <= nframes; j++) {
    if (j < nframes && labels[j] == labels[start]) continue;
    // Checking the run's first frame covers the whole run, because all its frames hold the same
    // index.
    if (labels[start] < 0 || labels[start] >= nphones)
      Spanic("SfwriteFrameLabels: frame %d holds phone %d of a set of %d\n", start, labels[start],
             nphones);
    Sfprintf(stream, "%d %d %s\n", start, j, phones[labels[start]].name);
    start = j;
  }
}

void SwriteFrameLabels(const char* name, const int* labels, int nframes, const PhiRecord* phones,
                       int nphones) {
  FILE* stream = Sfopen(name, "w");
  SfwriteFrameLabels(stream, labels, nframes, phones, nphones);
  Sfclose(stream);
}

// ---------------------------------------------------------------- utterance table

namespace {

// The fields from `from` on, joined by tabs again.
std::string joinFrom(const std::vector<std::string>& f, size_t from) {
  // A `from` at or past the end gives "".
  std::string out;
  for (size_t k = from; k < f.size(); k++) out += (k > from ? "\t" : "") + f[k];
  return out;
}

}  // namespace

UttRecord* SfreadUtts(FILE* stream, const char* name, int* nOut) {
  return SfreadUttTable(stream, name, nOut, nullptr);
}

UttRecord* SfreadUttTable(FILE* stream, const char* name, int* nOut, char** headerExtra) {
  DataLines in(stream);
  static const char* kHeader[] = {"id", "set", "voice", "sentence", "frames"};
  // The header is the first data line. Its first five fields must match exactly; the extra names
  // are taken from the seventh field on, after whatever stands sixth. An empty file has no header
  // and panics.
  bool header = in.next();
  std::string headerMore;
  if (header) {
    const std::vector<std::string> f = tabFields(in.line);
    for (int k = 0; k < 5 && header; k++)
      header = k < static_cast<int>(f.size()) && f[k] == kHeader[k];
    headerMore = joinFrom(f, 6);
  }
  if (!header) Spanic("%s: no header line \"id set voice sentence frames text\"\n", name);

  struct Row {
    std::vector<std::string> f;
    long frames;
  };
  std::vector<Row> rows;
  long textBytes = 0;
  while (in.next()) {
    Row r;
    r.f = tabFields(in.line);
    r.frames = 0;
    // A line needs at least five fields. An id starting with '#' never arrives here, because the
    // line is skipped as a comment.
    const bool ok = r.f.size() >= 5 && !r.f[0].empty() && r.f[0].find('/') == std::string::npos &&
                    toLong(r.f[4], 1, SMODEL_MAX_FRAMES, &r.frames);
    if (!ok)
      Spanic("%s:%d: expected \"id set voice sentence frames text\" with frames >= 1, got: %s\n",
             name, in.lineNo, in.line.c_str());
    // id set voice sentence frames text, then the rest as one field.
    const std::string more = joinFrom(r.f, 6);
    r.f.resize(6);
    r.f.push_back(more);
    // The count covers all seven fields, the frames field too, which is stored as a number. So the
    // block's text is never smaller than what keep copies.
    for (const std::string& s : r.f) addText(&textBytes, s.size() + 1, name, in.lineNo);
    rows.push_back(std::move(r));
  }
  const int n = static_cast<int>(rows.size());
  RecordBlock<UttRecord> block(n, textBytes);
  UttRecord* utts = block.records;
  for (int i = 0; i < n; i++) {
    const Row& r = rows[i];
    utts[i].id = block.keep(r.f[0]);
    utts[i].set = block.keep(r.f[1]);
    utts[i].voice = block.keep(r.f[2]);
    utts[i].sentence = block.keep(r.f[3]);
    utts[i].frames = static_cast<int32_t>(r.frames);
    utts[i].text = block.keep(r.f[5]);
    utts[i].extra = block.keep(r.f[6]);
  }
  if (headerExtra) {
    *headerExtra = static_cast<char*>(Smalloc(static_cast<int>(headerMore.size()) + 1));
    memcpy(*headerExtra, headerMore.c_str(), headerMore.size() + 1);
  }
  *nOut = n;
  return utts;
}

void SfwriteUtts(FILE* stream, const UttRecord* utts, int n) {
  SfwriteUttTable(stream, utts, n, nullptr);
}

void SfwriteUttTable(FILE* stream, const UttRecord* utts, int n, const char* headerExtra) {
  // A null or empty headerExtra writes the bare header. Tabs are allowed in it, since they
  // separate its names.
  const bool more = headerExtra && headerExtra[0];
  if (more && strpbrk(headerExtra, "\n\r"))
    Spanic("SfwriteUtts: the header's extra names hold a line break\n");
  Sfprintf(stream, "id\tset\tvoice\tsentence\tframes\ttext%s%s\n", more ? "\t" : "",
           more ? headerExtra : "");
  for (int i = 0; i < n; i++) {
    const UttRecord& u = utts[i];
    const char* fields[] = {u.id, u.set, u.voice, u.sentence, u.text};
    // The five fixed fields may hold no tab or line break. Extra may hold tabs, which separate its
    // fields, but no line break.
    for (const char* s : fields)
      if (holdsLineBreak(s))
        Spanic("SfwriteUtts: utterance %s: a field holds a tab or a line break\n", u.id);
    const char* extra = u.extra ? u.extra : "";
    if (strpbrk(extra, "\n\r"))
      Spanic("SfwriteUtts: utterance %s: a field holds a tab or a line break\n", u.id);
    // These are the reader's rules, plus one more: an id starting with '#' would be read back as a
    // comment line.
    if (!u.id[0] || strchr(u.id, '/') || u.id[0] == '#' || u.frames < 1 ||
        u.frames > SMODEL_MAX_FRAMES)
      Spanic("SfwriteUtts: utterance \"%s\" with %d frames cannot be written\n", u.id, u.frames);
    // The tab before the extra fields is written only when they are non-empty, so a table read and
    // written again gives back the same extra fields.
    Sfprintf(stream, "%s\t%s\t%s\t%s\t%d\t%s%s%s\n", u.id, u.set, u.voice, u.sentence, u.frames,
             u.text, extra[0] ? "\t" : "", extra);
  }
}

// ---------------------------------------------------------------- phone map

SphoneMapEntry* SfreadPhoneMap(FILE* stream, const char* name, const PhiRecord* phones, int nphones,
                               int* nOut) {
  struct Line {
    std::string synth, name;
    int nphones;
    int phone[2];
  };
  std::vector<Line> lines;
  std::set<std::pair<std::string, std::string>> seen;
  long textBytes = 0;
  DataLines in(stream);
  while (in.next()) {
    const std::vector<std::string> f = blankFields(in.line);
    if (f.size() < 3 || f.size() > 4)
      Spanic("%s:%d: expected \"synth name phone [phone]\"\n", name, in.lineNo);
    Line l{f[0], f[1], 0, {-1, -1}};
    // Only "=" as the sole third field means no phone, giving nphones 0 and phones {-1, -1}. A "="
    // among four fields is looked up as a phone name and fails.
    if (!(f.size() == 3 && f[2] == "=")) {
      // At most four fields reach here, so at most two phones fill phone[2].
      for (size_t k = 2; k < f.size(); k++) {
        const int i = phoneOf(f[k], phones, nphones);
        if (i < 0)
          Spanic("%s:%d: \"%s\" is not one of the %d phones\n", name, in.lineNo, f[k].c_str(),
                 nphones);
        l.phone[l.nphones++] = i;
      }
    }
    // A pair is refused the second time whatever phones it maps to.
    if (!seen.insert({l.synth, l.name}).second)
      Spanic("%s:%d: %s %s is mapped twice\n", name, in.lineNo, l.synth.c_str(), l.name.c_str());
    // The 2 counts the two NULs that keep copies.
    addText(&textBytes, l.synth.size() + l.name.size() + 2, name, in.lineNo);
    lines.push_back(std::move(l));
  }
  const int n = static_cast<int>(lines.size());
  RecordBlock<SphoneMapEntry> block(n, textBytes);
  SphoneMapEntry* map = block.records;
  for (int i = 0; i < n; i++) {
    map[i].synth = block.keep(lines[i].synth);
    map[i].name = block.keep(lines[i].name);
    map[i].nphones = lines[i].nphones;
    map[i].phone[0] = lines[i].phone[0];
    map[i].phone[1] = lines[i].phone[1];
  }
  *nOut = n;
  return map;
}
