// Merging the posteriors of several networks and reversing utterances.
#include "slib/lna/merge.h"

#include <cmath>
#include <cstring>

namespace {

// The merge over any source of log posteriors: logOf(j, i) is input j's
// log posterior of phone i. The mean of a phone is formed again in each
// pass instead of being kept, so that no scratch array is needed.
template <typename LogOf>
void mergeLogs(LogOf logOf, int k, int n, float* p) {
  // The mean of the logs is the log of the geometric mean of the inputs' probabilities. k and n
  // must both be at least 1, since the code divides by k and reads mean(0).
  auto mean = [&](int i) {
    double sum = 0.0;
    for (int j = 0; j < k; j++) sum += logOf(j, i);
    return sum / k;
  };
  // The largest mean is subtracted before exp, so the largest term is exp(0) = 1 and `total`
  // cannot underflow to 0. For example, means of -2 and -2.5 give a total of 1 + exp(-0.5) ≈
  // 1.6065, hence p ≈ 0.622 and 0.378.
  double top = mean(0);
  for (int i = 1; i < n; i++) {
    const double m = mean(i);
    if (m > top) top = m;
  }
  double total = 0.0;
  for (int i = 0; i < n; i++) total += std::exp(mean(i) - top);
  for (int i = 0; i < n; i++) p[i] = static_cast<float>(std::exp(mean(i) - top) / total);
}

// Swaps the bytes after the flag of two frames.
void swapPayload(unsigned char* a, unsigned char* b, int bytes) {
  // Starting at 1 leaves each frame's flag byte in place, so the end-of-utterance mark stays on
  // the utterance's last position.
  for (int i = 1; i < bytes; i++) {
    const unsigned char t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

}  // namespace

void SlnaMergeLogs(const float* const* logs, int k, int n, float* p) {
  mergeLogs([&](int j, int i) { return static_cast<double>(logs[j][i]); }, k, n, p);
}

void SlnaMergeCodes(const unsigned char* const* codes, int k, int n, float* p, unsigned char* out) {
  mergeLogs([&](int j, int i) { return static_cast<double>(SlnaCodeToLog(codes[j][i])); }, k, n, p);
  Slinear2lna(p, out, n);
}

void SframesReverse(unsigned char* frames, long nFrames, int frameBytes) {
  const size_t size = static_cast<size_t>(frameBytes);
  long first = 0;
  for (long t = 0; t < nFrames; t++) {
    // An utterance ends at a flagged frame or at the final frame. For 5 frames with only frame 2
    // flagged, frames 0..2 are reversed, then frames 3..4.
    if (!(frames[t * size] & SLNA_END_OF_UTTERANCE) && t + 1 < nFrames) continue;
    for (long a = first, b = t; a < b; a++, b--)
      swapPayload(frames + a * size, frames + b * size, frameBytes);
    first = t + 1;
  }
}

SlnaMerger* SlnaMergeOpen(FILE* const* streams, const char* const* names, int k, int nphones,
                          int checkSum, const char* phoneSetName) {
  // At least one input is needed: the merge divides by k, and flags are compared against input 0.
  if (k < 1) Spanic("SlnaMergeOpen: %d inputs\n", k);
  SlnaMerger* m = static_cast<SlnaMerger*>(Smalloc(sizeof(SlnaMerger)));
  memset(m, 0, sizeof *m);
  m->k = k;
  m->nphones = nphones;
  m->readers = static_cast<SlnaReader**>(Smalloc(static_cast<int>(sizeof(SlnaReader*)) * k));
  for (int j = 0; j < k; j++)
    m->readers[j] = SlnaOpenReader(streams[j], names[j], nphones, checkSum, phoneSetName);
  m->codes = static_cast<const unsigned char**>(
      Smalloc(static_cast<int>(sizeof(const unsigned char*)) * k));
  m->p = static_cast<float*>(Smalloc(static_cast<int>(sizeof(float)) * nphones));
  m->frame = static_cast<unsigned char*>(Smalloc(nphones + 1));
  return m;
}

void SlnaMergeClose(SlnaMerger* m) {
  if (!m) return;
  for (int j = 0; j < m->k; j++) SlnaCloseReader(m->readers[j]);
  Sfree(m->readers);
  Sfree(m->codes);
  Sfree(m->p);
  Sfree(m->frame);
  Sfree(m);
}

int SlnaMergeNext(SlnaMerger* m) {
  if (m->error[0]) return -1;
  // A frame of every input; an input that got one has counted it.
  for (int j = 0; j < m->k; j++) {
    SlnaReader* r = m->readers[j];
    int last = 0;
    if (SlnaReadFrame(r, &m->codes[j], &last) < 0) {
      snprintf(m->error, sizeof m->error, "%s", r->error);
      return -1;
    }
  }
  auto got = [&](int j) { return m->readers[j]->frames > m->frames; };
  int ended = -1, going = -1;
  for (int j = 0; j < m->k; j++) {
    if (!got(j) && ended < 0) ended = j;
    if (got(j) && going < 0) going = j;
  }
  // If every input ended on the same frame, the merge ends cleanly; if only some did, the streams
  // are mismatched.
  if (going < 0) return 0;
  if (ended >= 0) {
    snprintf(m->error, sizeof m->error,
             "%s ends after %ld frames but %s goes on: the streams must have the same frames\n",
             m->readers[ended]->name, m->frames, m->readers[going]->name);
    return -1;
  }
  auto marked = [&](int j) { return (m->readers[j]->frame[0] & SLNA_END_OF_UTTERANCE) != 0; };
  // Every input's end flag is compared with input 0's. The first mismatch names the flagged and
  // unflagged inputs, with frames counted from 1.
  for (int j = 1; j < m->k; j++) {
    if (marked(j) == marked(0)) continue;
    const SlnaReader* with = m->readers[marked(0) ? 0 : j];
    const SlnaReader* without = m->readers[marked(0) ? j : 0];
    snprintf(m->error, sizeof m->error,
             "%s: frame %ld ends an utterance but %s's frame %ld does not: the streams must come "
             "from the same features, their utterances ending on the same frames\n",
             with->name, m->frames + 1, without->name, m->frames + 1);
    return -1;
  }
  // The merged frame copies input 0's whole flag byte, bits 0..6 included, and is unpadded: the
  // flag plus nphones codes.
  m->frame[0] = m->readers[0]->frame[0];
  SlnaMergeCodes(m->codes, m->k, m->nphones, m->p, m->frame + 1);
  m->frames++;
  return 1;
}

void SlnaMergeFail(const SlnaMerger* m) {
  Spanic("%s", m->error[0] ? m->error : "LNA merge fault\n");
}
