// Writes the seed corpora of the fuzz targets, each file one input: a
// selector byte (the reader a target exercises) followed by data made with
// the library's and the programs' own writers where they have them.
//   mkseeds DIR     writes DIR/<target>/<seed>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "netrun/weights_file.h"
#include "nettrain/checkpoint.h"
#include "slib/core/text.h"
#include "slib/core/typed.h"
#include "slib/dsp/wave.h"
#include "slib/lna/lna.h"
#include "slib/lna/modelfiles.h"
#include "slib/numerics/random.h"
#include "slib/rnn/rnn.h"

namespace {

std::string root;

// Output of `write` on a temporary stream, as bytes.
std::string capture(const std::function<void(FILE*)>& write) {
  FILE* f = tmpfile();
  write(f);
  fflush(f);
  std::string s;
  rewind(f);
  char buf[4096];
  for (size_t k; (k = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, k);
  fclose(f);
  return s;
}

void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  std::string dir = root + "/" + target;
  mkdir(root.c_str(), 0777);
  mkdir(dir.c_str(), 0777);
  FILE* f = fopen((dir + "/" + name).c_str(), "wb");
  if (!f) Sperror("mkseeds: %s/%s", dir.c_str(), name.c_str());
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::string sel(int b) { return std::string(1, static_cast<char>(b)); }

void typedSeeds() {
  float v[3] = {0.5f, 1.0f, 2.5f};
  double d[2][3] = {{0.25, 0.001, -3}, {1e10, 0, 7}};
  double* drows[2] = {d[0], d[1]};
  int i3[2][2][3] = {{{1, 2, 3}, {4, 5, 6}}, {{7, 8, 9}, {10, 11, 12}}};
  int* irows[4] = {i3[0][0], i3[0][1], i3[1][0], i3[1][1]};
  int** iplanes[2] = {&irows[0], &irows[2]};
  char c[4] = {-1, 2, 127, -128};
  unsigned short us[2][2] = {{1, 65535}, {0, 300}};
  unsigned short* usrows[2] = {us[0], us[1]};
  char* strs[2] = {const_cast<char*>("first line"), const_cast<char*>("")};
  std::string items[] = {
      capture([&](FILE* f) { SfprintFloat1d("three floats", v, 3, f); }),
      capture([&](FILE* f) { SfprintDouble2d(nullptr, drows, 2, 3, f); }),
      capture([&](FILE* f) { SfprintInt3d("a cube", iplanes, 2, 2, 3, f); }),
      capture([&](FILE* f) { SfprintChar1d(nullptr, c, 4, f); }),
      capture([&](FILE* f) { SfprintUshort2d(nullptr, usrows, 2, 2, f); }),
      capture([&](FILE* f) { fputs("uchar[1][2][2]\n1 2\n3 4\n\n", f); }),
      capture([&](FILE* f) { SfprintString1d("strings", strs, 2, f); }),
      capture([&](FILE* f) {
        SfwriteString("binary string", "hello", f);
        SfprintString(nullptr, "text", f);
      }),
      capture([&](FILE* f) {
        SfwriteInt(nullptr, -7, f);
        SfprintDouble(nullptr, 0.5, f);
        SfwriteUint(nullptr, 4000000000u, f);
        SfwriteShort(nullptr, -2, f);
      }),
      capture([&](FILE* f) { fputs("float[3][4]\n1 2 3 4\n5 6 7 8\n9 10 11 12\n", f); }),
      capture([&](FILE* f) { fputs("int[2][2][3]\n1 2 3\n4 5 6\n\n7 8 9\n10 11 12\n\n", f); }),
      capture([&](FILE* f) { SfprintFloat1d(nullptr, v, 3, f); }),
      "PHI\n2\n",
      "1 2 3 4 5\n",
  };
  for (int k = 0; k < 14; k++) {
    seed("typed", "text" + std::to_string(k), sel(k) + items[k]);
    seed("typed", "pipe" + std::to_string(k), sel(k | 0x80) + items[k]);
  }
  // Binary items for the readers that can size them.
  seed("typed", "binary-float", sel(0) + capture([&](FILE* f) {
                                  unsigned char code = 141;
                                  fwrite(&code, 1, 1, f);
                                  float w[7] = {1, 2, 3, 4, 5, 6, 7};
                                  SfwriteHL(w, 4, 7, f);
                                }));
  seed("typed", "bad-header", sel(2) + "double[222222222][0][2]\n");
}

void textSeeds() {
  const std::string lines = "# a comment\nfirst line\n\n#data\n## two hashes\nlast line no newline";
  for (int k = 0; k < 9; k++) seed("text", "lines" + std::to_string(k), sel(k) + lines);
  seed("text", "list", sel(4) + "aa\n# note\nbb\n\ncc\n");
  seed("text", "words", sel(5) + "a b  c\n\n\td e\n");
  char* row0[] = {const_cast<char*>("a"), const_cast<char*>("b"), const_cast<char*>("c")};
  char* row1[] = {const_cast<char*>("d"), nullptr, nullptr};
  char** table[] = {row0, row1};
  seed("text", "table", sel(6) + capture([&](FILE* f) { SfprintTable(table, 2, 3, f); }));
  seed("text", "floats", sel(7) + "# t\n1 2.5 -3\n4 5e3 6\n\n7 8 9\n");
  seed("text", "zeros", sel(1) + std::string("one\0two\0", 8) + "three");
}

void rnnSeeds() {
  SrandInit(1);
  SrnnNet* small = SrnnInit(2, 3, 2, 1, 0, -1.0f);
  SrnnNet* noIO = SrnnInit(1, 2, 3, 0, SRNN_NO_IO, -1.0f);
  SrnnNet* training = SrnnInit(2, 2, 2, 0, SRNN_TRAINING, 0.1f);
  int k = 0;
  for (SrnnNet* net : {small, noIO, training}) {
    std::string file = capture([&](FILE* f) { SrnnFprint(net, f); });
    seed("rnn", "net" + std::to_string(k), sel(0) + file);
    seed("rnn", "pipe" + std::to_string(k), sel(1) + file);
    k++;
    SrnnFree(net);
  }
}

void lnaSeeds() {
  float p[8] = {1.0f, 0.5f, 0.25f, 1e-10f, 0.0f, 0.999f, 0.1f, 0.01f};
  unsigned char codes[8];
  Slinear2lna(p, codes, 8);
  seed("lna", "frame",
       std::string(reinterpret_cast<char*>(codes), 8) +
           std::string(reinterpret_cast<char*>(p), sizeof p));
}

// Streams of four phones for the merge: the first byte gives the number of
// streams, the sum check and the phones; the streams follow, equally long.
void mergeSeeds() {
  auto stream = [](int frames, int markEvery, float shift) {
    std::string s;
    for (int t = 0; t < frames; t++) {
      float p[4] = {0.1f + shift, 0.2f, 0.3f, 0.4f - shift};
      unsigned char frame[5] = {static_cast<unsigned char>((t + 1) % markEvery ? 0 : 0x80)};
      Slinear2lna(p, frame + 1, 4);
      s.append(reinterpret_cast<char*>(frame), 5);
    }
    return s;
  };
  const char two = 0x34, three = 0x35;  // 4 phones, sum check; 2 or 3 streams
  seed("merge", "two", std::string(1, two) + stream(6, 3, 0.0f) + stream(6, 3, 0.2f));
  seed("merge", "three",
       std::string(1, three) + stream(4, 2, 0.0f) + stream(4, 2, 0.1f) + stream(4, 2, 0.3f));
  seed("merge", "marks", std::string(1, two) + stream(6, 3, 0.0f) + stream(6, 2, 0.0f));
}

std::string samplesHL(int n, bool mark) {
  std::string s;
  for (int i = 0; i < n; i++) {
    int v = (i * 37 % 200) - 100;
    s += static_cast<char>((v >> 8) & 0xff);
    s += static_cast<char>(v & 0xff);
  }
  if (mark) s += std::string("\x80\x00", 2);
  return s;
}

void waveSeeds() {
  const std::string stream = samplesHL(600, true) + samplesHL(300, true);
  for (int type = 0; type < 4; type++)
    for (int sizes : {0, 1, 2, 5})
      seed("wave", "raw" + std::to_string(type) + "-" + std::to_string(sizes),
           sel(type | 0x80) + sel(sizes) + stream);
  SwavHeader h = {36 + 800, 1, 1, 16000, 32000, 2, 16, 800};
  std::string wav = capture([&](FILE* f) { SfwriteWavHeader(f, h); });
  for (int i = 0; i < 400; i++) wav += std::string(1, static_cast<char>(i)) + '\0';
  seed("wave", "wave", sel(4) + sel(2 * 8) + wav);  // rate from the header
  seed("wave", "wave-online", sel(4 | 0x80) + sel(4) + wav);
  // The programs' path: an odd-sized chunk with its pad byte before the
  // data, metadata after it; a data size of 0.
  std::string walk = wav.substr(0, 36) + "LIST" + std::string("\3\0\0\0abc\0", 8) + wav.substr(36) +
                     "id3 " + std::string("\4\0\0\0ID3x", 8);
  seed("wave", "wave-chunks", sel(5) + sel(0) + walk);
  std::string unsized = wav;
  unsized.replace(40, 4, std::string(4, '\0'));
  seed("wave", "wave-size0", sel(5) + sel(0) + unsized);
}

// The audio entry point: headerless samples, WAVE files of 16-bit mono (the
// library's reader) and of 8-bit stereo at 8000 Hz (decoded, mixed,
// resampled); selector bits as fuzz_audio.cpp reads them.
void audioSeeds() {
  const std::string samples = samplesHL(600, false);
  seed("audio", "raw", sel(0) + samples);
  seed("audio", "raw-header-lh", sel(8 | 64) + std::string(44, 'h') + samples);
  SwavHeader h = {36 + 800, 1, 1, 16000, 32000, 2, 16, 800};
  std::string wav = capture([&](FILE* f) { SfwriteWavHeader(f, h); });
  seed("audio", "wave", sel(0) + wav + samples.substr(0, 800));
  seed("audio", "wave-own-rate", sel(2) + wav + samples.substr(0, 800));
  SwavHeader s8 = {36 + 800, 1, 2, 8000, 16000, 2, 8, 800};
  std::string wav8 = capture([&](FILE* f) { SfwriteWavHeader(f, s8); });
  seed("audio", "wave-8bit-stereo", sel(0) + wav8 + samples.substr(0, 800));
}

void phoneSeeds() {
  seed("phone", "phoneset",
       sel(0) + "PHI\n# a phone set\n3\nsil 1.0 0 0.5 0.5\na 0.1 1 0 0\nb 2 2 1 1\n");
  seed("phone", "labels", sel(1) + "0 100 sil\n100 250 a\n250 300 b\n\n300 400 ignored\n");
  seed("phone", "dictionary", sel(2) + "a ab b\na a\na(0.5) a sil\nab a b\nb(2) b ng\nb() h#\n");
  seed("phone", "line", sel(3) + "word(0.25) a b sil");
}

// The model's text files (selector: labels, priors, utterance table, phone
// set, phone map), the trainer's checkpoint and the corpus maker's phone map.
void modelSeeds() {
  PhiRecord phones[4] = {
      {"sil", 0, 0, 0, 0}, {"a", 0, 0, 0, 0}, {"b", 0, 0, 0, 0}, {"#x", 0, 0, 0, 0}};
  const int frames[] = {0, 0, 0, 1, 1, 2, 3, 3, 0};
  seed("modelfiles", "labels", sel(0) + capture([&](FILE* f) {
                                 fprintf(f, "# labels\n\n");
                                 SfwriteFrameLabels(f, frames, 9, phones, 4);
                               }));
  const double priors[4] = {0.4, 0.3, 0.2, 0.1};
  seed("modelfiles", "priors",
       sel(1) + capture([&](FILE* f) { SfwritePriors(f, phones, 4, priors); }));
  UttRecord utts[2] = {
      {(char*)"u1", (char*)"train", (char*)"v", (char*)"s1", 12, (char*)"a b",
       (char*)"speaker m03"},
      {(char*)"u2", (char*)"valid", (char*)"w", (char*)"s2", 3, (char*)"", nullptr}};
  seed("modelfiles", "utts", sel(2) + capture([&](FILE* f) {
                               SfwriteUtts(f, utts, 2);
                             }) + "# note\n\nu3\ttest-seen\tv\ts3\t7\n");
  seed("modelfiles", "phoneset", sel(3) + "PHI\n# set\n3\nsil 1 0 0 0\na 0 1 0 0\nb 0 2 0 0\n");

  SrandInit(1);
  SrnnNet* net = SrnnInit(3, 4, 5, 2, SRNN_TRAINING, 0.01f);
  seed("checkpoint", "epoch3", capture([&](FILE* f) {
         writeCheckpoint(f, net, Progress{3, 1, 0.5f});
       }));
  seed("checkpoint", "epoch1", capture([&](FILE* f) {
         writeCheckpoint(f, net, Progress{1, 0, 0.0f});
       }));
  SrnnFree(net);

  seed("modelfiles", "phonemap", sel(4) + "# map\nflite pau sil\nx #x a b\nx ; =\nx a#b sil\n");
  seed("modelfiles", "phones", sel(3) + capture([&](FILE* f) { SfwritePhi(f, phones, 3); }));
  seed("phonemap", "map",
       "# map\nflite pau sil\nflite t t\nespeak _: sil\nespeak aI@ ay er\nespeak ; =\n"
       "x #a aa\n\nx t t sil\n");
}

void argsSeeds() {
  const std::vector<std::vector<std::string>> lines = {
      {"-n", "-12", "-s", "-rate", "16000", "-c", "q", "f", "out"},
      {"-h"},
      {"-version"},
      {"-info"},
      {"-path", "here", "f", "out", "rest"},
      {"-n", "12x", "f", "out"},
      {"-foo"},
      {"f", "f"},
      {"-", "-", "name"},
  };
  int k = 0;
  for (const auto& words : lines) {
    std::string joined;
    for (size_t i = 0; i < words.size(); i++) joined += (i ? std::string(1, '\0') : "") + words[i];
    for (int flags : {1, 2}) seed("args", "line" + std::to_string(k++), sel(flags) + joined);
  }
}

void gzipSeeds() {
  seed("gzip", "plain", sel(0) + std::string("name", 4) + '\0' + "some data\n");
  seed("gzip", "shell", sel(0) + std::string("a;touch x;$(y)") + '\0' + "data");
  seed("gzip", "spaces", sel(0) + std::string(" -dash name ") + '\0');
  seed("gzip", "damaged", sel(1) + std::string("cut") + '\0' + "\x1f\x8b\x08\x00");
}

// A small network for netrun: 2 biases, nInput inputs, 2 state units, 1
// hidden unit, 3 outputs.
std::string weightsFile(int nInput) {
  WeightsLayout l;
  l.nBias = 2;
  l.nInput = nInput;
  l.nState = 2;
  l.nHidden = 1;
  l.nOutput = 3;
  std::vector<float> w(weightsCount(l));
  for (size_t i = 0; i < w.size(); i++) w[i] = 0.125f * static_cast<float>(i % 9) - 0.5f;
  return capture([&](FILE* f) { writeWeights(f, l, w.data()); });
}

void weightsSeeds() {
  const std::string small = weightsFile(3), wide = weightsFile(13);
  seed("weights", "net", sel(0) + small);
  seed("weights", "net-pipe", sel(1) + small);
  seed("weights", "net13", sel(0) + wide);
  seed("weights", "cut", sel(1) + small.substr(0, small.size() - 6));
  // A linear transform for 3 inputs: 3 rows of a bias and 3 weights.
  float lin[12] = {0, 1, 0, 0, 0.5f, 0, 1, 0, -1, 0, 0, 1};
  std::string transform(reinterpret_cast<char*>(lin), sizeof lin);
  seed("weights", "lin", sel(2 | (3 << 2)) + transform);
  seed("weights", "lin-pipe", sel(3 | (3 << 2)) + transform);
}

// Frames of `ninp` values: byte-coded (flag byte, codes, padding) or a
// 32-bit flag word and floats in the host's order; every third frame ends an
// utterance.
std::string frameStream(int ninp, bool floats, int frames) {
  std::string s;
  for (int t = 0; t < frames; t++) {
    const int flag = (t % 3 == 2) ? SBYTE_END_OF_UTTERANCE : t % 2;
    if (floats) {
      int32_t word = flag;
      s.append(reinterpret_cast<char*>(&word), 4);
      for (int i = 0; i < ninp; i++) {
        float v = 0.25f * static_cast<float>((t + i) % 8) - 1.0f;
        s.append(reinterpret_cast<char*>(&v), 4);
      }
    } else {
      s += static_cast<char>(flag);
      for (int i = 0; i < ninp; i++) s += static_cast<char>((t * 31 + i * 17) % 256);
      s.append(SbyteFrameBytes(ninp) - ninp - 1, '\0');
    }
  }
  return s;
}

void framesSeeds() {
  // First byte: ninp - 1; second byte: bit 0 floats, bit 1 a pipe, bits 2-5
  // the delay, bits 6-7 the output.
  seed("frames", "bytes13", sel(13 - 1) + sel(4 << 2) + frameStream(13, false, 8));
  seed("frames", "bytes5-pipe",
       sel(5 - 1) + sel(2 | (1 << 2) | (2 << 6)) + frameStream(5, false, 7));
  seed("frames", "floats4", sel(4 - 1) + sel(1 | (3 << 2) | (1 << 6)) + frameStream(4, true, 6));
  seed("frames", "floats2-pipe",
       sel(2 - 1) + sel(3) + frameStream(2, true, 5) + std::string("\x80\0\0\0", 4));
}

// featnorm's input layouts: a 32-bit index word (high byte first, bit 31
// the end of an utterance) or an index byte before ninp floats, or bare
// rasta_plp frames with a sentinel frame after each utterance.
void featnormSeeds() {
  const int ninp = 3;
  std::string index32, index8, rasta;
  for (int t = 0; t < 6; t++) {
    float v[ninp];
    for (int i = 0; i < ninp; i++) v[i] = static_cast<float>(t * 3 + i) * 0.5f - 2.0f;
    uint32_t word = static_cast<uint32_t>(t) | (t % 3 == 2 ? 0x80000000u : 0);
    index32 += capture([&](FILE* f) {
      SfwriteHL(&word, 4, 1, f);
      SfwriteHL(v, 4, ninp, f);
    });
    index8 += static_cast<char>(t % 3 == 2 ? 0x80 | t : t);
    index8.append(reinterpret_cast<char*>(v), sizeof v);
    rasta.append(reinterpret_cast<char*>(v), sizeof v);
    if (t % 3 == 2) {
      float sentinel[ninp] = {-99999.0f, 0, 0};
      rasta.append(reinterpret_cast<char*>(sentinel), sizeof sentinel);
    }
  }
  // First byte: ninp - 1; second byte: layout in bits 0-1 (swap bit 2 for the high-first index
  // words on this host), -nopad 8, -fpout 16, -nobuffer 32, a stream 64.
  const int swap = SbyteOrderHL() ? 0 : 4;
  seed("featnorm", "index32", sel(ninp - 1) + sel(0 | swap) + index32);
  seed("featnorm", "index32-fpout-stream", sel(ninp - 1) + sel(swap | 16 | 64) + index32);
  seed("featnorm", "index8-nopad", sel(ninp - 1) + sel(1 | 8) + index8);
  seed("featnorm", "rasta", sel(ninp - 1) + sel(2) + rasta);
  seed("featnorm", "rasta-nobuffer-stream", sel(ninp - 1) + sel(2 | 32 | 64) + rasta);
}

// A phone set of four phones, its priors and LNA frames coded by Slinear2lna.
void lnadecodeSeeds() {
  const std::string phi = "PHI\n4\nsil 1.0 0 0.5 0.5\na 0.1 1 0 0\nb 2 2 1 1\nc 0 3 0 0\n";
  const std::string priors = "# phone prior\nsil 0.4\na 0.2\n\nb 0.3\nc 0.1\n";
  std::string lna;
  for (int t = 0; t < 10; t++) {
    float p[4] = {0.05f, 0.05f, 0.05f, 0.05f};
    p[(t / 3) % 4] = 0.85f;
    unsigned char frame[5];
    frame[0] = (t == 4 || t == 9) ? 0x80 : 0;
    Slinear2lna(p, frame + 1, 4);
    lna.append(reinterpret_cast<char*>(frame), 5);
  }
  const std::string body = phi + '\0' + priors + '\0';
  // First byte: -nocheck 1, minimum duration - 1 in bits 1-3, a stream 16.
  seed("lnadecode", "decode", sel(2 << 1) + body + lna);
  seed("lnadecode", "decode-stream", sel(16) + body + lna);
  seed("lnadecode", "cut-nocheck", sel(1 | 16) + body + lna.substr(0, 23));
  // A bigram made from the phone set's bytes; a limit of 16 unsettled frames.
  seed("lnadecode", "bigram", sel(32 | 1 << 1) + body + lna);
  seed("lnadecode", "bigram-short-limit", sel(32 | 64) + body + lna + lna + lna);
}

// A small trigram model in ARPA format, and one with <unk> and no trigrams.
void arpaSeeds() {
  seed("arpa", "trigram",
       "\\data\\\nngram 1=4\nngram 2=3\nngram 3=1\n\n\\1-grams:\n-99 <s> -0.5\n-0.5 a -0.25\n"
       "-0.7 b\n-0.6 </s>\n\n\\2-grams:\n-0.2 <s> a -0.15\n-0.3 a b -0.05\n-0.4 b </s>\n\n"
       "\\3-grams:\n-0.1 <s> a b\n\n\\end\\\n");
  seed("arpa", "unk",
       "header\n\\data\\\nngram 1=3\nngram 2=1\n\n\\1-grams:\n-0.3 a\n-1 <unk> -0.2\n-0.4 </s>\n\n"
       "\\2-grams:\n-0.1 a </s>\n\n\\end\\\n");
}

// LNA frames for lnascope: one utterance of 6 frames of 5 phones, then more.
void lnascopeSeeds() {
  std::string lna;
  for (int t = 0; t < 9; t++) {
    float p[5] = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
    p[t % 5] = 0.6f;
    unsigned char frame[6];
    frame[0] = t == 5 ? 0x80 : 0;
    Slinear2lna(p, frame + 1, 5);
    lna.append(reinterpret_cast<char*>(frame), 6);
  }
  // First byte: phones - 1; second byte: the frame limit - 2 in bits 0-6, a
  // pipe 128.
  seed("lnascope", "utterance", sel(5 - 1) + sel(20) + lna);
  seed("lnascope", "utterance-pipe", sel(5 - 1) + sel(128 | 20) + lna);
  seed("lnascope", "too-long", sel(5 - 1) + sel(2) + lna);
  seed("lnascope", "no-end", sel(5 - 1) + sel(20) + lna.substr(0, 30));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: mkseeds DIR\n");
    return 1;
  }
  root = argv[1];
  typedSeeds();
  textSeeds();
  rnnSeeds();
  lnaSeeds();
  mergeSeeds();
  waveSeeds();
  audioSeeds();
  phoneSeeds();
  modelSeeds();
  argsSeeds();
  gzipSeeds();
  weightsSeeds();
  framesSeeds();
  featnormSeeds();
  lnadecodeSeeds();
  arpaSeeds();
  lnascopeSeeds();
  return 0;
}
