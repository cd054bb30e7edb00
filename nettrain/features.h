// The features of a corpus recording exactly as netrun sees them, computed in
// this process by the cores that featplp and featnorm run, on arrays in
// memory: the PLP analysis with the PLP record's defaults (plpSamples) on a
// headerless file of 16-bit samples, high byte first (the corpus's
// raw/ID.raw; no WAVE header is looked for), then the normalisation
// record's per-utterance normalisation and byte code (normaliseInMemory).
// The network's input count must be the front end's channel count (the PLP
// record's nplp); another ends the process.
#ifndef NETTRAIN_FEATURES_H
#define NETTRAIN_FEATURES_H

#include <string>
#include <vector>

#include "slib/lna/modelfolder.h"

// The byte-coded frames (SbyteFrameBytes(nInput) bytes each) of the
// recording `rawName`, the bytes `featplp rawName | featnorm -ninp nInput`
// writes. A file that cannot be read ends the process naming it.
std::vector<unsigned char> codedFeatures(const std::string& rawName, int nInput);

// codedFeatures of every file, computed by `jobs` threads side by side, each
// with its own analysis (no table is shared, so nothing is made first);
// result k belongs to file k whatever the number of threads.
std::vector<std::vector<unsigned char>> codedFeaturesOfAll(const std::vector<std::string>& rawNames,
                                                           int nInput, int jobs);

// The front end codedFeatures runs, as the settings a model folder stores
// (network.txt); the delay is left 0 for the trainer to set.
SnetRun frontEndSettings(int nInput);

#endif
