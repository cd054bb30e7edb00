/*
 * Computes the Levenshtein alignment of two phone strings inside a band around the diagonal:
 * alignPhones widens the band until alignInBand's result is known to be optimal, then, if
 * substitutions are asked for, walks the recorded moves back from the end. alignInBand keeps only
 * two rows of Cells, and each Cell carries its substitution, deletion and insertion counts along
 * with its cost, so the counts need no traceback. splitPhones only tokenises a line and is
 * separate from the alignment.
 */
#include "lnadecode/score.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "slib/slib.h"

namespace {

struct Cell {
  int cost, sub, del, ins;
};
// Marks a cell outside the band; it is half of INT_MAX so that adding 1 for a move cannot overflow
// and the cell still loses every comparison.
const Cell kOut = {INT_MAX / 2, 0, 0, 0};

// At equal cost the cell with more substitutions wins: "a b" against "b c" costs 2 either as two
// substitutions or as a deletion, a match and an insertion, and this picks the two substitutions.
bool better(const Cell& a, const Cell& b) {
  return a.cost < b.cost || (a.cost == b.cost && a.sub > b.sub);
}

// Moves of the cells of the band, kept only when the substitutions are asked
// for: 0 diagonal, 1 deletion, 2 insertion.
struct Band {
  long k = 0;
  std::vector<uint8_t> move;  // (r + 1) x (2k + 1)
  // Row i holds columns i - k to i + k, so column j sits at offset j + k - i; with k = 2, cell (5,
  // 4) is at offset 1.
  uint8_t& at(size_t i, size_t j) { return move[i * (2 * k + 1) + (j + k - i)]; }
};

// The alignment restricted to |i - j| <= k; exact when its cost is <= k.
Cell alignInBand(const std::vector<std::string>& ref, const std::vector<std::string>& hyp, long k,
                 Band* band) {
  const long r = static_cast<long>(ref.size()), h = static_cast<long>(hyp.size());
  std::vector<Cell> prev(h + 2, kOut), cur(h + 2, kOut);
  if (band) {
    band->k = k;
    band->move.assign(static_cast<size_t>(r + 1) * (2 * k + 1), 0);
  }
  // Reaching column j of row 0 takes j insertions; columns beyond k lie outside the band.
  for (long j = 0; j <= std::min(h, k); j++) {
    prev[j] = {static_cast<int>(j), 0, 0, static_cast<int>(j)};
    if (band) band->at(0, j) = 2;
  }
  // Row 1's deletion move at its last column reads this cell, so it must read as out of the band
  // rather than hold a stale value.
  prev[std::min(h, k) + 1] = kOut;
  for (long i = 1; i <= r; i++) {
    const long lo = std::max(0L, i - k), hi = std::min(h, i + k);
    // After the swap, cur still holds row i - 2, so the cell left of the band is reset; otherwise
    // the insertion move at column lo would read an old cost.
    if (lo > 0) cur[lo - 1] = kOut;
    for (long j = lo; j <= hi; j++) {
      Cell best = kOut;
      uint8_t move = 0;
      // Column 0 is reached only by deleting all i reference phones.
      if (j == 0) {
        best = {static_cast<int>(i), 0, static_cast<int>(i), 0};
        move = 1;
      } else {
        const bool same = ref[i - 1] == hyp[j - 1];
        Cell diag = prev[j - 1];
        diag.cost += !same;
        diag.sub += !same;
        Cell del = prev[j];
        del.cost++, del.del++;
        Cell ins = cur[j - 1];
        ins.cost++, ins.ins++;
        // The diagonal wins ties, then deletion beats insertion, because a later move replaces the
        // best only when it is strictly better.
        best = diag;
        if (better(del, best)) best = del, move = 1;
        if (better(ins, best)) best = ins, move = 2;
      }
      cur[j] = best;
      if (band) band->at(i, j) = move;
    }
    // The next row's deletion move at its last column reads this cell.
    if (hi + 1 <= h) cur[hi + 1] = kOut;
    std::swap(prev, cur);
  }
  // After the final swap, prev holds row r.
  return prev[h];
}

}  // namespace

EditCounts alignPhones(const std::vector<std::string>& reference,
                       const std::vector<std::string>& recognised,
                       std::vector<std::pair<std::string, std::string>>* substituted,
                       const char* what, double maxCells) {
  const long r = static_cast<long>(reference.size()), h = static_cast<long>(recognised.size());
  // The band must reach the corner (r, h), and it starts at 16 or more; for example, 100 against
  // 90 phones gives k = 16 and 101 x 33 cells.
  long k = std::max(std::labs(r - h), 16L);
  Band band;
  Cell c;
  for (;;) {
    k = std::min(k, std::max(r, h));
    const double cells = static_cast<double>(r + 1) * (2.0 * k + 1);
    if (cells > maxCells)
      Spanic("%s: %ld and %ld phones differ too much to align within %.0f cells\n", what, r, h,
             maxCells);
    c = alignInBand(reference, recognised, k, substituted ? &band : nullptr);
    // Any alignment of cost c stays within c of the diagonal, so a band result of cost <= k is
    // optimal. Otherwise k doubles (16, 32, ...) until that holds or the band spans the whole
    // table, with maxCells checked each time.
    if (c.cost <= k || k >= std::max(r, h)) break;
    k *= 2;
  }
  if (substituted) {
    size_t i = r, j = h;
    std::vector<std::pair<std::string, std::string>> pairs;
    // Row 0 records insertions and column 0 records deletions, so the walk from (r, h) always ends
    // at (0, 0).
    while (i > 0 || j > 0) {
      const uint8_t move = band.at(i, j);
      if (move == 0) {
        if (reference[i - 1] != recognised[j - 1])
          pairs.push_back({reference[i - 1], recognised[j - 1]});
        i--, j--;
      } else if (move == 1) {
        i--;
      } else {
        j--;
      }
    }
    // The pairs were found last first, so they are appended in reference order after the pairs of
    // earlier calls.
    substituted->insert(substituted->end(), pairs.rbegin(), pairs.rend());
  }
  EditCounts e;
  e.reference = static_cast<int>(r);
  e.substitutions = c.sub;
  e.deletions = c.del;
  e.insertions = c.ins;
  return e;
}

std::vector<std::string> splitPhones(const std::string& line, bool dropSilence) {
  std::vector<std::string> phones;
  size_t i = 0;
  // Carriage returns and newlines also count as blanks, so a line that still has its line ending
  // gives no extra phone.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) i++;
    size_t j = i;
    while (j < line.size() && !blank(line[j])) j++;
    if (j > i) {
      std::string p = line.substr(i, j - i);
      if (!(dropSilence && p == "sil")) phones.push_back(p);
    }
    i = j;
  }
  return phones;
}
