/*
 * Reads the three word sources (a pronouncing dictionary, a JSGF grammar and a key-phrase list)
 * and builds from them the phone tries that the search walks. The dictionary reader maps phone
 * names to ids and merges lines of the same word. A grammar goes from lexer tokens to one parsed
 * expression tree per rule, then to a network with empty arcs, and then to a word graph without
 * them by following empty-arc closures. PhoneNetBuilder gathers (state, phones, label, next)
 * entries from phoneNetOfGraph or phoneNetOfKeyPhrases and lays them out as numbered tries only in
 * build, which consumes the entries. Each input fault it checks ends the process through Spanic,
 * naming the file and line.
 */
#include "lnadecode/wordnet.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "slib/slib.h"

namespace {

// Each byte is cast to unsigned char first, because passing a negative char (a byte above 127) to
// std::tolower is undefined.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Caps quoted input in messages at 60 characters: a 100-character line shows its first 60 followed
// by "...".
std::string shown(std::string line) {
  if (line.size() > 60) line = line.substr(0, 60) + "...";
  return line;
}

}  // namespace

// ---- dictionary

Lexicon readLexicon(FILE* stream, const char* name, const std::vector<std::string>& phones) {
  Lexicon lex;
  std::unordered_map<std::string, int> phoneId;
  // If a phone name appears twice in `phones`, the later index overwrites the earlier one.
  for (size_t p = 0; p < phones.size(); p++) phoneId[phones[p]] = static_cast<int>(p);
  int lineNo = 0;
  while (char* text = Sreadln(stream)) {
    const std::string line = text;
    // The line is copied into a std::string before its buffer is handed back with Sfree, so the
    // fields below never point into freed memory.
    Sfree(text);
    lineNo++;
    int n = 0;
    char** fields = Sstr2words(line.c_str(), &n);
    std::vector<std::string> f(fields, fields + n);
    Sfree(fields);
    if (n == 0 || f[0][0] == '#' || f[0].compare(0, 3, ";;;") == 0) continue;
    // A line with a word but no phones.
    if (n < 2)
      Spanic("%s:%d: expected \"word phone phone ...\", got \"%s\"\n", name, lineNo,
             shown(line).c_str());
    std::string word = f[0];
    // Trace of "read(2)": open is 4, number is "2)", its last character is ')' and every character
    // before it is a digit, so the word becomes "read". A bare "(2)" fails the open > 0 test, and
    // "read()" fails the size test.
    const size_t open = word.find('(');
    if (open != std::string::npos) {
      // word(2): another pronunciation; the number is checked, not used.
      const std::string number = word.substr(open + 1);
      bool ok = open > 0 && number.size() >= 2 && number.back() == ')';
      for (size_t i = 0; ok && i + 1 < number.size(); i++)
        ok = std::isdigit(static_cast<unsigned char>(number[i]));
      if (!ok)
        Spanic("%s:%d: \"%s\": expected a word, or a word and a number in parentheses\n", name,
               lineNo, shown(word).c_str());
      word.resize(open);
    }
    std::vector<int> pron;
    for (int i = 1; i < n; i++) {
      auto at = phoneId.find(f[i]);
      if (at == phoneId.end())
        Spanic("%s:%d: \"%s\" is not a phone of the phone set (word \"%s\")\n", name, lineNo,
               shown(f[i]).c_str(), shown(word).c_str());
      pron.push_back(at->second);
    }
    // A word seen again (including through its "(n)" form) adds its pronunciation under the index
    // it got first, so words keep first-seen order.
    int w = lex.find(word);
    if (w < 0) {
      w = static_cast<int>(lex.words.size());
      lex.words.push_back(word);
      lex.prons.emplace_back();
      lex.index[word] = w;
    }
    auto& prons = lex.prons[w];
    // A pronunciation identical to one already stored for the word is dropped.
    if (std::find(prons.begin(), prons.end(), pron) == prons.end()) prons.push_back(pron);
  }
  // The loop stops on the first null from Sreadln; ferror then separates a read fault from the end
  // of the file.
  if (ferror(stream)) Sperror("reading the dictionary %s", name);
  if (lex.words.empty()) Spanic("%s: the dictionary has no words\n", name);
  return lex;
}

