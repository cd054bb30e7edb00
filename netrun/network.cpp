// netrun's network: weights file, forward pass, context networks, output.
#include "netrun/network.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "slib/core/core.h"
#include "slib/core/text.h"
#include "slib/lna/lna.h"
#include "slib/numerics/vector.h"

namespace {

constexpr int kHeaderWords = 12;
// Largest number of floats one array may hold: its byte size must fit an int.
constexpr int64_t kMaxFloats = INT_MAX / 4;

// Reads `count` 32-bit items stored high byte first; false on a short read.
bool readWordsHL(void* ptr, int count, FILE* stream) {
  if (count == 0) return true;
  if (fread(ptr, 4, count, stream) != static_cast<size_t>(count)) return false;
  if (!SbyteOrderHL()) Sswab4(ptr, ptr, count * 4);
  return true;
}

// Checks the unit indices of a weights file header before anything is sized
// from them; a file that fails would make the forward pass index outside its
// arrays.
void checkHeader(const char* name, const int32_t* h) {
  const int32_t nState = h[0], firstInput = h[6], firstState = h[7];
  const int32_t firstComputed = h[9], firstOutput = h[10], nUnit = h[11];
  if (static_cast<int64_t>(nState) != static_cast<int64_t>(firstComputed) - firstState)
    Spanic("%s: Reading incorrect weights file!?! Sizes don't match\n", name);
  if (!(firstInput >= 0 && firstInput < firstState && firstState <= firstComputed &&
        static_cast<int64_t>(firstComputed) + nState <= firstOutput && firstOutput < nUnit))
    Spanic("%s: weights file has unit indices out of order: firstInput %d, firstState %d, "
           "firstComputed %d (%d state units), firstOutput %d, nUnit %d\n",
           name, firstInput, firstState, firstComputed, nState, firstOutput, nUnit);
  const int64_t nWeight = static_cast<int64_t>(firstComputed) * (nUnit - firstComputed);
  if (nUnit > kMaxFloats || nWeight > kMaxFloats)
    Spanic("%s: weights file network too large: %d units, %lld weights\n", name, nUnit,
           static_cast<long long>(nWeight));
}

// Posterior of one output, LNA-coded as the stream wants it. NaN codes as 255.
inline unsigned char codeOf(float p) {
  double c = std::floor(-24.0 * std::log(p + 1e-37));
  if (c < 0.0) return 0;
  if (c <= 255.0) return static_cast<unsigned char>(c);
  return 255;
}

void writeOrDie(const void* ptr, size_t size, FILE* stream) {
  if (size != 0 && fwrite(ptr, 1, size, stream) != size) Sperror("netrun: write to output");
}

// Base of a context-dependent name: the part before its last "_".
std::string baseOf(const char* name) {
  const char* us = strrchr(name, '_');
  return us ? std::string(name, us - name) : std::string(name);
}

}  // namespace

void MM2x2P(float* c, const float* a, const float* b, int m, int n, int k, int lda, int ldb) {
  int i = 0;
  for (; i + 1 < m; i += 2) {
    const float* a0 = a + static_cast<size_t>(i) * lda;
    const float* a1 = a0 + lda;
    int j = 0;
    for (; j + 1 < n; j += 2) {
      float s00 = 0.0f, s01 = 0.0f, s10 = 0.0f, s11 = 0.0f;
      for (int t = 0; t < k; t++) {
        const float b0 = b[t * ldb + j], b1 = b[t * ldb + j + 1];
        s00 += a0[t] * b0;
        s01 += a0[t] * b1;
        s10 += a1[t] * b0;
        s11 += a1[t] * b1;
      }
      c[i * n + j] = s00;
      c[i * n + j + 1] = s01;
      c[(i + 1) * n + j] = s10;
      c[(i + 1) * n + j + 1] = s11;
    }
    if (j < n) {
      // The odd column (every call in netrun: n = 1): two rows, each summed
      // in increasing t, inner loop unrolled by three.
      float s0 = 0.0f, s1 = 0.0f;
      int t = 0;
      if (ldb == 1) {
        const float* bj = b + j;
        for (; t + 2 < k; t += 3) {
          s0 += a0[t] * bj[t];
          s1 += a1[t] * bj[t];
          s0 += a0[t + 1] * bj[t + 1];
          s1 += a1[t + 1] * bj[t + 1];
          s0 += a0[t + 2] * bj[t + 2];
          s1 += a1[t + 2] * bj[t + 2];
        }
      }
      for (; t < k; t++) {
        const float bt = b[t * ldb + j];
        s0 += a0[t] * bt;
        s1 += a1[t] * bt;
      }
      c[i * n + j] = s0;
      c[(i + 1) * n + j] = s1;
    }
  }
  if (i < m) {
    // The odd row.
    const float* a0 = a + static_cast<size_t>(i) * lda;
    for (int j = 0; j < n; j++) {
      float s = 0.0f;
      for (int t = 0; t < k; t++) s += a0[t] * b[t * ldb + j];
      c[i * n + j] = s;
    }
  }
}

