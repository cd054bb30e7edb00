// The PLP stage's options: the record that holds every default of the
// analysis, and the table that names them. featplp's command line (whose
// option texts are fixed), nettrain, the Python module, the corpus tools and
// the benchmarks take the defaults from this record; nothing else types
// them. Header only, so that a program that only needs the stage's rate or
// frame step does not link the analysis.
#ifndef FEATPLP_PLP_CONFIG_H
#define FEATPLP_PLP_CONFIG_H

#include <cstddef>

#include "slib/core/options.h"
#include "slib/dsp/lpc.h"

struct PlpConfig {
  int frame = 256;           // frame step n in samples
  int window = 512;          // window length W in samples, a power of two
  float samFreq = 16000.0f;  // sampling frequency fs in Hz
  float hiPassFreq = 4.0f;   // 3 dB corner of the DC-removal filter, Hz
  float maxFreq = 8000.0f;   // highest frequency analysed, Hz
  float freqWarp = 1.0f;     // scales the slope of the warp at 0 Hz
  int nplp = 13;             // values per frame, log energy included
};

// The frequency warps (freqWarp) that speaker normalisation tries by
// default: a speaker's formants lie within about 12% of the voices a model
// has heard.
inline const float kPlpWarpGrid[] = {0.88f, 0.92f, 0.96f, 1.00f, 1.04f, 1.08f, 1.12f};

// Seconds between frames: frame / samFreq (0.016 with the defaults).
constexpr double plpFrameShift(const PlpConfig& cfg) {
  return static_cast<double>(cfg.frame) / static_cast<double>(cfg.samFreq);
}

// The stage's options. The ranges are those each value must lie in alone;
// plpCheckConfig adds the checks that tie them together (an even step, a
// window a power of two and no shorter than the step, the band below half
// the sampling frequency).
inline const Soption kPlpOptions[] = {
    {"frame", SOPTION_INT, offsetof(PlpConfig, frame), 1, 65536, "length of frame in samples"},
    {"window", SOPTION_INT, offsetof(PlpConfig, window), 1, 65536, "length of window in samples"},
    {"samFreq", SOPTION_FLOAT, offsetof(PlpConfig, samFreq), 300, 6.4e11,
     "sampling frequency in Hz"},
    {"hiPassFreq", SOPTION_FLOAT, offsetof(PlpConfig, hiPassFreq), 0, 3.2e11,
     "3dB point in Hz for DC removal high pass filter"},
    {"maxFreq", SOPTION_FLOAT, offsetof(PlpConfig, maxFreq), 1e-30, 3.2e11,
     "Maximum frequency analysed"},
    {"freqWarp", SOPTION_FLOAT, offsetof(PlpConfig, freqWarp), 0, 3.4e38,
     "warp the non-linear frequency scale"},
    {"nplp", SOPTION_INT, offsetof(PlpConfig, nplp), 1, SLPC_MAX_ORDER + 1,
     "number of PLP coefficients (inc. log energy)"},
};
constexpr int kPlpOptionCount = sizeof kPlpOptions / sizeof kPlpOptions[0];

#endif