Lexicon readLexiconFile(const char* name, const std::vector<std::string>& phones) {
  FILE* f = Sfopen(name, "r");
  Lexicon lex = readLexicon(f, name, phones);
  Sfclose(f);
  return lex;
}

// ---- JSGF

namespace {

struct Token {
  enum Kind { kEnd, kWord, kRule, kPunct } kind;
  std::string text;
  int line;
};

// Splits the grammar text into words, rule names and punctuation, and drops tags, weights and
// comments. It counts newlines, including those inside tags and block comments, so every token
// carries its line. It keeps a reference to the text, which must outlive the lexer.
class JsgfLexer {
 public:
  JsgfLexer(const std::string& text, const char* name) : s_(text), name_(name) {}

  // The parser and the compiler also report through this, so every grammar message names the same
  // file.
  [[noreturn]] void fail(int line, const std::string& what) {
    Spanic("%s:%d: %s\n", name_, line, what.c_str());
  }

  std::vector<Token> tokens() {
    std::vector<Token> out;
    for (;;) {
      skipBlank();
      if (i_ >= s_.size()) break;
      const char c = s_[i_];
      const int line = line_;
      if (c == '<') {
        const size_t end = s_.find('>', i_);
        // A rule name, quoted word or weight must close on its own line: a newline found before
        // the closing character is a fault.
        if (end == std::string::npos || s_.find('\n', i_) < end)
          fail(line, "a rule name without its '>'");
        std::string name = s_.substr(i_ + 1, end - i_ - 1);
        if (name.empty()) fail(line, "an empty rule name <>");
        out.push_back({Token::kRule, name, line});
        i_ = end + 1;
      } else if (c == '"') {
        const size_t end = s_.find('"', i_ + 1);
        if (end == std::string::npos || s_.find('\n', i_) < end)
          fail(line, "a quoted word without its closing '\"'");
        out.push_back({Token::kWord, s_.substr(i_ + 1, end - i_ - 1), line});
        i_ = end + 1;
      } else if (c == '{') {
        const size_t end = s_.find('}', i_);
        if (end == std::string::npos) fail(line, "a tag without its closing '}'");
        // A tag may span lines; its newlines are counted so that the lines of later tokens stay
        // right.
        for (size_t k = i_; k < end; k++) line_ += s_[k] == '\n';
        i_ = end + 1;  // tags are ignored
      } else if (c == '/') {
        // A weight "/number/": ignored.
        const size_t end = s_.find('/', i_ + 1);
        if (end == std::string::npos || s_.find('\n', i_) < end)
          fail(line, "a weight without its closing '/'");
        i_ = end + 1;
      } else if (strchr("=|;()[]*+", c)) {
        out.push_back({Token::kPunct, std::string(1, c), line});
        i_++;
      } else {
        // A bare word runs up to a blank or any special character, so "open|close" gives the
        // tokens open, | and close.
        size_t end = i_;
        while (end < s_.size() && !std::isspace(static_cast<unsigned char>(s_[end])) &&
               !strchr("=|;()[]*+<>\"{}/", s_[end]))
          end++;
        // Reached only for '>' or '}': they stop a bare word but start no token of their own.
        if (end == i_) fail(line, std::string("unexpected character '") + c + "'");
        out.push_back({Token::kWord, s_.substr(i_, end - i_), line});
        i_ = end;
      }
    }
    // The kEnd sentinel lets the parser read t_[i_] without bound checks, since every rule stops
    // at it.
    out.push_back({Token::kEnd, "", line_});
    return out;
  }

 private:
  // A "//" comment stops before its newline so that the next pass counts the line. A '/' starting
  // neither comment form is left for tokens() to read as a weight.
  void skipBlank() {
    while (i_ < s_.size()) {
      if (s_[i_] == '\n') {
        line_++;
        i_++;
      } else if (std::isspace(static_cast<unsigned char>(s_[i_]))) {
        i_++;
      } else if (s_.compare(i_, 2, "//") == 0) {
        while (i_ < s_.size() && s_[i_] != '\n') i_++;
      } else if (s_.compare(i_, 2, "/*") == 0) {
        const size_t end = s_.find("*/", i_ + 2);
        if (end == std::string::npos) fail(line_, "a comment without its closing */");
        for (size_t k = i_; k < end; k++) line_ += s_[k] == '\n';
        i_ = end + 2;
      } else {
        break;
      }
    }
  }

