// Audio input: the one way a program opens a sample file.
//
// SaudioOpen looks at the first bytes of an open stream and returns a stream
// of 16-bit mono samples at the rate asked for, with their byte order:
//
//   - A WAVE file of 16-bit PCM mono at the rate asked for (any rate when
//     none is asked for) is read by the library's own WAVE reader
//     (SfopenWavSamples): exactly the samples of its data chunk, streamed,
//     low byte first.
//   - Any other file that libsndfile reads is decoded whole into memory:
//     WAVE of other sizes, float, a-law, mu-law and ADPCM, more than one
//     channel, or another rate; FLAC, Ogg Vorbis and Opus, MP3, AIFF, AU and
//     the other containers libsndfile knows. Such a file is known by its
//     first bytes ("RIFF", "fLaC", "OggS", "ID3", two MPEG audio layer III
//     frame headers in a row, "FORM", ".snd", "caff", Wave64's GUID) or, for compressed formats
//     whose first bytes can pass for samples, by its name (.mp3, .flac, .ogg, .oga, .opus).
//     Channels are averaged, samples are scaled to 16 bits (rounded to the
//     nearest, clipped at full scale) and brought to the rate asked for with
//     libsoxr (high quality). Whatever changes the samples (a size other
//     than 16 bits, float, more channels, another rate) is said in one note
//     on standard error, e.g.
//       "featplp: x.flac: FLAC of 2 channels, 24-bit PCM at 44100 Hz: read
//        as 16-bit mono at 16000 Hz"
//     Plain decoding (FLAC of 16-bit mono at the rate) gives no note.
//     Conversions that are exact stay exact: 16-bit FLAC, 8-bit PCM (widened
//     by 256), 24-bit, 32-bit and float samples of 16-bit sound, and
//     channels that are all equal give their samples as they are. A file
//     that ends before the frames it announces is read to its end with a
//     warning. MP3 keeps its encoder's delay (some 1100 samples of silence
//     ahead of the sound): libsndfile does not remove it.
//   - Anything else is headerless samples in the byte order the caller says,
//     after `headerBytes` bytes (skipped here), and passes SwarnSampleFile's
//     look at it (text, the other byte order). A rate is required.
//
// Refused, with one line that names the file and says what it is:
//   - a WAVE file that neither reader can read (a compression libsndfile
//     does not know): ScheckWavPcm16Mono's line with the sox command that
//     converts it; so also a WAVE file whose format chunk SaudioOpen could
//     not see before reading (a pipe whose first read brings fewer than 36
//     bytes, 46 for an extensible format chunk) and that is not 16-bit PCM
//     mono at the rate;
//   - a file known as compressed audio that libsndfile cannot decode
//     (damaged, or a format it lacks) or that announces frames and yields
//     none, with the sox command that converts it; one whose rate is outside
//     1000 to 768000 Hz (a damaged header);
//   - compressed or container audio where only headerless samples can be
//     read: with headerBytes > 0, or for an utterance sample stream
//     (`online`). A WAVE file there is read as headerless samples, as it
//     always was (the header given as bytes to skip).
//   - headerless samples with no rate (samFreq <= 0).
// Failures end the process through Spanic/Sperror (read errors included).
//
// The input stream stays open and is not closed here (a ".gz" input's gzip
// is waited for by Sfclose); SaudioClose releases what SaudioOpen made.
#ifndef SLIB_DSP_AUDIO_H
#define SLIB_DSP_AUDIO_H
#include <cstdint>
#include <cstdio>

// How the caller reads sample files.
struct SaudioOptions {
  float samFreq = 0.0f;   // rate wanted in Hz; <= 0: the file's own (headerless files need > 0)
  int lowByteFirst = 0;   // headerless samples: 1 low byte first, 0 high byte first
  int headerBytes = 0;    // > 0: headerless samples after that many bytes
  int online = 0;         // an utterance sample stream: headerless samples only
  const char* hint = "";  // ends SwarnSampleFile's byte-order warning
};

// Where the samples came from.
#define SAUDIO_RAW 0      // headerless samples: the input stream itself
#define SAUDIO_WAVE 1     // the library's WAVE reader over the input stream
#define SAUDIO_DECODED 2  // decoded (and converted) into memory

struct Saudio {
  FILE* samples;     // 16-bit mono samples at `rate`
  int lowByteFirst;  // byte order of `samples`: 1 low byte first, 0 high byte first
  int fileInfo;      // the same as a file type: SFTYPE_RAW_LH or SFTYPE_RAW_HL
  float rate;        // the samples' rate in Hz
  int kind;          // SAUDIO_RAW, SAUDIO_WAVE or SAUDIO_DECODED
  FILE* made;        // the stream made here (closed by SaudioClose), or null
  int16_t* decoded;  // SAUDIO_DECODED: the samples in host order, else null
  long nDecoded;     // their number
  long readAt;       // bytes of `decoded` already read through `samples`
};

// Opens the samples of `fp` (the file `name`; "-" or null: standard input).
// The returned record is released with SaudioClose.
Saudio* SaudioOpen(FILE* fp, const char* name, const SaudioOptions* options);

// Reads every sample that is left: nSamples + 1 values (the one after the
// last is 0, so that an empty file still gets a block) in host order, freed
// with Sfree. A last odd byte of headerless samples is no sample.
int16_t* SaudioReadAll(Saudio* audio, long* nSamples);

// Closes the streams SaudioOpen made and frees the record; the input
// stream stays open.
void SaudioClose(Saudio* audio);

// The compressed or container format that the first `n` bytes of a file
// named `name` (may be null) show, as a word for messages ("FLAC",
// "Ogg", "MP3", "WAVE", "AIFF", ...), or null for headerless samples.
const char* SaudioContainer(const unsigned char* head, size_t n, const char* name);

#endif
