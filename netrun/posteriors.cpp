/*
 * Keeps one frame of posteriors: a pointer to the probabilities and an LNA byte buffer holding the
 * flag first. computePosteriors points it at the main outputs or the context model's probabilities
 * and fills the codes. outputPosteriors then writes that frame, so the two are called in that
 * order for each frame.
 */
#include "netrun/posteriors.h"

#include <cstring>

#include "slib/core/core.h"
#include "slib/lna/lna.h"

Posteriors* initPosteriors(const Network& main, const ContextModel* context) {
  Posteriors* p = static_cast<Posteriors*>(Smalloc(sizeof(Posteriors)));
  p->n = main.nOutput;
  p->prob = main.unit + main.firstOutput;
  // The buffer is sized once for the larger of the two phone counts, plus one byte for the flag.
  const int most = context && context->nCdPhone > main.nOutput ? context->nCdPhone : main.nOutput;
  p->frame = Suchar1d(most + 1);
  return p;
}

void freePosteriors(Posteriors* p) {
  if (!p) return;
  Sfree(p->frame);
  Sfree(p);
}

void computePosteriors(Posteriors* p, const Network& main, ContextModel* context,
                       const RunOptions& options) {
  p->n = main.nOutput;
  p->prob = main.unit + main.firstOutput;
  // The float and text forms write the main outputs directly, so they need no context run and no
  // LNA codes.
  if (options.asciiOut || options.fpOut) return;
  if (options.context) {
    contextPosteriors(context, main, options.alpha, options.probfloor);
    p->n = context->nCdPhone;
    p->prob = context->cdProb;
  }
  Slinear2lna(p->prob, p->frame + 1, p->n);
}

void outputPosteriors(Posteriors* p, const RunOptions& options, FILE* stream, int flag,
                      bool flush) {
  bool ok = true;
  if (options.asciiOut) {
    Sfprintf(stream, "\n%d\n", flag);
    for (int o = 0; o < p->n; o++)
      Sfprintf(stream, (o % 10 == 9) ? "%1.4f\n" : "%1.4f ", p->prob[o]);
    Sfprintf(stream, "\n");
  } else if (options.fpOut) {
    const unsigned char f = static_cast<unsigned char>(flag);
    ok = fwrite(&f, 1, 1, stream) == 1 &&
         fwrite(p->prob, sizeof(float), p->n, stream) == static_cast<size_t>(p->n);
  } else {
    p->frame[0] = static_cast<unsigned char>(flag);
    ok = fwrite(p->frame, 1, p->n + 1, stream) == static_cast<size_t>(p->n + 1);
  }
  // The stream is flushed only when asked, and a failed write or flush goes to Sperror with the
  // output's name.
  if (!ok || (flush && fflush(stream) != 0)) {
    const char* name = options.outFile ? options.outFile : "the output";
    Sperror("writing %s", strcmp(name, "-") == 0 ? "standard output" : name);
  }
}