  const std::string& s_;
  const char* name_;
  size_t i_ = 0;
  int line_ = 1;
};

// The parsed expansion of a rule.
struct Expr {
  // kWord and kRule use `text`. kSeq and kAlt hold two or more parts. kOpt, kStar and kPlus wrap
  // exactly one part.
  enum Kind { kWord, kRule, kSeq, kAlt, kOpt, kStar, kPlus } kind;
  std::string text;
  int line = 0;
  std::vector<Expr> parts;
};

// Recursive descent over the tokens: alternatives are sequences joined by '|', a sequence is
// items, and an item is a word, rule, group or optional part followed by any number of '*' and
// '+'.
class JsgfParser {
 public:
  JsgfParser(std::vector<Token> t, JsgfLexer& lexer) : t_(std::move(t)), lexer_(lexer) {}

  void parse(std::map<std::string, Expr>& rules, std::map<std::string, int>& lines,
             std::vector<std::string>& publics) {
    while (t_[i_].kind != Token::kEnd) {
      bool isPublic = false;
      // The "grammar NAME;" declaration is checked before each rule, so it is accepted between
      // rules as well as at the top.
      if (t_[i_].kind == Token::kWord && t_[i_].text == "grammar") {
        i_++;
        if (t_[i_].kind != Token::kWord)
          lexer_.fail(t_[i_].line, "expected the grammar's name after \"grammar\"");
        i_++;
        expect(";", "after the grammar's name");
        continue;
      }
      if (t_[i_].kind == Token::kWord && t_[i_].text == "import")
        lexer_.fail(t_[i_].line, "imports are not supported: put the rules in this file");
      if (t_[i_].kind == Token::kWord && t_[i_].text == "public") {
        isPublic = true;
        i_++;
      }
      if (t_[i_].kind != Token::kRule)
        lexer_.fail(t_[i_].line, "expected a rule \"<name> = ...;\", got " + describe(t_[i_]));
      const std::string name = t_[i_].text;
      const int line = t_[i_].line;
      // NULL and VOID cannot be defined because the compiler gives references to them a fixed
      // meaning.
      if (name == "NULL" || name == "VOID") lexer_.fail(line, "<" + name + "> is reserved");
      if (rules.count(name)) lexer_.fail(line, "the rule <" + name + "> is defined twice");
      i_++;
      expect("=", "after the rule's name");
      // The duplicate check above runs before this assignment, so a second definition is refused
      // rather than overwriting the first.
      rules[name] = alternatives();
      lines[name] = line;
      expect(";", "at the end of the rule");
      if (isPublic) publics.push_back(name);
    }
  }

 private:
  std::string describe(const Token& t) {
    if (t.kind == Token::kEnd) return "the end of the file";
    if (t.kind == Token::kRule) return "<" + t.text + ">";
    return "\"" + t.text + "\"";
  }
  bool is(const char* p) const { return t_[i_].kind == Token::kPunct && t_[i_].text == p; }
  void expect(const char* p, const char* where) {
    if (!is(p))
      lexer_.fail(t_[i_].line,
                  std::string("expected '") + p + "' " + where + ", got " + describe(t_[i_]));
    i_++;
  }
  Expr alternatives() {
    Expr alt{Expr::kAlt, "", t_[i_].line, {}};
    alt.parts.push_back(sequence());
    while (is("|")) {
      i_++;
      alt.parts.push_back(sequence());
    }
    // A single alternative is returned as itself, so "<a> = hello;" stores a plain word rather
    // than a one-part kAlt.
    return alt.parts.size() == 1 ? alt.parts[0] : alt;
  }
  Expr sequence() {
    Expr seq{Expr::kSeq, "", t_[i_].line, {}};
    while (t_[i_].kind == Token::kWord || t_[i_].kind == Token::kRule || is("(") || is("[")) {
      // depth_ counts how many items are open at once, so 201 nested parentheses end the parse
      // before the recursion can exhaust the stack.
      if (++depth_ > 200) lexer_.fail(t_[i_].line, "the expansion is nested too deeply");
      seq.parts.push_back(item());
      depth_--;
    }
    // An empty alternative is refused, as in "a | ;" or "()".
    if (seq.parts.empty())
      lexer_.fail(t_[i_].line, "expected a word, a rule, '(' or '[', got " + describe(t_[i_]));
    return seq.parts.size() == 1 ? seq.parts[0] : seq;
  }
  Expr item() {
    const Token& t = t_[i_];
    Expr e;
    if (t.kind == Token::kWord) {
      e = {Expr::kWord, t.text, t.line, {}};
      i_++;
    } else if (t.kind == Token::kRule) {
      e = {Expr::kRule, t.text, t.line, {}};
      i_++;
    } else if (is("(")) {
      i_++;
      e = alternatives();
      expect(")", "to close the group");
    } else {
      // Only '[' reaches this branch, because sequence() calls item() only for a word, a rule, '('
      // or '['.
      i_++;
      Expr inner = alternatives();
      expect("]", "to close the optional part");
      e = {Expr::kOpt, "", t.line, {inner}};
    }
    // Postfix marks stack from the inside out: "a*+" becomes kPlus wrapping kStar wrapping the
    // word a.
    while (is("*") || is("+")) {
      e = {is("*") ? Expr::kStar : Expr::kPlus, "", t_[i_].line, {e}};
      i_++;
    }
    return e;
  }

