// Waveform input and output: the framed sample reader with DC removal, and
// RIFF WAVE headers.
//
// Framed reader
//   SfreadSamplesInit opens a reader on a stream of 16-bit mono samples and
//   SfreadSamples delivers overlapping windows of `window` floats, advancing
//   by `frame` samples per call. Samples pass a first-order high-pass filter
//       H(z) = sqrt(a) (1 - z^-1) / (1 - a z^-1),  a = exp(-2 pi fc / fs)
//   whose state starts at the mean of the opening h = (window - frame) / 2
//   samples. The first window holds m = (window - frame) - h zeros, the h
//   opening samples minus their mean (unfiltered), then `frame` filtered
//   samples; a short read is padded with zeros. A window is valid while the
//   returned count is >= 0; the first negative count ends the utterance.
//   With W = 2n, L samples give floor(L / n) windows.
//
//   With SFTYPE_ONLINE in fileInfo the sample value -32768 ends an utterance
//   (it is consumed, not delivered); free the reader and make a new one on
//   the same stream for the next utterance; SfreadSamplesInit returns null
//   when there is none.
//
//   The state is owned by the caller and released with SfreadSamplesFree;
//   the stream is not owned and stays open. Arithmetic is single precision
//   (coefficients computed in double and stored as float).
//
// For SFTYPE_WAVE the reader reads the header and then exactly the data
// chunk's samples (SfopenWavData).
//
// Failures end the process through Spanic: an invalid or unsupported file
// type, a missing sampling frequency for headerless files, a WAVE file that
// is not 16-bit PCM mono, a malformed or truncated WAVE header, a
// high-pass cut-off that is negative (unstable filter) or so high that the
// pole underflows to 0, and frame or window sizes outside
// window >= frame >= 1. End of file and read errors of
// the sample stream are not failures: they end the utterance.
#ifndef SLIB_DSP_WAVE_H
#define SLIB_DSP_WAVE_H
#include <cstdint>
#include <cstdio>

#include "slib/core/core.h"

// File-type codes: the low eight bits of fileInfo.
#define SFTYPE_AUTO 0         // not supported
#define SFTYPE_RAW 1          // headerless, host byte order
#define SFTYPE_RAW_SWAPPED 2  // headerless, opposite of host byte order
#define SFTYPE_RAW_HL 3       // headerless, high byte first
#define SFTYPE_RAW_LH 4       // headerless, low byte first
#define SFTYPE_SPHERE 5       // not supported
#define SFTYPE_WAVE 6         // RIFF WAVE, 16-bit PCM mono
// Flag bit: honour the end-of-utterance mark -32768.
#define SFTYPE_ONLINE 0x100

// RIFF WAVE header fields, as stored (little-endian in the file).
struct SwavHeader {
  uint32_t riffLength;
  uint16_t formatTag;  // 1 = PCM
  uint16_t channels;
  uint32_t sampleRate;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint32_t dataLength;
};

struct SfreadSamplesState {
  FILE* fp;            // input; null once a short read has ended the utterance
  SwavHeader* header;  // copy of the WAVE header, or null
  int fileInfo;        // file-type code as passed, flag bits included
  int swap;            // 1: exchange the two bytes of each sample
  float samFreq;       // sampling frequency in Hz
  float pole;          // filter coefficient a
  float gain;          // filter coefficient g = 1 / sqrt(a)
  float coeff;         // filter coefficient c = (1 - a) g
  float dcState;       // filter state
  int window;          // window length W in samples
  int frame;           // frame step n in samples
  int16_t* shortBuf;   // n raw samples of the current step
  float* carry;        // last W - n values of the previous window; null if W <= n
  int count;           // running position returned by SfreadSamples
  FILE* data;          // SFTYPE_WAVE: the data chunk's stream over the input, else null
};

// New reader on fp. samFreq > 0 is required for headerless types; for WAVE
// a positive samFreq overrides the header's rate. Requires window >= frame
// >= 1. Returns null when the stream holds no further sample: the opening
// read (made when window > frame) finds none, or, without overlap, the
// stream is already at its end (one byte is looked at and pushed back).
// So a caller that makes reader after reader on one online stream always
// comes to an end.
SfreadSamplesState* SfreadSamplesInit(FILE* fp, int fileInfo, float samFreq, float hiPassFreq,
                                      int frame, int window);
// Fills out[0 .. window-1] with the next window; returns the running count
// (use the window while it is >= 0).
int SfreadSamples(SfreadSamplesState* state, float* out);
// Frees the state and its buffers; does not close the stream.
void SfreadSamplesFree(SfreadSamplesState* state);

// Reads a RIFF WAVE header (format chunk of 16 bytes or more, other chunks
// before "data" skipped, each with the pad byte that follows an odd-sized
// chunk) and leaves the stream at the first sample.
SwavHeader SfreadWavHeader(FILE* fp);
// Writes the 44-byte header with a format chunk of 16; lengths as given.
void SfwriteWavHeader(FILE* fp, SwavHeader header);

