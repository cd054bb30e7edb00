// The normalisation stage's options: the record that holds its defaults and
// the table that names them. featnorm's command line (whose option texts are
// fixed), nettrain and the Python module take the defaults from here. By
// default a frame has the PLP stage's channels.
#ifndef FEATNORM_NORM_CONFIG_H
#define FEATNORM_NORM_CONFIG_H

#include <cstddef>

#include "featplp/plp_config.h"
#include "slib/core/options.h"

struct NormConfig {
  int ninp = PlpConfig().nplp;  // channels per frame
  float decay = 0.001f;         // weight of a new frame in the running statistics
  int nobuffer = 0;             // 1: running statistics after the first block
};

// Largest number of channels: a block's first rows (kNormInitialRows of ninp
// floats) and a frame's byte count stay far inside an int.
constexpr int kMaxChannels = 1 << 16;

inline const Soption kNormOptions[] = {
    {"ninp", SOPTION_INT, offsetof(NormConfig, ninp), 1, kMaxChannels,
     "number of input channels to normalise"},
    {"decay", SOPTION_FLOAT, offsetof(NormConfig, decay), 0, 1,
     "decay constant for unbuffered operation"},
    {"nobuffer", SOPTION_INT, offsetof(NormConfig, nobuffer), 0, 1,
     "do real time normalisation without buffering"},
};
constexpr int kNormOptionCount = sizeof kNormOptions / sizeof kNormOptions[0];

#endif