  std::vector<Token> t_;
  JsgfLexer& lexer_;
  size_t i_ = 0;
  int depth_ = 0;
};

// A network with empty arcs (word "") while the grammar is compiled.
struct Nfa {
  std::vector<WordGraph::Arc> arcs;
  int states = 0;
  int add() {
    // Caps the network at 200000 states; each sequence step and each repetition adds states.
    if (++states > 200000) Spanic("the grammar makes more than 200000 states\n");
    return states - 1;
  }
};

// Builds the network with empty arcs by compiling each expression between two given states. A rule
// reference compiles the rule's tree again between the reference's own states, so a rule used
// twice is copied twice. stack_ holds the rules being expanded, which lets recursion be refused.
class JsgfCompiler {
 public:
  JsgfCompiler(const std::map<std::string, Expr>& rules, const std::map<std::string, int>& lines,
               JsgfLexer& lexer)
      : rules_(rules), lines_(lines), lexer_(lexer) {}
  Nfa nfa;

  // Adds `e` between states a and b.
  void compile(const Expr& e, int a, int b) {
    switch (e.kind) {
      case Expr::kWord:
        // Words are lowered here so that they are looked up in the dictionary in lower case.
        nfa.arcs.push_back({a, b, lower(e.text), e.line});
        break;
      case Expr::kRule: {
        if (e.text == "NULL") {
          nfa.arcs.push_back({a, b, "", e.line});
          break;
        }
        // VOID adds no arc, so a path through it never reaches b.
        if (e.text == "VOID") break;
        auto at = rules_.find(e.text);
        if (at == rules_.end()) lexer_.fail(e.line, "the rule <" + e.text + "> is not defined");
        // A rule already on the stack means direct or indirect recursion. Using one rule twice in
        // a row is accepted, because it is popped after each use.
        if (std::find(stack_.begin(), stack_.end(), e.text) != stack_.end())
          lexer_.fail(e.line,
                      "the rule <" + e.text + "> refers to itself (recursion is not supported)");
        stack_.push_back(e.text);
        compile(at->second, a, b);
        stack_.pop_back();
        break;
      }
      case Expr::kSeq: {
        int from = a;
        for (size_t i = 0; i < e.parts.size(); i++) {
          // A sequence of three parts runs a→n1→n2→b, adding two new states. The last part always
          // ends on b.
          const int to = i + 1 == e.parts.size() ? b : nfa.add();
          compile(e.parts[i], from, to);
          from = to;
        }
        break;
      }
      case Expr::kAlt:
        for (const Expr& p : e.parts) compile(p, a, b);
        break;
      case Expr::kOpt:
        compile(e.parts[0], a, b);
        // The empty arc lets the optional part be skipped.
        nfa.arcs.push_back({a, b, "", e.line});
        break;
      case Expr::kStar:
      case Expr::kPlus: {
        // a -> s, s -(part)-> t, t -> s again, t -> b (and a -> b for '*').
        const int s = nfa.add(), t = nfa.add();
        nfa.arcs.push_back({a, s, "", e.line});
        compile(e.parts[0], s, t);
        nfa.arcs.push_back({t, s, "", e.line});
        nfa.arcs.push_back({t, b, "", e.line});
        if (e.kind == Expr::kStar) nfa.arcs.push_back({a, b, "", e.line});
        break;
      }
    }
  }

