// lnadecode's inputs besides the phone set (phonefiles.h): the phone priors
// and the stream of LNA frames, in lnadecodecore so that they can be tested
// and fuzzed apart from the program. Every failure ends the process with a
// message naming the file.
#ifndef LNADECODE_LNAINPUT_H
#define LNADECODE_LNAINPUT_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Natural logs of the priors of a "phone prior" priors file ('#' lines are
// comments, empty lines are skipped): one line per phone of `phones`, in
// that order, 0 < prior <= 1. Memory: one float per line accepted.
std::vector<float> readLogPriors(const char* name, const std::vector<std::string>& phones);

// Reads LNA frames (a flag byte, one code per phone) of nPhones phones from
// `lna` to its end and calls onUtterance(logPost, frames) with the natural
// log posteriors of each utterance (frames x nPhones, row by row): at a frame
// whose flag has bit 7 set, and for the frames after the last such frame.
// Utterances without frames are not passed on. `source` names the input in
// messages and `phiName` the phone set. Unless `noCheck`, a frame whose
// probabilities do not sum to 1 within 0.5 ends the process, as do a frame
// cut short and a read error; the utterance read up to there is passed on
// first, so that what was recognised is not lost. Memory: 4 nPhones bytes
// per frame of the longest utterance, about 4 times its size in the input.
void readLnaUtterances(FILE* lna, const std::string& source, const char* phiName, int nPhones,
                       bool noCheck,
                       const std::function<void(const float* logPost, int frames)>& onUtterance);

#endif