Network* readNetwork(const char* fileName, bool withCode) {
  FILE* f = Sfopen(fileName, "rb");
  int32_t h[kHeaderWords];
  if (!readWordsHL(h, kHeaderWords, f))
    Spanic("%s: weights file too short for its %d-word header\n", fileName, kHeaderWords);
  checkHeader(fileName, h);

  Network* net = static_cast<Network*>(Smalloc(sizeof(Network)));
  memset(net, 0, sizeof(Network));
  net->fileName = fileName;
  net->firstInput = h[6];
  net->firstState = h[7];
  net->firstComputed = h[9];
  net->firstOutput = h[10];
  net->nUnit = h[11];
  net->nInput = net->firstState - net->firstInput;
  net->nInputSet = net->nInput;
  net->nOutput = net->nUnit - net->firstOutput;
  net->nWeight = net->firstComputed * (net->nUnit - net->firstComputed);

  net->unit = Sfloat1d(net->nUnit);
  memset(net->unit, 0, sizeof(float) * net->nUnit);
  net->weight = Sfloat1d(net->nWeight);
  if (!readWordsHL(net->unit, net->nUnit, f) || !readWordsHL(net->weight, net->nWeight, f))
    Spanic("%s: weights file ends early: expected %d unit values and %d weights\n", fileName,
           net->nUnit, net->nWeight);
  Sfclose(f);
  if (withCode) net->code = Suchar1d(net->nOutput);
  return net;
}

// With -context the code buffer is made by setUpContext, sized for the
// context-dependent phones.
Network* InitNetwork(const RunOptions& options) {
  return readNetwork(options.weightsFile, !options.context);
}

void initLIN(const RunOptions& options, Network* net) {
  const int n = net->nInput;
  if ((static_cast<int64_t>(n) + 1) * n > kMaxFloats)
    Spanic("%s: linear input transform too large for %d inputs\n", options.linWts, n);
  net->useLin = 1;
  net->nLinWeight = (n + 1) * n;
  net->linWeight = Sfloat2d(n, n + 1);
  FILE* f = Sfopen(options.linWts, "rb");
  // Host byte order, no header; rows of a 2-d array are contiguous.
  if (fread(net->linWeight[0], sizeof(float), net->nLinWeight, f) !=
      static_cast<size_t>(net->nLinWeight))
    Spanic("%s: linear input transform file ends early: expected %d floats\n", options.linWts,
           net->nLinWeight);
  Sfclose(f);
  net->linInput = Sfloat1d(n + 1);
  memset(net->linInput, 0, sizeof(float) * (n + 1));
  net->linInput[0] = 1.0f;
}

void freeNetwork(Network* net) {
  for (int k = 0; k < net->nCdNet; k++) {
    Sfree(net->cdNet[k].unit);
    Sfree(net->cdNet[k].weight);
  }
  if (net->cdNet) Sfree(net->cdNet);
  for (void* p : {static_cast<void*>(net->firstCd), static_cast<void*>(net->ciNoContext),
                  static_cast<void*>(net->cdProb), static_cast<void*>(net->ciKind),
                  static_cast<void*>(net->ciNet), static_cast<void*>(net->linWeight),
                  static_cast<void*>(net->linInput), static_cast<void*>(net->unit),
                  static_cast<void*>(net->weight), static_cast<void*>(net->code)})
    if (p) Sfree(p);
  Sfree(net);
}

DataStorage* InitDataStorage(const RunOptions& options, int n) {
  DataStorage* d = static_cast<DataStorage*>(Smalloc(sizeof(DataStorage)));
  d->table = SmkIerfTab();
  d->frameBytes = 4 * ((n + 1 + 3) / 4);
  d->padBytes = d->frameBytes - n - 1;
  d->bytes = Suchar1d(d->frameBytes);
  d->name = options.featureFile;
  d->stream = strcmp(options.featureFile, "-") == 0 ? stdin : Sfopen(options.featureFile, "rb");
  return d;
}