 private:
  const std::map<std::string, Expr>& rules_;
  const std::map<std::string, int>& lines_;
  JsgfLexer& lexer_;
  std::vector<std::string> stack_;
};

}  // namespace

WordGraph readJsgf(FILE* stream, const char* name, const char* rule) {
  std::string text;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, stream)) > 0) {
    text.append(buf, got);
    // The whole file is held in memory, capped at 64 MB.
    if (text.size() > (64u << 20)) Spanic("%s: the grammar is larger than 64 MB\n", name);
  }
  if (ferror(stream)) Sperror("reading the grammar %s", name);
  // Zero bytes are refused because the lexer's strchr tests would treat one as a special
  // character.
  if (text.find('\0') != std::string::npos)
    Spanic("%s: not a grammar: it holds a zero byte\n", name);
  // The header line "#JSGF V1.0 ...;" (the only line starting with '#').
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) at++;
  // The header is overwritten with as many spaces as it had characters, so the offsets and line
  // numbers of everything after it do not change. The ';' must come before the first newline, so
  // no newline is overwritten.
  if (text.compare(at, 5, "#JSGF") == 0) {
    const size_t end = text.find(';', at);
    const size_t nl = text.find('\n', at);
    if (end == std::string::npos || end > nl) {
      int line = 1;
      for (size_t k = 0; k < at; k++) line += text[k] == '\n';
      Spanic("%s:%d: expected \"#JSGF V1.0;\" ending in ';'\n", name, line);
    }
    text.replace(at, end + 1 - at, end + 1 - at, ' ');
  }
  JsgfLexer lexer(text, name);
  JsgfParser parser(lexer.tokens(), lexer);
  std::map<std::string, Expr> rules;
  std::map<std::string, int> lines;
  std::vector<std::string> publics;
  parser.parse(rules, lines, publics);
  std::vector<std::string> top;
  // Angle brackets are stripped only from names longer than two characters: "<a>" becomes "a",
  // while "<>" is looked up as written.
  std::string ruleName = rule ? rule : "";
  if (ruleName.size() > 2 && ruleName.front() == '<' && ruleName.back() == '>')
    ruleName = ruleName.substr(1, ruleName.size() - 2);  // "<name>" as written in the grammar
  if (rule) {
    // `rule` now points into ruleName, which lives until the function returns.
    rule = ruleName.c_str();
    if (!rules.count(rule)) Spanic("%s: the grammar has no rule <%s>\n", name, rule);
    top.push_back(rule);
  } else {
    top = publics;
    if (top.empty()) Spanic("%s: the grammar has no public rule\n", name);
  }
  JsgfCompiler compiler(rules, lines, lexer);
  // NFA states 0 and 1 are the start and end. Each top rule is compiled between them, so the
  // grammar accepts the union of those rules.
  const int start = compiler.nfa.add(), end = compiler.nfa.add();
  for (const std::string& r : top) compiler.compile({Expr::kRule, r, lines[r], {}}, start, end);
  const Nfa& nfa = compiler.nfa;

  // Without empty arcs: a state keeps the word arcs of every state it reaches
  // by empty arcs and is final when it reaches the end.
  std::vector<std::vector<int>> empty(nfa.states);
  std::vector<std::vector<int>> words(nfa.states);
  for (size_t k = 0; k < nfa.arcs.size(); k++)
    (nfa.arcs[k].word.empty() ? empty : words)[nfa.arcs[k].from].push_back(static_cast<int>(k));
  // mark[x] == s means x is already in s's closure. Each NFA state is queued at most once, so s
  // differs on every pass and mark never needs clearing.
  std::vector<int> id(nfa.states, -1), queue{start}, mark(nfa.states, -1);
  id[start] = 0;
  WordGraph g;
  g.states = 1;
  g.start = 0;
  g.final.push_back(0);
  std::set<std::tuple<int, int, std::string>> seen;
  for (size_t q = 0; q < queue.size(); q++) {
    const int s = queue[q];
    std::vector<int> closure{s};
    mark[s] = s;
    for (size_t c = 0; c < closure.size(); c++)
      for (int k : empty[closure[c]]) {
        const int to = nfa.arcs[k].to;
        if (mark[to] != s) {
          mark[to] = s;
          closure.push_back(to);
        }
      }
    for (int c : closure) {
      // A graph state is final when its empty-arc closure contains the NFA end.
      if (c == end) g.final[id[s]] = 1;
      for (int k : words[c]) {
        const WordGraph::Arc& a = nfa.arcs[k];
        if (id[a.to] < 0) {
          id[a.to] = g.states++;
          g.final.push_back(0);
          queue.push_back(a.to);
        }
        // Arcs with the same source, target and word are kept once, so "(yes | yes)" gives one
        // arc.
        if (seen.insert({id[s], id[a.to], a.word}).second)
          g.arcs.push_back({id[s], id[a.to], a.word, a.line});
      }
    }
  }
  bool anyFinal = false;
  for (char f : g.final) anyFinal = anyFinal || f;
  // A grammar with no path to the end is refused, such as one whose only rule is <VOID>.
  if (!anyFinal) Spanic("%s: the grammar matches no sentence\n", name);
  return g;
}

