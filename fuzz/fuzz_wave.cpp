// The WAVE header and the framed sample reader: every file type and byte
// order, with and without online marks, several frame and window sizes, and
// the online loop that opens a new reader per utterance; and the programs'
// WAVE path (the chunk walk, then the data chunk's own stream), which must
// deliver exactly the data chunk's bytes, or with a size of 0 everything to
// the end. First byte: file type (a sixth value: the programs' WAVE path)
// and online flag; second byte: frame/window pair and sampling rate; the
// rest is the sample stream.
#include "fuzz/fuzz.h"
#include "slib/dsp/wave.h"

namespace {

const int kTypes[] = {SFTYPE_RAW, SFTYPE_RAW_SWAPPED, SFTYPE_RAW_HL, SFTYPE_RAW_LH, SFTYPE_WAVE};
const int kSizes[][2] = {{256, 512}, {128, 128}, {160, 400}, {1, 1},
                         {80, 256},  {3, 4},     {1, 2},     {7, 64}};
const float kRates[] = {16000.0f, 8000.0f, 0.0f, 300.0f};

// What featplp and wavstream do with a file that starts with "RIFF".
void programWavePath(const uint8_t* data, size_t size, float rate) {
  fuzz::guarded([&] {
    fuzz::MemStream in(data, size);
    if (!SfpeekWave(in.stream())) return;
    const SwavHeader header = SfreadWavHeaderAnyFormat(in.stream());
    ScheckWavPcm16Mono(&header, "fuzz.wav", rate);
    const long start = ftell(in.stream());
    FILE* samples = SfopenWavData(in.stream(), &header, "fuzz.wav");
    size_t got = 0;
    char block[300];
    for (size_t n; (n = fread(block, 1, sizeof block, samples)) > 0;) got += n;
    fclose(samples);
    const size_t rest = size - static_cast<size_t>(start);
    const size_t want =
        header.dataLength == 0 || header.dataLength > rest ? rest : header.dataLength;
    if (got != want) abort();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  if ((data[0] & 0x7f) % 6 == 5) {
    programWavePath(data + 2, size - 2, kRates[(data[1] >> 3) % 4]);
    return 0;
  }
  const int type = kTypes[(data[0] & 0x7f) % 6];
  const int info = type | ((data[0] & 0x80) ? SFTYPE_ONLINE : 0);
  const int* fw = kSizes[data[1] % 8];
  const float rate = kRates[(data[1] >> 3) % 4];
  const size_t samples = (size - 2) / 2;
  fuzz::guarded([&] {
    fuzz::MemStream in(data + 2, size - 2);
    std::vector<float> window(fw[1]);
    // Utterance after utterance, as an online front end reads its input: a
    // reader that reports nothing more ends the loop, and so does the end of
    // the stream. Every window but those that slide over the end of an
    // utterance takes `frame` new samples: the count stays linear in the
    // input, or the reader does not end.
    size_t windows = 0;
    // The programs' look at a headerless file consumes nothing.
    if (type != SFTYPE_WAVE) {
      const long at = ftell(in.stream());
      SwarnSampleFile(in.stream(), "fuzz", type == SFTYPE_RAW_LH, "");
      if (ftell(in.stream()) != at) abort();
    }
    for (int utterance = 0; !feof(in.stream()); utterance++) {
      SfreadSamplesState* st = SfreadSamplesInit(in.stream(), info, rate, 4.0f, fw[0], fw[1]);
      if (!st) break;
      const size_t bound = (samples + (utterance + 1) * static_cast<size_t>(fw[1])) / fw[0] +
                           2 * static_cast<size_t>(utterance + 1);
      while (SfreadSamples(st, window.data()) >= 0)
        if (++windows > bound) abort();
      SfreadSamplesFree(st);
      if (utterance > static_cast<int>(samples) + 1) abort();
      if (!(info & SFTYPE_ONLINE)) break;
    }
  });
  return 0;
}
