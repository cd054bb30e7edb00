/*
 * Builds and runs the context-dependent stage. setUpContext matches each main-network output phone
 * to the run of context-list entries that share its base, and sorts it into one of three kinds.
 * createContext then loads one network for each phone with variants, and contextPosteriors uses
 * them on every frame to spread each output's probability over its variants. The calls must come
 * in that order, with freeContext releasing everything at the end.
 */
#include "netrun/context.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "slib/core/core.h"
#include "slib/core/text.h"
#include "slib/numerics/vector.h"

namespace {

// Base of a context-dependent name: the part before its last "_".
std::string baseOf(const char* name) {
  // The last underscore decides the base, so "a_b_c" gives "a_b"; a name without one is its own
  // base.
  const char* us = strrchr(name, '_');
  return us ? std::string(name, us - name) : std::string(name);
}

}  // namespace

ContextModel* setUpContext(const RunOptions& options, const Network& main) {
  int nCi = 0, nCd = 0;
  char** ci = SreadList(options.ciPhones, &nCi);
  if (nCi != main.nOutput)
    Spanic("%s: %d context-independent phones, but the network %s has %d outputs\n",
           options.ciPhones, nCi, main.fileName, main.nOutput);
  char** cd = SreadList(options.cdPhones, &nCd);

  ContextModel* c = static_cast<ContextModel*>(Smalloc(sizeof(ContextModel)));
  memset(c, 0, sizeof(ContextModel));
  c->nCi = nCi;
  c->nCdPhone = nCd;
  c->cdProb = Sfloat1d(nCd);
  memset(c->cdProb, 0, sizeof(float) * nCd);
  c->firstCd = Sint1d(nCi);
  c->nVariant = Sint1d(nCi);
  c->ciNoContext = Sint1d(nCi);
  c->ciKind = Sint1d(nCi);
  c->ciNet = Sint1d(nCi);

  std::vector<std::string> cdBase(nCd);
  for (int j = 0; j < nCd; j++) cdBase[j] = baseOf(cd[j]);
  int nNoContext = 0;
  for (int i = 0; i < nCi; i++) {
    c->firstCd[i] = -1;
    c->nVariant[i] = 0;
    c->ciNet[i] = -1;
    int j = 0;
    while (j < nCd && cdBase[j] != ci[i]) j++;
    if (j == nCd) {
      fprintf(stderr, "Can't find a context phone for baseform %s\n", ci[i]);
      c->ciKind[i] = kCiMissing;
      continue;
    }
    c->firstCd[i] = j;
    // The variants: the run of entries from j that share the base.
    int n = 1;
    while (j + n < nCd && cdBase[j + n] == cdBase[j]) n++;
    c->nVariant[i] = n;
    // The kind is decided from the first entry of the run alone.
    if (strchr(cd[j], '_') == nullptr) {
      c->ciKind[i] = kCiNoContext;
      c->ciNoContext[nNoContext++] = i;
    } else {
      c->ciKind[i] = kCiWithNetwork;
      // Networks are numbered as phones with variants appear in ciPhones; for example, phones 0
      // and 2 get networks 0 and 1, which is the order cdWtList must follow.
      c->ciNet[i] = c->nCdNet++;
    }
  }
  // The phone names are kept for createContext's messages.
  c->ciList = ci;
  Sfree(cd);
  return c;
}

void createContext(const RunOptions& options, const Network& main, ContextModel* c) {
  int nList = 0;
  c->wtList = SreadList(options.cdWtList, &nList);
  if (nList != c->nCdNet)
    Spanic("%s: %d context networks listed, but %s has %d phones with context variants\n",
           options.cdWtList, nList, options.cdPhones, c->nCdNet);
  // At least one pointer is allocated, so a list with no context networks still gets an array.
  c->cdNet = static_cast<Network**>(Smalloc(sizeof(Network*) * (nList > 0 ? nList : 1)));
  for (int i = 0; i < c->nCi; i++) {
    const int k = c->ciNet[i];
    if (k < 0) continue;
    const char* name = c->wtList[k];
    Network* net = readNetwork(name);
    // The context network reads the first nInput state units, so it cannot ask for more than the
    // main network has.
    if (net->nInput > main.nState)
      Spanic("%s: context network has %d inputs, but the network %s has only %d state units\n",
             name, net->nInput, main.fileName, main.nState);
    if (net->nOutput != c->nVariant[i])
      Spanic("%s: context network has %d outputs, but phone %s has %d context variants in %s\n",
             name, net->nOutput, c->ciList[i], c->nVariant[i], options.cdPhones);
    c->cdNet[k] = net;
  }
}

void freeContext(ContextModel* c) {
  if (!c) return;
  // cdNet is null when createContext was never called.
  if (c->cdNet)
    for (int k = 0; k < c->nCdNet; k++) freeNetwork(c->cdNet[k]);
  for (void* p :
       {static_cast<void*>(c->firstCd), static_cast<void*>(c->nVariant),
        static_cast<void*>(c->ciNoContext), static_cast<void*>(c->ciKind),
        static_cast<void*>(c->ciNet), static_cast<void*>(c->cdProb), static_cast<void*>(c->cdNet),
        static_cast<void*>(c->wtList), static_cast<void*>(c->ciList)})
    if (p) Sfree(p);
  Sfree(c);
}

void forwardCntxt(ContextModel* c, const Network& main, int k) {
  Network* net = c->cdNet[k];
  // This copies the state units of the main network's current pass, so it must run after the main
  // forward pass has set them.
  memcpy(net->unit + net->firstInput, main.unit + main.firstState, sizeof(float) * net->nInput);
  forward(net);
}

void contextPosteriors(ContextModel* c, const Network& main, float alpha, float probfloor) {
  const float* post = main.unit + main.firstOutput;
  float* cdProb = c->cdProb;
  memset(cdProb, 0, sizeof(float) * c->nCdPhone);
  for (int i = 0; i < c->nCi; i++) {
    const float P = post[i];
    if (c->ciKind[i] == kCiNoContext) {
      cdProb[c->firstCd[i]] = P;
    } else if (c->ciKind[i] == kCiWithNetwork) {
      const int k = c->ciNet[i];
      float* slot = cdProb + c->firstCd[i];
      const int n = c->nVariant[i];
      // Below probfloor the network is not run, and every variant gets the whole P; for example, P
      // = 0.001 with 3 variants adds 0.003 before scaling.
      if (P >= probfloor) {
        forwardCntxt(c, main, k);
        const Network* net = c->cdNet[k];
        const float* q = net->unit + net->firstOutput;
        for (int m = 0; m < n; m++)
          slot[m] = static_cast<float>(P * std::pow(static_cast<double>(q[m]), alpha));
      } else {
        for (int m = 0; m < n; m++) slot[m] = P;
      }
    }
    // A phone missing from the context list contributes nothing.
  }
  float sum = 0.0f;
  for (int j = 0; j < c->nCdPhone; j++) sum += cdProb[j];
  // Scaling only when the sum is positive leaves an all-zero vector as it is. Otherwise the share
  // of missing phones is spread over the rest.
  if (sum > 0.0f) SscaleToUnitSum(cdProb, cdProb, c->nCdPhone);
}
