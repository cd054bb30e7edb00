// Scoring of recognised phone strings: the Levenshtein alignment against a
// reference (substitutions, deletions, insertions, each costing 1; among
// alignments of least cost the one with most substitutions).
#ifndef LNADECODE_SCORE_H
#define LNADECODE_SCORE_H

#include <string>
#include <utility>
#include <vector>

struct EditCounts {
  int reference = 0;  // phones in the reference
  int substitutions = 0, deletions = 0, insertions = 0;
  int errors() const { return substitutions + deletions + insertions; }
};

// The alignment is computed in a band around the diagonal that is widened
// until it holds an alignment of least cost, so time and memory grow with
// the lengths times the errors, not with the product of the lengths. When
// `substituted` is given, it receives the (reference, recognised) pairs of
// the substitutions. Strings whose band would pass maxCells cells end the
// process naming `what`.
EditCounts alignPhones(const std::vector<std::string>& reference,
                       const std::vector<std::string>& recognised,
                       std::vector<std::pair<std::string, std::string>>* substituted = nullptr,
                       const char* what = "the phone strings", double maxCells = 4e8);

// Splits a phone string at blanks and tabs; with `dropSilence`, leaves out
// every "sil".
std::vector<std::string> splitPhones(const std::string& line, bool dropSilence);

#endif