WordGraph readJsgfFile(const char* name, const char* rule) {
  FILE* f = Sfopen(name, "r");
  WordGraph g = readJsgf(f, name, rule);
  Sfclose(f);
  return g;
}

// ---- key phrases

std::vector<KeyPhrase> readKeyPhrases(FILE* stream, const char* name, float defaultThreshold) {
  std::vector<KeyPhrase> out;
  int lineNo = 0;
  while (char* text = Sreadln(stream)) {
    std::string line = text;
    Sfree(text);
    lineNo++;
    // The line number is kept so that phoneNetOfKeyPhrases can name it for a word missing from the
    // dictionary.
    KeyPhrase k{{}, defaultThreshold, lineNo};
    // The first '/' starts the threshold, so a phrase cannot contain '/'. "open the door /1e-5/"
    // gives threshold 1e-5 and the words open, the, door.
    const size_t slash = line.find('/');
    if (slash != std::string::npos) {
      const size_t close = line.find('/', slash + 1);
      const std::string number =
          close == std::string::npos ? "" : line.substr(slash + 1, close - slash - 1);
      char* end = nullptr;
      errno = 0;
      const double v = number.empty() ? 0 : strtod(number.c_str(), &end);
      // The threshold is kept as a float: one that rounds to 0 is refused too.
      bool ok = !number.empty() && end && *end == 0 && errno != ERANGE && v > 0 &&
                std::isfinite(v) && v <= 1e30 && static_cast<float>(v) > 0.0f &&
                number.find_first_of("xXpP \t") == std::string::npos;
      // When the closing '/' is missing, number is empty and ok is already false, so close + 1 is
      // never computed from npos.
      if (ok)
        for (size_t c = close + 1; c < line.size(); c++)
          ok = ok && std::isspace(static_cast<unsigned char>(line[c]));
      // After the closing slash only blanks may follow.
      if (!ok)
        Spanic(
            "%s:%d: expected \"phrase /threshold/\" with a threshold above 0 at the end, got "
            "\"%s\"\n",
            name, lineNo, shown(line).c_str());
      k.threshold = static_cast<float>(v);
      line.resize(slash);
    }
    int n = 0;
    char** fields = Sstr2words(line.c_str(), &n);
    // Phrase words are lowered, as grammar words are.
    for (int i = 0; i < n; i++) k.words.push_back(lower(fields[i]));
    Sfree(fields);
    // A blank line is skipped, but a threshold with no words, such as "/0.5/", is refused.
    if (k.words.empty()) {
      if (slash != std::string::npos) Spanic("%s:%d: a threshold without a phrase\n", name, lineNo);
      continue;
    }
    if (k.words[0][0] == '#') continue;
    out.push_back(k);
  }
  if (ferror(stream)) Sperror("reading the key phrases %s", name);
  // A list with no phrases after comments and blank lines is refused.
  if (out.empty()) Spanic("%s: no key phrases\n", name);
  return out;
}

std::vector<KeyPhrase> readKeyPhrasesFile(const char* name, float defaultThreshold) {
  FILE* f = Sfopen(name, "r");
  std::vector<KeyPhrase> k = readKeyPhrases(f, name, defaultThreshold);
  Sfclose(f);
  return k;
}

