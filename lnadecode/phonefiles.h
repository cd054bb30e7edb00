// The phone-model files as the decoder, the scorer, the trainer's tools and
// the Python module use them: phone names and log priors in vectors. The
// files are read by the library (slib/lna/phone.h, slib/lna/modelfiles.h);
// these only change the library's arrays into vectors.
#pragma once

#include <string>
#include <vector>

#include "slib/lna/phone.h"

// The names of a phone set file (SreadPhoneSet: ".gz" names decompressed),
// channel i first. A file that cannot be read is a system error naming it;
// a file that is not a phone set a panic naming it, with `hint` (what the
// user may have mixed up) after it; an empty set a panic.
std::vector<std::string> readPhoneSet(const char* phiFile, const char* hint = nullptr);

// Natural logs of the priors of a priors file (SreadPriors): one per phone of
// `phones`, in that order. Every failure ends the process naming the file.
std::vector<float> readLogPriors(const char* name, const std::vector<std::string>& phones);

// Phone-set records holding only the names, for the library's readers and
// writers of files that name phones.
std::vector<PhiRecord> phoneRecords(const std::vector<std::string>& phones);

// The index of `name` in `phones`, or -1.
int phoneIndex(const std::vector<std::string>& phones, const std::string& name);

// A label file (SfreadFrameLabels of slib/lna/modelfiles.h): one phone index
// per frame. A file that cannot be opened, a line that does not parse, a gap
// or overlap, an unknown phone or a segment ending beyond frame 2^24 ends the
// process with a message naming the file (and line).
std::vector<int> readFrameLabels(const std::string& labFile,
                                 const std::vector<std::string>& phones);
