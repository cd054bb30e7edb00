// Context-dependent modelling (-context): every context-independent phone
// that has context variants owns a small second network that reads the main
// network's state and splits the phone's probability among its variants.
//
// Lists (one name per line, comment lines skipped): ciPhones names the main
// network's outputs in order; cdPhones the context-dependent phones, the
// variants of a phone standing together (the base of a name is the part
// before its last "_"; a name without "_" is a phone without context);
// cdWtList one weights file per phone with variants, in ciPhones order.
// Each list is read once; the counts are checked against each other and
// against the networks before any frame is read:
//   - ciPhones has as many names as the main network has outputs;
//   - cdWtList names as many networks as there are phones with variants;
//   - a context network has at most as many inputs as the main network has
//     state units, and one output per variant of its phone.
// A phone with no entry in cdPhones is reported ("Can't find a context phone
// for baseform %s") and contributes nothing: the other phones are scaled up.
#ifndef NETRUN_CONTEXT_H
#define NETRUN_CONTEXT_H

#include <cstdint>

#include "netrun/network.h"
#include "netrun/options.h"

// How a context-independent phone is written with -context.
enum CiPhoneKind : int32_t {
  kCiWithNetwork = 0,  // split among its variants by a context network
  kCiNoContext = 1,    // one entry in the context list, copied through
  kCiMissing = 2,      // no entry in the context list: contributes nothing
};

struct ContextModel {
  int32_t nCi;           // context-independent phones: the main outputs
  int32_t nCdPhone;      // entries of the context-dependent phone list
  int32_t nCdNet;        // context networks
  int32_t* firstCd;      // nCi: first context-dependent entry of each phone
  int32_t* nVariant;     // nCi: its number of context-dependent entries
  int32_t* ciNoContext;  // phones without a context network, in order
  int32_t* ciKind;       // nCi CiPhoneKind values
  int32_t* ciNet;        // nCi: index of the phone's context network, or -1
  float* cdProb;         // nCdPhone context-dependent posteriors
  Network** cdNet;       // nCdNet context networks
  char** wtList;         // the cdWtList block (the networks' file names)
  char** ciList;         // the ciPhones block (names for messages)
};

// Reads ciPhones and cdPhones and matches them for the main network.
ContextModel* setUpContext(const RunOptions& options, const Network& main);
// Reads cdWtList and every context network, and checks them.
void createContext(const RunOptions& options, const Network& main, ContextModel* context);
void freeContext(ContextModel* context);

// Runs context network k on the state that entered the main network's
// current pass (its state inputs).
void forwardCntxt(ContextModel* context, const Network& main, int k);

// The context-dependent posteriors of the main network's current outputs:
// fills cdProb and scales it to sum 1.
void contextPosteriors(ContextModel* context, const Network& main, float alpha, float probfloor);

#endif