// ---- phone networks

PhoneNetBuilder::PhoneNetBuilder(int states, int start) {
  net_.states = states;
  net_.start = start;
  // No state is final until setFinal marks it.
  final_.assign(states, 0);
}

// Labels are never merged here: each call appends to the parallel label arrays and returns the new
// index. lmWord stays -1 for the caller to fill in.
int PhoneNetBuilder::label(const std::string& text, LabelKind kind, float penalty) {
  net_.labels.push_back(text);
  net_.kind.push_back(kind);
  net_.lmWord.push_back(-1);
  net_.penalty.push_back(penalty);
  return static_cast<int>(net_.labels.size()) - 1;
}

void PhoneNetBuilder::add(int state, const std::vector<int>& phones, int label, int next) {
  // An empty pronunciation is dropped, since it would end at a state's invisible root, which gets
  // no node in the built network.
  if (phones.empty()) return;
  entries_.push_back({state, phones, label, next});
}

PhoneNet PhoneNetBuilder::build(const std::vector<float>& lookahead) {
  // A trie per state: node 0..states-1 are the states' invisible roots.
  struct Trie {
    int phone;
    std::vector<std::pair<int, int>> children;  // (phone, node)
    std::vector<std::pair<int, int>> ends;      // (label, next state)
    float look;
  };
  const int S = net_.states;
  // Trie nodes 0..S-1 are the roots of the states, and phone nodes are appended after them.
  std::vector<Trie> trie(S, Trie{-1, {}, {}, -INFINITY});
  for (const Entry& e : entries_) {
    int n = e.state;
    for (int p : e.phones) {
      int child = -1;
      for (auto& c : trie[n].children)
        if (c.first == p) child = c.second;
      if (child < 0) {
        child = static_cast<int>(trie.size());
        trie[n].children.push_back({p, child});
        trie.push_back(Trie{p, {}, {}, -INFINITY});
      }
      n = child;
    }
    // The same (label, next) pair at one node is stored once, for example when the same
    // pronunciation is added twice.
    if (std::find(trie[n].ends.begin(), trie[n].ends.end(), std::make_pair(e.label, e.next)) ==
        trie[n].ends.end())
      trie[n].ends.push_back({e.label, e.next});
  }
  // The entries are freed, and net_ is moved out at the end, so a builder builds only once.
  entries_.clear();
  entries_.shrink_to_fit();
  // Breadth first: the children of every node get consecutive numbers.
  std::vector<int> order, number(trie.size(), -1);
  PhoneNet& net = net_;
  net.rootBegin.assign(1, 0);
  for (int g = 0; g < S; g++) {
    for (auto& c : trie[g].children) {
      number[c.second] = static_cast<int>(order.size());
      order.push_back(c.second);
    }
    net.rootBegin.push_back(static_cast<int>(order.size()));
  }
  for (size_t i = 0; i < order.size(); i++)
    for (auto& c : trie[order[i]].children) {
      number[c.second] = static_cast<int>(order.size());
      order.push_back(c.second);
    }
  // A root's node number equals its position, so roots maps r to r.
  net.roots.resize(order.size() ? net.rootBegin[S] : 0);
  for (int r = 0; r < net.rootBegin[S]; r++) net.roots[r] = r;
  const size_t N = order.size();
  // The cap keeps every node index within int32.
  if (N > (1u << 30)) Spanic("the phone network is too large\n");
  net.phone.resize(N);
  net.childBegin.assign(N + 1, 0);
  net.endBegin.assign(N + 1, 0);
  net.look.assign(N, 0.0f);
  int nextChild = static_cast<int>(net.rootBegin[S]);
  for (size_t i = 0; i < N; i++) {
    const Trie& t = trie[order[i]];
    net.phone[i] = static_cast<int16_t>(t.phone);
    net.childBegin[i] = nextChild;
    nextChild += static_cast<int>(t.children.size());
    net.endBegin[i] = static_cast<int>(net.endLabel.size());
    for (auto& e : t.ends) {
      net.endLabel.push_back(e.first);
      net.endState.push_back(e.second);
    }
  }
  net.childBegin[N] = nextChild;
  net.endBegin[N] = static_cast<int>(net.endLabel.size());
  // Every child is numbered after its parent, so walking down from the last node finishes each
  // node's children first. best[i] is the highest lookahead score among the labels that end at i
  // or below it.
  if (!lookahead.empty()) {
    // Children come after their parent: one pass from the leaves up.
    std::vector<float> best(N, -INFINITY);
    for (size_t i = N; i-- > 0;) {
      float b = -INFINITY;
      for (int e = net.endBegin[i]; e < net.endBegin[i + 1]; e++)
        b = std::max(b, lookahead[net.endLabel[e]]);
      for (int c = net.childBegin[i]; c < net.childBegin[i + 1]; c++) b = std::max(b, best[c]);
      best[i] = b;
    }
    // A node below which no label ends keeps -infinity, and that is stored as 0.
    for (size_t i = 0; i < N; i++) net.look[i] = std::isfinite(best[i]) ? best[i] : 0.0f;
  }
  net.final = final_;
  return std::move(net_);
}

