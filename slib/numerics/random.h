// Random numbers: a seedable integer generator, uniform floats, normal
// deviates and draws from a discrete distribution.
//
// The integer generator is the additive-feedback generator of the 4.3BSD
// random(3) family, carried here under its own names (UCB...) so that every
// program gets the same sequence on every platform. Its state is an array
// of 32-bit words, `degree` long, preceded by one word that records
// rear * 5 + type while the array is not in use:
//
//   type  state bytes given to UCBinitstate  degree  separation
//    0         8 ..  31                         0        0     (linear congruential)
//    1        32 ..  63                         7        3
//    2        64 .. 127                        15        1
//    3       128 .. 255                        31        3
//    4       256 and more                      63        1
//
// At start-up the generator is type 3 on a built-in table that is exactly
// the state UCBsrandom(1) leaves behind, so the untouched generator and one
// seeded with 1 give the same sequence.
//
// The generator and the saved normal deviate are process-wide and not
// protected; the programs are single-threaded. Nothing here allocates.
// A caller's state array passed to UCBinitstate must outlive its use.
//
// Messages:
//   "random: not enough state (%d bytes); ignored.\n"   (UCBinitstate, n < 8;
//   "random: state info corrupted; not changed.\n"      UCBsetstate, bad word)
// go to standard error; the generator keeps its old state.
//   "SrandIndex: bad probability distribution\n" ends the process (Spanic).
#ifndef SLIB_NUMERICS_RANDOM_H
#define SLIB_NUMERICS_RANDOM_H

#include <stdint.h>

#include "slib/core/core.h"

// Seeds the current state: word 0 = seed; for types 1-4 the other words
// follow by w[i] = 1103515245 * w[i-1] + 12345 and 10 * degree values are
// drawn and discarded.
void UCBsrandom(unsigned int seed);
// Switches to the caller's state array of n bytes (type chosen by n, see the
// table) and seeds it. Returns the previous state array (its leading word),
// or null when n < 8 (message printed, nothing changed).
char *UCBinitstate(unsigned int seed, char *state, int n);
// Switches to a state array set up before by UCBinitstate and saved by a
// later switch. Returns the previous state array, or null (message printed,
// nothing changed) when the array's leading word holds no valid type and
// position.
char *UCBsetstate(char *state);
// Next value, 0 to 2147483647.
int32_t UCBrandom(void);

// UCBsrandom(seed). The saved normal deviate of SrandGauss is kept.
void SrandInit(unsigned int seed);
// UCBrandom().
int32_t SrandInt(void);
// UCBrandom() converted to float times 2^-31, in single precision: uniform
// in [0, 1]; the 64 largest integers round to exactly 1.0.
float SrandFloat(void);
// Standard normal deviate by the polar method; values come in pairs, the
// second of a pair saved for the next call. A pair with s = u1^2 + u2^2 of
// 0 (both uniforms exactly 0.5) is rejected like one with s > 1.
float SrandGauss(void);
// Index i drawn with probability p[i] (n floats): the first index at which
// the running single-precision sum of p exceeds a value drawn as by
// SrandFloat (a draw of exactly 1.0 is taken as the largest float below 1,
// so a distribution summing to 1 never fails). Ends the process with
// "SrandIndex: bad probability distribution\n" if the whole sum does not
// exceed the draw (the sum is below 1, or n <= 0).
int SrandIndex(const float *p, int n);

#endif
