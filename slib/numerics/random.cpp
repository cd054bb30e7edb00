// Random numbers; see random.h for the contracts.
//
// The integer generator is the 4.3BSD additive-feedback generator: a ring
// of `degree` 32-bit words with a front and a rear position `separation`
// apart; each draw adds the rear word into the front word and returns it
// shifted right by one. Type 0 is the plain linear congruential generator.
//
// State arrays may come from the caller as plain bytes with no alignment
// promise, so words are read and written through memcpy. Word -1 (the
// leading word) records rear * 5 + type while an array is not in use.
#include "slib/numerics/random.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

const int kTypes = 5;
const int kDegree[kTypes] = {0, 7, 15, 31, 63};
const int kSeparation[kTypes] = {0, 3, 1, 3, 1};
// Smallest state size in bytes for each type.
const int kBreak[kTypes] = {8, 32, 64, 128, 256};

// The start-up state: type 3 as left by seeding with 1 (310 draws move
// front and rear once around the ring, so rear is back at word 0 and the
// leading word is 0 * 5 + 3).
uint32_t defaultTable[1 + 31] = {
    3,          0x9a319039, 0x32d9c024, 0x9b663182, 0x5da1f342, 0xde3b81e0, 0xdf0a6fb5, 0xf103bc02,
    0x48f340fb, 0x7449e56b, 0xbeb1dbb0, 0xab5c5918, 0x946554fd, 0x8c2e680f, 0xeb3d799f, 0xb11ee0b7,
    0x2d436b86, 0xda672e2a, 0x1588ca88, 0xe369735d, 0x904f35f7, 0xd7158fd6, 0x6fa6f051, 0x616e6b96,
    0xac94efdc, 0x36413f93, 0xc622c298, 0xf5a42ab8, 0x8a88d77b, 0xf5ad9d0e, 0x8999220b, 0x27fb47b9,
};

struct Generator {
  // The leading word of the array in use. A void pointer so that the
  // initial value below is a constant expression: the generator must work
  // even when used from another file's static initialisation.
  void *base;
  int type;
  int degree;
  int separation;
  int front;  // word positions, 0 .. degree-1
  int rear;
};

Generator gen = {defaultTable, 3, 31, 3, 3, 0};

// The normal-deviate pair: the second value waits here for the next call.
bool gaussSaved = false;
float gaussValue = 0.0f;

inline uint32_t loadWord(const void *base, int i) {
  uint32_t w;
  memcpy(&w, static_cast<const unsigned char *>(base) + 4 * (i + 1), sizeof w);
  return w;
}

inline void storeWord(void *base, int i, uint32_t w) {
  memcpy(static_cast<unsigned char *>(base) + 4 * (i + 1), &w, sizeof w);
}

// Records type and rear position in the leading word of the array in use.
void saveInfo() {
  uint32_t info = gen.type == 0 ? 0u : (uint32_t)(kTypes * gen.rear + gen.type);
  storeWord(gen.base, -1, info);
}

void selectType(int type) {
  gen.type = type;
  gen.degree = kDegree[type];
  gen.separation = kSeparation[type];
}

// Library warning on standard error (not fatal), with the command name.
void warn(const char *message, int value) {
  if (ScommandName != NULL) fprintf(stderr, "%s: ", ScommandName);
  fprintf(stderr, message, value);
}

}  // namespace

void UCBsrandom(unsigned int seed) {
  storeWord(gen.base, 0, seed);
  if (gen.type == 0) return;
  uint32_t w = seed;
  for (int i = 1; i < gen.degree; i++) {
    w = 1103515245u * w + 12345u;
    storeWord(gen.base, i, w);
  }
  gen.front = gen.separation;
  gen.rear = 0;
  for (int i = 0; i < 10 * gen.degree; i++) UCBrandom();
}

char *UCBinitstate(unsigned int seed, char *state, int n) {
  if (n < kBreak[0]) {
    warn("random: not enough state (%d bytes); ignored.\n", n);
    return NULL;
  }
  char *previous = static_cast<char *>(gen.base);
  saveInfo();
  int type = kTypes - 1;
  while (n < kBreak[type]) type--;
  selectType(type);
  gen.base = state;
  UCBsrandom(seed);
  saveInfo();
  return previous;
}

char *UCBsetstate(char *state) {
  // The word is read as a signed 32-bit value, so a negative one gives a
  // negative type. A rear position outside the ring would index past the
  // array: that counts as corrupted too.
  int32_t info = (int32_t)loadWord(state, -1);
  int32_t type = info % kTypes;
  int32_t rear = info / kTypes;
  if (type < 0 || type >= kTypes || (type != 0 && rear >= kDegree[type])) {
    warn("random: state info corrupted; not changed.\n", 0);
    return NULL;
  }
  char *previous = static_cast<char *>(gen.base);
  saveInfo();
  selectType(type);
  gen.base = state;
  if (type != 0) {
    gen.rear = rear;
    gen.front = (rear + gen.separation) % gen.degree;
  }
  return previous;
}

int32_t UCBrandom(void) {
  if (gen.type == 0) {
    uint32_t w = (loadWord(gen.base, 0) * 1103515245u + 12345u) & 0x7fffffffu;
    storeWord(gen.base, 0, w);
    return (int32_t)w;
  }
  uint32_t w = loadWord(gen.base, gen.front) + loadWord(gen.base, gen.rear);
  storeWord(gen.base, gen.front, w);
  if (++gen.front >= gen.degree) {
    gen.front = 0;
    ++gen.rear;
  } else if (++gen.rear >= gen.degree) {
    gen.rear = 0;
  }
  return (int32_t)((w >> 1) & 0x7fffffffu);
}

void SrandInit(unsigned int seed) { UCBsrandom(seed); }

int32_t SrandInt(void) { return UCBrandom(); }

float SrandFloat(void) { return (float)UCBrandom() * 4.656612873077393e-10f; }

float SrandGauss(void) {
  if (gaussSaved) {
    gaussSaved = false;
    return gaussValue;
  }
  float u1, u2, s;
  do {
    u1 = (float)(2.0 * SrandFloat() - 1.0);
    u2 = (float)(2.0 * SrandFloat() - 1.0);
    s = u1 * u1 + u2 * u2;
    // s == 0 (both uniforms exactly 0.5) would make the factor infinite.
  } while (s > 1.0f || s == 0.0f);
  float fac = (float)sqrt(-2.0 * log((double)s) / (double)s);
  gaussValue = u2 * fac;
  gaussSaved = true;
  return u1 * fac;
}

int SrandIndex(const float *p, int n) {
  // The 64 largest integers give a draw of exactly 1.0, which no
  // distribution summing to 1 could exceed; take it as the largest float
  // below 1 instead.
  float r = SrandFloat();
  if (r >= 1.0f) r = 0x1.fffffep-1f;
  float sum = 0.0f;
  for (int i = 0; i < n; i++) {
    sum += p[i];
    if (sum > r) return i;
  }
  Spanic("SrandIndex: bad probability distribution\n");
}
