// espeaksynth: speaks one text with espeak-ng and reports its phonemes.
//
// LICENCE: this program links the espeak-ng library, which is licensed under
// the GNU General Public License version 3 or later; the program as built is
// therefore covered by the GPL-3. It is kept apart from the rest of the
// project (Apache-2.0), which only runs it as a separate process.
//
//   espeaksynth -voice en-us+f3 -rate 175 -pitch 50 -o out.raw "the text"
//
// Writes the samples to the -o file as headerless 16-bit mono samples, low
// byte first, at espeak-ng's own rate, and prints on standard output the line
// "rate N" (that rate in Hz) and then one line "name start" per phoneme:
// espeak-ng's phoneme mnemonic and the index of its first sample. Pauses are
// reported as the mnemonics "_", "_:" and so on.
//
// espeak-ng's phoneme events mark where it begins to speak a phoneme. An
// unvoiced stop is marked at its release, so its silent closure falls in the
// phoneme before it (a voiced stop starts with its voicing murmur); mkcorpus
// moves each stop's start back over that closure (giveClosuresToStops), so
// that the closure belongs to the stop, as in flite's labels.
#include <espeak-ng/speak_lib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* commandName = "espeaksynth";

[[noreturn]] void fail(const char* message, const std::string& what) {
  fprintf(stderr, "%s: %s%s\n", commandName, message, what.c_str());
  exit(1);
}

std::vector<int16_t> samples;
std::vector<std::pair<std::string, long>> phonemes;

int onSynth(short* wav, int count, espeak_EVENT* events) {
  if (wav && count > 0) samples.insert(samples.end(), wav, wav + count);
  for (espeak_EVENT* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; e++) {
    if (e->type != espeakEVENT_PHONEME) continue;
    // The mnemonic is up to 8 characters, not always terminated.
    char name[9] = {0};
    memcpy(name, e->id.string, 8);
    if (name[0]) phonemes.emplace_back(name, static_cast<long>(e->sample));
  }
  return 0;
}

int parseInt(const char* text, const char* option) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (!*text || *end || errno || v < 0 || v > 1000)
    fail("bad number for ", std::string(option) + ": \"" + text + "\"");
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  const char* voice = "en-us";
  const char* outName = nullptr;
  int rate = 175, pitch = 50;
  std::string text;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "-voice" && hasValue) {
      voice = argv[++i];
    } else if (a == "-rate" && hasValue) {
      rate = parseInt(argv[++i], "-rate");
    } else if (a == "-pitch" && hasValue) {
      pitch = parseInt(argv[++i], "-pitch");
    } else if (a == "-o" && hasValue) {
      outName = argv[++i];
    } else if (a == "-h" || a == "-help") {
      printf("usage: %s [-voice V] [-rate WPM] [-pitch 0-100] -o out.raw text\n", commandName);
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      fail("unknown option or missing value: ", a);
    } else {
      if (!text.empty()) text += ' ';
      text += a;
    }
  }
  if (!outName) fail("no output file: give -o FILE", "");
  if (text.empty()) fail("no text to speak", "");

  int sampleRate =
      espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_PHONEME_EVENTS);
  if (sampleRate <= 0) fail("cannot initialise espeak-ng", "");
  espeak_SetSynthCallback(onSynth);
  if (espeak_SetVoiceByName(voice) != EE_OK) fail("unknown voice: ", voice);
  espeak_SetParameter(espeakRATE, rate, 0);
  espeak_SetParameter(espeakPITCH, pitch, 0);
  if (espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                   nullptr) != EE_OK)
    fail("espeak_Synth failed for: ", text);
  espeak_Synchronize();
  espeak_Terminate();

  FILE* out = fopen(outName, "wb");
  if (!out) fail("cannot write ", std::string(outName) + ": " + strerror(errno));
  // Low byte first, whatever the host's order.
  std::vector<unsigned char> bytes(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); i++) {
    uint16_t v = static_cast<uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<unsigned char>(v & 0xff);
    bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
  }
  if (fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || fclose(out) != 0)
    fail("cannot write ", outName);
  printf("rate %d\n", sampleRate);
  for (const auto& p : phonemes) printf("%s %ld\n", p.first.c_str(), p.second);
  return fflush(stdout) == 0 ? 0 : 1;
}
