// Reading the utterance that lnascope draws, apart from the window so that
// the reader can be tested and fuzzed without a display.
#ifndef LNASCOPE_LNAREAD_H
#define LNASCOPE_LNAREAD_H

// Reads the first utterance of the LNA file `name` (frames of a flag byte and
// nphone probability bytes; bit 7 of the flag ends the utterance) into
// frames[0], frames[1], ..., nphone bytes a row, and returns its number of
// frames. The file is read front to back without seeking, so a pipe or a
// ".gz" file (read through gzip by Sfopen) works as well as a plain file.
//
// A file too short for one frame holds no utterance: 0 frames. A file that
// ends before the end-of-utterance flag gives the frames read so far (with
// `verbose`, a warning names the file). A frame cut short ends the process,
// and so does an utterance that reaches maxFrames frames ("Error: sentence
// too long."): `frames` has maxFrames rows (at least 2), so the longest
// utterance shown is maxFrames - 1 frames, whatever the file's size. Nothing
// is allocated.
int readLnaUtterance(const char* name, int nphone, unsigned char** frames, int maxFrames,
                     int verbose);

// The probability an LNA byte stands for, the centre of its interval:
// exp(SlnaCodeToLog(code)) as a float.
float lnaCodeProbability(int code);

#endif
