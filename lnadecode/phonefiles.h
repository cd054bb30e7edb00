// Readers of the phone-model files shared by the decoder, the scorer and the
// trainer: the phone set (its names in channel order) and the per-frame
// label files of the corpus.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

// The names of a phone set file ("PHI" format; ".gz" names decompressed),
// channel i first. A file that cannot be read is a system error naming it;
// a file that is not a phone set a panic naming it, with `hint` (what the
// user may have mixed up) after it; an empty set a panic.
std::vector<std::string> readPhoneSet(const char* phiFile, const char* hint = nullptr);

// The index of `name` in `phones`, or -1.
int phoneIndex(const std::vector<std::string>& phones, const std::string& name);

// Calls onLine(fields, line, lineNo) for every data line of a text file (the
// rule of slib/lna/modelfiles.h: blank lines and '#' lines are skipped),
// fields reading the line (".gz" names decompressed). A file that cannot be
// opened is a system error "cannot read <what> <name>"; a folder is refused.
void forEachDataLine(const std::string& name, const char* what,
                     const std::function<void(std::istringstream& fields, const std::string& line,
                                              int lineNo)>& onLine);

// A label file (SfreadFrameLabels of slib/lna/modelfiles.h): one phone index
// per frame. A file that cannot be opened, a line that does not parse, a gap
// or overlap, an unknown phone or a segment ending beyond frame 2^24 ends the
// process with a message naming the file (and line).
std::vector<int> readFrameLabels(const std::string& labFile,
                                 const std::vector<std::string>& phones);