Frame* InitFrameStorage(int n) {
  Frame* f = static_cast<Frame*>(Smalloc(sizeof(Frame)));
  f->flag = 0;
  f->value = Sfloat1d(n);
  memset(f->value, 0, sizeof(float) * n);
  return f;
}

bool ReadFrame(Frame* frame, int n, const RunOptions& options, DataStorage* d) {
  if (!options.fpIn) {
    if (fread(d->bytes, 1, d->frameBytes, d->stream) != static_cast<size_t>(d->frameBytes))
      return false;
    frame->flag = d->bytes[0];
    for (int i = 0; i < n; i++) frame->value[i] = d->table[d->bytes[i + 1]];
    return true;
  }
  int32_t word;
  if (fread(&word, 4, 1, d->stream) != 1) return false;
  if (fread(frame->value, sizeof(float), n, d->stream) != static_cast<size_t>(n))
    Spanic("%s: feature input ends inside a frame of %d floats\n", d->name, n);
  frame->flag = word & 0xFF;
  return true;
}

void SetInput(Network* net, const float* values) {
  float* in = net->unit + net->firstInput;
  const int n = net->nInputSet;
  if (!net->useLin) {
    memcpy(in, values, sizeof(float) * n);
    return;
  }
  memcpy(net->linInput + 1, values, sizeof(float) * n);
  MM2x2P(in, net->linWeight[0], net->linInput, n, 1, n + 1, n + 1, 1);
}

void forward(Network* net) {
  float* unit = net->unit;
  const int fc = net->firstComputed;
  MM2x2P(unit + fc, net->weight, unit, net->nUnit - fc, 1, fc, fc, 1);
  for (int u = fc; u < net->firstOutput; u++) {
    float x = unit[u];
    if (x < -32.0f) x = -32.0f;
    if (x > 32.0f) x = 32.0f;
    unit[u] = static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(x))));
  }
  float* out = unit + net->firstOutput;
  const int nOut = net->nUnit - net->firstOutput;
  const float m = out[SvecMax(out, nOut)];
  for (int o = 0; o < nOut; o++) {
    if (m - out[o] < 85.195648)
      out[o] = static_cast<float>(std::exp(static_cast<double>(out[o] - m)));
    else
      out[o] = 1e-37f;
  }
  SscaleToUnitSum(out, out, nOut);
}

void saveState(Network* net) {
  const int k = net->firstComputed - net->firstState;
  memmove(net->unit + net->firstState, net->unit + net->firstComputed, sizeof(float) * k);
}

unsigned char lnaCode(float p) { return codeOf(p); }

void setUpContext(const RunOptions& options, Network* net) {
  int nCi = 0, nCd = 0;
  char** ci = SreadList(options.ciPhones, &nCi);
  char** cd = SreadList(options.cdPhones, &nCd);
  if (nCi != net->nOutput)
    Spanic("%s: %d context-independent phones, but the network %s has %d outputs\n",
           options.ciPhones, nCi, net->fileName, net->nOutput);
  net->nOutput = nCi;
  net->nCdPhone = nCd;
  net->cdProb = Sfloat1d(nCd);
  memset(net->cdProb, 0, sizeof(float) * nCd);
  net->code = Suchar1d(nCd);
  net->firstCd = Sint1d(nCi);
  net->ciNoContext = Sint1d(nCi);
  net->ciKind = Sint1d(nCi);
  net->ciNet = Sint1d(nCi);

  std::vector<std::string> cdBase(nCd);
  for (int j = 0; j < nCd; j++) cdBase[j] = baseOf(cd[j]);
  int nNoContext = 0;
  for (int i = 0; i < nCi; i++) {
    net->firstCd[i] = -1;
    net->ciNet[i] = -1;
    int j = 0;
    while (j < nCd && cdBase[j] != ci[i]) j++;
    if (j == nCd) {
      // Its probability has nowhere to go: it is left out of the output and
      // the remaining phones are scaled up to sum 1.
      fprintf(stderr, "Can't find a context phone for baseform %s\n", ci[i]);
      net->ciKind[i] = kCiMissing;
    } else {
      net->firstCd[i] = j;
      if (strchr(cd[j], '_') == nullptr) {
        net->ciKind[i] = kCiNoContext;
        net->ciNoContext[nNoContext++] = i;
      } else {
        net->ciKind[i] = kCiWithNetwork;
      }
    }
  }
  Sfree(ci);
  Sfree(cd);
}

