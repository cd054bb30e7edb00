// Phone-probability (LNA) coding.
//
// An LNA stream carries, for every frame, one probability per phone as a
// byte on a negative natural-log scale with 24 steps per unit of log:
//
//   frame of a phone set of n phones = n + 1 bytes
//     byte 0      flag: bit 7 (0x80) marks the last frame of an utterance;
//                 bits 0..6 are frame flags passed through from the input
//     bytes 1..n  one code per phone, in the order of the network's outputs
//
// There is no header and no trailer; readers know n from their own
// configuration. Code c stands for -ln p in steps of 1/24, so code 0 is
// probability 1 (down to about 0.959) and code 255 covers everything below
// exp(-255/24), about 2.4e-5.
//
// Besides the byte code this member converts to and from two integer log
// scales: the integer log-probability round(24 ln p) (the same step, opposite
// sign, rounded to nearest) and the decoder's base-10 scale, 8192 steps per
// decade.
//
// Precision: every conversion is computed in double precision with the math
// library's log, log10, exp, pow and floor, then converted to the stated type.
// Integer results outside the 32-bit range (and non-finite inputs) give
// INT32_MIN, as the x86 conversion instruction does, instead of undefined
// behaviour.
//
// Ownership: the coding functions allocate nothing and never end the
// process; callers own every array. The frame reader at the end owns its
// buffers (freed by SlnaCloseReader) and ends the process only in SlnaFail
// and SlnaReadUtterance.
#ifndef SLIB_LNA_LNA_H
#define SLIB_LNA_LNA_H
#include "slib/core/core.h"

// Bit 7 of an LNA (and byte-coded feature) frame's flag: last frame of an
// utterance.
#define SLNA_END_OF_UTTERANCE 0x80

// Byte-coded feature frames (featnorm's output, netrun's input): a flag byte,
// one code byte per channel, zero bytes up to a multiple of four. The flag's
// bit 7 marks the last frame of an utterance, as in LNA frames; its other
// bits are passed through and are 0 in frames this system writes.
#define SBYTE_END_OF_UTTERANCE 0x80
// Bytes of one padded byte-coded frame of nchannels channels:
// 4 * ceil((nchannels + 1) / 4), 16 for 13 channels.
int SbyteFrameBytes(int nchannels);

// The one LNA encoder, used by netrun for its output stream and by every
// other writer of LNA bytes: codes[i] = floor(-24 ln(p[i] + 1e-30)), limited
// to 0..255 (NaN codes as 255). The small constant keeps ln finite for p = 0;
// 1e-30 and 1e-37 give the same byte for every float: both vanish next to
// any p >= 2^-16 (below half a unit in its last place as a double), and every
// smaller p codes as 255 either way. The lower limit matters for posteriors
// scaled to sum 1, which may come out a rounding step above 1.
void Slinear2lna(const float* p, unsigned char* codes, int n);

// Decodes n codes to the centres of their intervals, exp(-(c + 0.5)/24)
// stored as float, then scales them so that they sum to 1 (the sum is formed
// in single precision).
void Slna2linear(const unsigned char* codes, float* p, int n);

// round(24 ln p) as floor(24 ln p + 0.5); -16777216 (0xFF000000) for p == 0.
int SrnnintProb(float p);
// exp(i / 24).
float SrnniintProb(int i);

// The decoder's scale: floor(8192 log10 p + 0.5). p == 0 gives INT32_MIN.
int SmurelEncodeProb(float p);
// floor(8192 l + 0.5) for a base-10 log l.
int SmurelEncodeLog10Prob(float l);
// 10 to the power i / 8192.
float SmurelDecodeProb(int i);
// i / 8192, a base-10 log.
float SmurelDecodeLog10Prob(int i);

// ---------------------------------------------------------------- LNA frames
//
// Code c stands for the natural log probability -(c + 0.5) / 24, the centre
// of its interval.
float SlnaCodeToLog(int code);

// Reader of a stream of LNA frames, one frame or one utterance at a time.
// It reads front to back without seeking, so pipes, live streams and ".gz"
// files read through Sfopen work as well as plain files. With `checkSum`,
// a frame whose probabilities (decoded as SlnaCodeToLog) do not sum to
// between 0.5 and 1.5 is a fault: such a stream was written for another
// phone set. Faults (a frame cut short, a bad sum, a read error) are held in
// `error` and handed to the caller, so that what was read before them can be
// used first; SlnaFail ends the process with that message.
//
// The same reader takes byte-coded feature frames (SbyteOpenReader): frames
// of a flag byte, one code per channel and pad bytes up to the frame's size,
// which it skips. There `nphones` counts channels, and a frame cut short is
// reported as
//   "%s ends inside frame %ld: %zu of the frame's %d bytes (a flag byte, %d
//    feature codes and %d pad bytes) are there; %s\n"
// with frames counted from 1 and the reader's hint at the end.
// Memory: one frame, plus the longest utterance for SlnaReadUtterance.
typedef struct SlnaReader {
  FILE* stream;
  char* name;          // the input in messages
  char* phoneSetName;  // named in the hint of a bad sum; may be null
  char* cutHint;       // byte-coded frames: the end of a cut-short message
  int nphones;         // codes per frame: phones, or channels
  int frameBytes;      // bytes per frame: nphones + 1, more with padding
  int byteCoded;       // opened by SbyteOpenReader
  int checkSum;
  long frames;               // frames read so far
  unsigned char* frame;      // the last frame read: flag byte, nphones codes, padding
  unsigned char* utterance;  // SlnaReadUtterance's frames, nphones codes each
  long capacity;             // frames `utterance` holds
  char error[512];           // the fault met, "" when none
} SlnaReader;

// A reader of `stream` (which the caller keeps and closes). `name` names the
// input in messages ("-" and null read as "standard input"); nphones >= 1.
SlnaReader* SlnaOpenReader(FILE* stream, const char* name, int nphones, int checkSum,
                           const char* phoneSetName);
// A reader of byte-coded feature frames of nchannels codes (1 .. 65536) and
// frameBytes bytes each (nchannels + 1 .. nchannels + 4: SbyteFrameBytes, or
// nchannels + 1 for unpadded frames). `cutHint` ends the message of a frame
// cut short (what the user may have mixed up); null gives a general one.
SlnaReader* SbyteOpenReader(FILE* stream, const char* name, int nchannels, int frameBytes,
                            const char* cutHint);
void SlnaCloseReader(SlnaReader* reader);
// The next frame: 1 with *codes at its nphones codes and *last set when it
// ends an utterance; 0 at the end of the input; -1 on a fault (in `error`).
// *codes stays valid until the next call; the whole frame, flag byte first,
// is at reader->frame.
int SlnaReadFrame(SlnaReader* reader, const unsigned char** codes, int* last);
// The next utterance: its frames (the ones up to a frame with the end flag,
// or to the end of the input) with *codes at frames x nphones codes, valid
// until the next call; 0 at the end of the input. An utterance longer than
// maxFrames (> 0) ends the process. A fault ends the utterance: the frames
// before it are returned, and the following call ends the process with the
// fault's message.
long SlnaReadUtterance(SlnaReader* reader, const unsigned char** codes, long maxFrames);
// Ends the process with the reader's fault.
[[noreturn]] void SlnaFail(const SlnaReader* reader);

#endif
