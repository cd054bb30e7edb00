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

// Calls onLine(fields, line, lineNo) for every line of a text file that is
// not empty and does not start with '#', fields reading the line (".gz"
// names decompressed). A file that cannot be opened is a system error
// "cannot read <what> <name>"; a folder is refused.
void forEachDataLine(const std::string& name, const char* what,
                     const std::function<void(std::istringstream& fields, const std::string& line,
                                              int lineNo)>& onLine);

// A label file: lines "start end phone" (frames start..end-1 hold phone),
// each segment starting where the one before ended, the first at frame 0;
// empty lines and lines starting with '#' are skipped. Returns one phone
// index per frame. A line that does not parse, a gap or overlap, an unknown
// phone or a segment ending beyond frame 2^24 (the largest file accepted:
// 2^24 frames, 46 hours at 10 ms) ends the process with a message naming
// the file and line.
std::vector<int> readFrameLabels(const std::string& labFile,
                                 const std::vector<std::string>& phones);
