// netrun's recurrent network: the network record, the weights file, the
// forward pass, context-dependent refinement and the three output forms.
//
// The network is one array of units:
//
//   0 .. firstInput-1               constant units (biases), from the file
//   firstInput .. firstState-1      the current frame's features (SetInput)
//   firstState .. firstComputed-1   the previous frame's state (saveState)
//   firstComputed .. firstOutput-1  hidden units, logistic; the first
//                                   firstComputed-firstState are the new state
//   firstOutput .. nUnit-1          phone outputs, softmax
//
// One weight matrix computes every unit from firstComputed on: one row of
// firstComputed weights per computed unit, row-major.
//
// Weights file: 32-bit words, big-endian, no magic number:
//   word 0      number of state units (firstComputed - firstState)
//   words 1..5  ignored
//   word 6      firstInput
//   word 7      firstState
//   word 8      firstComputed (ignored; word 9 is the copy that is kept)
//   word 9      firstComputed
//   word 10     firstOutput
//   word 11     nUnit
//   then nUnit floats (initial unit values), then the weights row by row.
// The header is checked before anything is allocated: indices must be in
// order (0 <= firstInput < firstState <= firstComputed, firstComputed plus the
// number of state units <= firstOutput < nUnit) and the arrays must fit in
// 32-bit sizes; a bad or truncated file ends the process with a message that
// names it.
//
// Everything is allocated by the Init/setUp functions; the per-frame
// functions (ReadFrame, SetInput, forward, saveState, outputPosteriors)
// allocate nothing. Failures end the process (Spanic).
#ifndef NETRUN_NETWORK_H
#define NETRUN_NETWORK_H

#include <cstdint>
#include <cstdio>

// Run options, filled from the command line.
struct RunOptions {
  int delay = 4;        // frames between input and output
  int fpIn = 0;         // input frames are a flag word and floats
  int fpOut = 0;        // output frames are a flag byte and floats
  int asciiOut = 0;     // output frames are text
  int context = 0;      // -context given
  int lin = 0;          // -lin given
  float alpha = 0.5f;   // weight of the context networks' opinion
  float probfloor = 2.5e-5f;  // below this a phone's context network is skipped
  const char* cdWtList = nullptr;
  const char* ciPhones = nullptr;
  const char* cdPhones = nullptr;
  const char* linWts = nullptr;
  const char* weightsFile = nullptr;
  const char* featureFile = nullptr;
  const char* outFile = nullptr;
};

// How a context-independent phone is written with -context.
enum CiPhoneKind : int32_t {
  kCiWithNetwork = 0,  // split among its variants by a context network
  kCiNoContext = 1,    // one entry in the context list, copied through
  kCiMissing = 2,      // no entry in the context list: contributes nothing
};

struct Network {
  int32_t nInput;         // firstState - firstInput
  int32_t nUnit;
  int32_t firstInput;
  int32_t firstState;
  int32_t firstComputed;
  int32_t firstOutput;
  int32_t nInputSet;      // nInput again; SetInput uses this one
  int32_t unused;
  int32_t nOutput;        // nUnit - firstOutput; nCi with -context
  // Context-dependent modelling (only with -context).
  int32_t nCdPhone;       // entries of the context-dependent phone list
  int32_t nCdNet;         // context networks
  int32_t* firstCd;       // nCi: first context-dependent entry of each phone
  int32_t* ciNoContext;   // phones without a context network, in order
  float* cdProb;          // nCdPhone context-dependent posteriors
  Network* cdNet;         // nCdNet context networks
  int32_t* ciKind;        // nCi CiPhoneKind values
  int32_t* ciNet;         // nCi: index of the phone's context network, or -1
  // Linear input transform.
  int32_t useLin;
  int32_t nLinWeight;     // (nInput + 1) * nInput
  float** linWeight;      // nInput rows of nInput + 1 floats (bias first)
  float* linInput;        // nInput + 1 floats; element 0 is 1.0
  float* unit;            // nUnit activations
  int32_t nWeight;        // firstComputed * (nUnit - firstComputed)
  float* weight;          // nWeight floats
  unsigned char* code;    // LNA codes of one frame (nOutput, or nCdPhone)
  const char* fileName;   // weights file, for messages
};

// One input frame: its flag byte and nInput feature values.
struct Frame {
  int flag;
  float* value;
};

// Input state for ReadFrame.
struct DataStorage {
  float* table;            // 256-entry normal quantile table
  unsigned char* bytes;    // one byte-coded frame
  int frameBytes;          // 4 * ceil((n + 1) / 4)
  int padBytes;            // frameBytes - n - 1
  FILE* stream;
  const char* name;        // for messages ("-" is standard input)
};

// c[i*n + j] = sum over t < k of a[i*lda + t] * b[t*ldb + j], single
// precision, each sum in increasing t; two rows against two columns at a time.
void MM2x2P(float* c, const float* a, const float* b, int m, int n, int k, int lda, int ldb);

// Reads a weights file (checked as above). `withCode` makes the LNA code
// buffer of nOutput bytes.
Network* readNetwork(const char* fileName, bool withCode);
Network* InitNetwork(const RunOptions& options);
void initLIN(const RunOptions& options, Network* network);
void freeNetwork(Network* network);

DataStorage* InitDataStorage(const RunOptions& options, int n);
Frame* InitFrameStorage(int n);
// Reads the next frame; false at the end of the input (a trailing partial
// byte-coded frame is dropped).
bool ReadFrame(Frame* frame, int n, const RunOptions& options, DataStorage* data);

void SetInput(Network* network, const float* values);
void forward(Network* network);
void saveState(Network* network);

// The LNA stream code: floor(-24 ln(p + 1e-37)) limited to 0..255.
unsigned char lnaCode(float p);

// -context: reads the phone lists, matches them and reads the context
// networks; checks that they fit the main network.
void setUpContext(const RunOptions& options, Network* network);
void createContext(const RunOptions& options, Network* network);
void forwardCntxt(Network* network, int k);

// Computes and writes one frame's posteriors with the given flag, then
// flushes. Does not copy the state (the caller does, after this).
void outputPosteriors(Network* network, const RunOptions& options, FILE* stream, int flag);

#endif