PhoneNet phoneNetOfGraph(const WordGraph& graph, const Lexicon& lex, int silPhone,
                         float wordPenalty, float silPenalty, const char* graphName) {
  // The graph's states become the network's states, and its start state is kept.
  PhoneNetBuilder b(graph.states, graph.start);
  // A single silence label is shared by every state.
  const int sil = b.label("<sil>", kLabelSilence, silPenalty);
  std::map<std::string, int> labelOf;
  for (const WordGraph::Arc& a : graph.arcs) {
    const int w = lex.find(a.word);
    if (w < 0)
      Spanic("%s:%d: the word \"%s\" is not in the dictionary\n", graphName, a.line,
             a.word.c_str());
    auto at = labelOf.find(a.word);
    // Each distinct word gets one label, however many arcs say it.
    const int label = at != labelOf.end()
                          ? at->second
                          : (labelOf[a.word] = b.label(a.word, kLabelWord, wordPenalty));
    // All pronunciations of a word share its label.
    for (const auto& pron : lex.prons[w]) b.add(a.from, pron, label, a.to);
  }
  for (int g = 0; g < graph.states; g++) {
    // Each state gets a silence loop back to itself and carries over its final mark.
    b.add(g, {silPhone}, sil, g);
    if (graph.final[g]) b.setFinal(g);
  }
  return b.build();
}

PhoneNet phoneNetOfKeyPhrases(const std::vector<KeyPhrase>& phrases, const Lexicon& lex,
                              int nPhones, int silPhone, float fillerPenalty, float silPenalty,
                              const char* listName) {
  // The spotter has a single state 0, which is both the start and final, and every arc returns to
  // it.
  PhoneNetBuilder b(1, 0);
  b.setFinal(0);
  b.add(0, {silPhone}, b.label("<sil>", kLabelSilence, silPenalty), 0);
  for (int p = 0; p < nPhones; p++)
    if (p != silPhone) b.add(0, {p}, b.label("<phone>", kLabelFiller, fillerPenalty), 0);
  for (const KeyPhrase& k : phrases) {
    std::string text;
    // Pronunciations are built word by word from one empty prefix, taking at most the first two
    // pronunciations of each word and keeping at most 16 combinations. With five two-pronunciation
    // words the 32 combinations are cut to the first 16.
    std::vector<std::vector<int>> prons{{}};
    for (const std::string& w : k.words) {
      const int id = lex.find(w);
      if (id < 0)
        Spanic("%s:%d: the word \"%s\" is not in the dictionary\n", listName, k.line, w.c_str());
      text += (text.empty() ? "" : " ") + w;
      std::vector<std::vector<int>> longer;
      for (const auto& head : prons)
        for (size_t v = 0; v < lex.prons[id].size() && v < 2; v++) {
          std::vector<int> p = head;
          p.insert(p.end(), lex.prons[id][v].begin(), lex.prons[id][v].end());
          if (longer.size() < 16) longer.push_back(p);
        }
      prons.swap(longer);
    }
    // The penalty is -ln(threshold): 1e-5 gives about +11.51 and 1 gives 0. A smaller threshold
    // therefore adds more at the phrase's end.
    const int label = b.label(text, kLabelWord, -std::log(k.threshold));
    // Every pronunciation combination of the phrase ends in the same label.
    for (const auto& p : prons) b.add(0, p, label, 0);
  }
  return b.build();
}