// WAVE files that people have, taken by the programs that read sample files:
// 1 when the next four bytes of fp are "RIFF". The bytes are pushed back
// (ungetc), so the stream may be a pipe; nothing is consumed.
int SfpeekWave(FILE* fp);
// Reads a RIFF WAVE header as SfreadWavHeader does, but of any format, so
// that a caller can say what a file holds before refusing it: formatTag is
// the stored tag (1 PCM, 3 float, others compressed), or for
// WAVE_FORMAT_EXTENSIBLE (0xFFFE) the tag of its sub-format, and
// bitsPerSample the container's size. Malformed headers end the process
// with SfreadWavHeader's messages.
SwavHeader SfreadWavHeaderAnyFormat(FILE* fp);
// Ends the process unless the header describes 16-bit PCM mono at samFreq
// Hz (any rate when samFreq <= 0), with one line that names the file, what
// it holds, and the sox command that converts it, e.g.
//   "x.wav: WAVE file of 2 channels, 24-bit PCM at 44100 Hz; 16-bit PCM mono
//    at 16000 Hz is needed: sox -R x.wav -b 16 -e signed-integer -c 1 -r 16000 x-16k.wav"
void ScheckWavPcm16Mono(const SwavHeader* header, const char* name, float samFreq);

// The samples of a WAVE file's data chunk as a stream of their own: `fp` is
// positioned at the first sample (SfreadWavHeader has just returned
// `header`); the new read-only stream yields exactly header->dataLength
// bytes, so that chunks after the data chunk (metadata, the pad byte) are
// never taken for samples. A data length of 0 (what a recorder that was
// stopped leaves behind) is read to the end of the file with a warning on
// standard error; so is a length that the file ends before (the warning
// then comes at that end). `name` names the file in the warnings (null:
// "standard input"). Closing the new stream with fclose leaves fp open.
FILE* SfopenWavData(FILE* fp, const SwavHeader* header, const char* name);

// What the programs that take WAVE files call once SfpeekWave has said
// "RIFF": reads the header (SfreadWavHeaderAnyFormat, with a header that the
// file ends inside named by `name`), refuses anything but 16-bit PCM mono at
// samFreq (ScheckWavPcm16Mono) and returns SfopenWavData's stream over the
// samples. `name` "-" or null stands for standard input. The header read is
// stored in *header unless that is null.
FILE* SfopenWavSamples(FILE* fp, const char* name, float samFreq, SwavHeader* header = nullptr);

// The command line that makes of the file `name` ("-": standard input,
// written as in.wav) a 16-bit PCM mono WAVE file at `rate` Hz beside it,
// e.g. "sox -R x.flac -b 16 -e signed-integer -c 1 -r 16000 x-16k.wav",
// written to out[0 .. size-1] (cut short when longer).
void SsoxCommand(char* out, size_t size, const char* name, double rate);

// Warns on standard error, and changes nothing else, when the next bytes of
// a headerless sample file `name` (fp positioned at its first sample) look
// like something other than 16-bit samples in the order they are read in
// (`lowByteFirst` 1: LH, 0: HL):
//   - its first kilobyte is printable text (no control byte but tab, line
//     feed, form feed and carriage return): a text file given as samples;
//   - read in the other byte order the samples have far less high-frequency
//     energy, relative to their energy, than read in the order used. The
//     measure is the roughness: the sum of squared differences of neighbours
//     over the sum of squared deviations from the mean, which is about 2 for
//     noise (and for samples read with their bytes the wrong way round) and
//     far below that for speech. It is taken over blocks of 1024 samples;
//     a block votes for the reading whose roughness is under a third of the
//     other's, and abstains otherwise (silence, noise, a level at which both
//     readings are alike). The warning needs votes for the other order from
//     half the blocks looked at (at least 2, and 8 are enough) and four times
//     as many as for the order used, so that a short loud hiss over a quiet
//     hum in the right order, whose roughness over the whole stretch looks
//     swapped, does not set it off. `hint` ends that warning (what to give
//     on the command line).
// Up to a second (16000 samples) of a regular file is looked at, and what
// the stream's buffer holds after one read of another stream (a pipe).
// Fewer than 2048 samples, silence, and samples whose low bytes are all the
// same (8-bit sound widened to 16 bits) give no byte-order warning.
void SwarnSampleFile(FILE* fp, const char* name, int lowByteFirst, const char* hint);

// Copies up to n of the bytes that fp delivers next into `to` without
// consuming them; returns how many. A seekable stream is read and put back
// where it was; of another only what its buffer holds after one read is
// seen (glibc's stdio; elsewhere nothing).
size_t SfpeekBytes(FILE* fp, unsigned char* to, size_t n);

// Reads a whole seekable headerless file of host-order 16-bit samples after
// headerBytes bytes; returns nSamples + window floats: the samples at offset
// window/2, reflected about the first and the last sample at both ends.
// Stores the sample count in *nSamples and closes fp with Sfclose.
float* SfreadWave(FILE* fp, int headerBytes, int window, int* nSamples);

// Ends the process unless samFreq > 0 (the headerless-file check).
void checkFreq(float samFreq);

#endif
