// What the word decoder searches: a pronouncing dictionary, and the network
// of phones built from it for a language model, a grammar or a list of key
// phrases.
//
// Dictionary ("word phone phone ...", one pronunciation a line): the word,
// then its phones, names of the phone set, separated by blanks or tabs.
// "word(2)" (any number in parentheses) is another pronunciation of "word".
// Lines starting with '#' or ";;;" and blank lines are skipped; words are
// kept as written (the shipped dictionary is lower case).
//
// Grammar (JSGF): an optional "#JSGF V1.0 [encoding];" header, an optional
// "grammar NAME;", then rules "[public] <name> = expansion;". An expansion is
// alternatives separated by '|' of sequences of items: a word (a token, or a
// text in double quotes), a rule reference <name> (<NULL> matches nothing,
// <VOID> never matches), a group ( ... ), an optional part [ ... ], each
// followed by any of '*' (zero or more times) and '+' (one or more). Weights
// /w/ before an alternative and tags {...} are read and ignored; "//" and
// "/* */" comments are skipped. The grammar says what the public rules say
// (or the one rule named). Words are looked up in lower case.
//
// Key phrases: one phrase a line, its words then an optional threshold
// between slashes ("open the door /1e-5/"); the phrase is reported where its
// score beats a free loop of phones over the same frames by at least the
// natural log of the threshold (smaller thresholds report more).
//
// Every reader ends the process on bad input with a message naming the file
// and line.
#ifndef LNADECODE_WORDNET_H
#define LNADECODE_WORDNET_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

struct Lexicon {
  std::vector<std::string> words;                    // distinct words, first seen first
  std::vector<std::vector<std::vector<int>>> prons;  // per word: its pronunciations
  std::unordered_map<std::string, int> index;        // word -> its index
  int find(const std::string& word) const {
    auto at = index.find(word);
    return at == index.end() ? -1 : at->second;
  }
};

// Reads a dictionary from `stream` (`name` names it in messages; ".gz" files
// are opened through Sfopen by readLexiconFile). A phone not in `phones`, a
// word without phones or a malformed "(n)" ends the process.
Lexicon readLexicon(FILE* stream, const char* name, const std::vector<std::string>& phones);
Lexicon readLexiconFile(const char* name, const std::vector<std::string>& phones);

// A word network: states joined by arcs that each say one word. Reading
// starts at `start`; a sentence may end in a state marked final.
struct WordGraph {
  struct Arc {
    int from, to;
    std::string word;
    int line;  // line of the grammar where the word is written
  };
  int states = 0;
  int start = 0;
  std::vector<char> final;
  std::vector<Arc> arcs;
};

// Compiles a JSGF grammar (above) into a word network without empty arcs.
// `rule` names the rule to follow, with or without its angle brackets
// (nullptr: every public rule).
WordGraph readJsgf(FILE* stream, const char* name, const char* rule = nullptr);
WordGraph readJsgfFile(const char* name, const char* rule = nullptr);

struct KeyPhrase {
  std::vector<std::string> words;
  float threshold;  // as written, or the default
  int line;
};
std::vector<KeyPhrase> readKeyPhrases(FILE* stream, const char* name, float defaultThreshold);
std::vector<KeyPhrase> readKeyPhrasesFile(const char* name, float defaultThreshold);

// What a word end outputs.
enum LabelKind : uint8_t {
  kLabelWord = 0,     // a word (or key phrase): written, scored by the language model
  kLabelSilence = 1,  // a pause: not written, no language model score
  kLabelFiller = 2,   // a phone of the keyword spotter's loop: not written
};

// The phones of the search: for every state of the word network a tree of
// the pronunciations of the words leaving it (prefixes shared); a node is
// one phone, its children the phones that may follow, its ends the words
// whose pronunciation ends there and the state each leads to. Nodes are
// numbered so that the children of a node are contiguous.
struct PhoneNet {
  std::vector<std::string> labels;
  std::vector<LabelKind> kind;
  std::vector<int> lmWord;     // per label: its word in the language model, or -1
  std::vector<float> penalty;  // per label: natural log added at its end
  int states = 1, start = 0;
  std::vector<char> final;

  std::vector<int16_t> phone;       // per node
  std::vector<int32_t> childBegin;  // children of n: childBegin[n] .. childBegin[n+1]
  std::vector<int32_t> endBegin;    // ends of n: endBegin[n] .. endBegin[n+1]
  std::vector<int32_t> endLabel, endState;
  std::vector<float> look;                // per node: best language model score below it
  std::vector<int32_t> rootBegin, roots;  // roots of state g: rootBegin[g] .. rootBegin[g+1]
  int nodes() const { return static_cast<int>(phone.size()); }
};

// Collects pronunciations, then builds the trees.
class PhoneNetBuilder {
 public:
  PhoneNetBuilder(int states, int start);
  int label(const std::string& text, LabelKind kind, float penalty);
  void setFinal(int state) { final_[state] = 1; }
  void add(int state, const std::vector<int>& phones, int label, int next);
  // `lookahead`: per label, the score the lookahead takes its best of (empty:
  // none).
  PhoneNet build(const std::vector<float>& lookahead = {});

 private:
  struct Entry {
    int state;
    std::vector<int> phones;
    int label, next;
  };
  PhoneNet net_;
  std::vector<Entry> entries_;
  std::vector<char> final_;
};

// The network of a word graph with every pronunciation of its words and a
// pause allowed in every state. A word not in the dictionary ends the
// process naming `graphName` and the line.
PhoneNet phoneNetOfGraph(const WordGraph& graph, const Lexicon& lex, int silPhone,
                         float wordPenalty, float silPenalty, const char* graphName);

// The keyword spotter's network: one state with a loop of single phones
// (each costing fillerPenalty), pauses and the key phrases (each phrase's
// words with their first two pronunciations at most), a phrase scoring
// -ln(threshold) at its end.
PhoneNet phoneNetOfKeyPhrases(const std::vector<KeyPhrase>& phrases, const Lexicon& lex,
                              int nPhones, int silPhone, float fillerPenalty, float silPenalty,
                              const char* listName);

#endif