void createContext(const RunOptions& options, Network* net) {
  int nList = 0;
  char** list = SreadList(options.cdWtList, &nList);
  int needed = 0;
  for (int i = 0; i < net->nOutput; i++)
    if (net->ciKind[i] == kCiWithNetwork) net->ciNet[i] = needed++;
  if (nList != needed)
    Spanic("%s: %d context networks listed, but %s has %d phones with context variants\n",
           options.cdWtList, nList, options.cdPhones, needed);

  // Number of context variants of each phone: the run of entries from its
  // firstCd that share its base.
  int nCd = 0;
  char** cd = SreadList(options.cdPhones, &nCd);
  net->cdNet = static_cast<Network*>(Smalloc(sizeof(Network) * (nList > 0 ? nList : 1)));
  net->nCdNet = 0;
  const int nState = net->firstComputed - net->firstState;
  for (int i = 0; i < net->nOutput; i++) {
    const int k = net->ciNet[i];
    if (k < 0) continue;
    const int first = net->firstCd[i];
    const std::string base = baseOf(cd[first]);
    int nVariant = 1;
    while (first + nVariant < nCd && baseOf(cd[first + nVariant]) == base) nVariant++;

    // A copy of the list entry outlives the list block.
    char* name = Sstrdup(list[k]);
    Network* c = readNetwork(name, false);
    if (c->nInput > nState)
      Spanic("%s: context network has %d inputs, but the network %s has only %d state units\n",
             name, c->nInput, net->fileName, nState);
    if (c->nOutput != nVariant)
      Spanic("%s: context network has %d outputs, but phone %s has %d context variants in %s\n",
             name, c->nOutput, base.c_str(), nVariant, options.cdPhones);
    net->cdNet[k] = *c;
    Sfree(c);
    net->nCdNet++;
  }
  Sfree(cd);
  Sfree(list);
}

void forwardCntxt(Network* net, int k) {
  Network* c = &net->cdNet[k];
  memcpy(c->unit + c->firstInput, net->unit + net->firstState, sizeof(float) * c->nInput);
  forward(c);
}

void outputPosteriors(Network* net, const RunOptions& options, FILE* stream, int flag) {
  const float* post = net->unit + net->firstOutput;
  const int nOut = net->nOutput;
  if (options.asciiOut) {
    Sfprintf(stream, "\n%d\n", flag);
    for (int o = 0; o < nOut; o++) Sfprintf(stream, (o % 10 == 9) ? "%1.4f\n" : "%1.4f ", post[o]);
    Sfprintf(stream, "\n");
  } else if (options.fpOut) {
    const unsigned char f = static_cast<unsigned char>(flag);
    writeOrDie(&f, 1, stream);
    writeOrDie(post, sizeof(float) * nOut, stream);
  } else {
    const unsigned char f = static_cast<unsigned char>(flag);
    int nCode = nOut;
    const float* probs = post;
    if (options.context) {
      float* cdProb = net->cdProb;
      memset(cdProb, 0, sizeof(float) * net->nCdPhone);
      for (int i = 0; i < nOut; i++) {
        const float P = post[i];
        switch (net->ciKind[i]) {
          case kCiNoContext:
            cdProb[net->firstCd[i]] = P;
            break;
          case kCiWithNetwork: {
            const int k = net->ciNet[i];
            Network* c = &net->cdNet[k];
            float* slot = cdProb + net->firstCd[i];
            if (P >= options.probfloor) {
              forwardCntxt(net, k);
              const float* q = c->unit + c->firstOutput;
              for (int m = 0; m < c->nOutput; m++)
                slot[m] = static_cast<float>(P * std::pow(static_cast<double>(q[m]), options.alpha));
            } else {
              for (int m = 0; m < c->nOutput; m++) slot[m] = P;
            }
            break;
          }
          default:
            break;  // missing from the context list: contributes nothing
        }
      }
      float sum = 0.0f;
      for (int j = 0; j < net->nCdPhone; j++) sum += cdProb[j];
      if (sum > 0.0f) SscaleToUnitSum(cdProb, cdProb, net->nCdPhone);
      nCode = net->nCdPhone;
      probs = cdProb;
    }
    for (int j = 0; j < nCode; j++) net->code[j] = codeOf(probs[j]);
    writeOrDie(&f, 1, stream);
    writeOrDie(net->code, nCode, stream);
  }
  if (fflush(stream) != 0) Sperror("netrun: flushing output");
}
