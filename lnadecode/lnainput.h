// lnadecode's input besides the phone set (phonefiles.h) and the LNA frames
// (slib/lna/lna.h): the phone priors, in lnadecodecore so that they can be
// tested and fuzzed apart from the program. Every failure ends the process
// with a message naming the file.
#ifndef LNADECODE_LNAINPUT_H
#define LNADECODE_LNAINPUT_H

#include <string>
#include <vector>

// Natural logs of the priors of a "phone prior" priors file ('#' lines are
// comments, empty lines are skipped; ".gz" names decompressed): one line per phone of `phones`, in
// that order, 0 < prior <= 1. Memory: one float per line accepted.
std::vector<float> readLogPriors(const char* name, const std::vector<std::string>& phones);

#endif
