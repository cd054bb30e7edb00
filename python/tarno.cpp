// The tarno Python module: the programs' library code on numpy arrays.
//
// Each function runs the code of the program it is named after (featplp's
// analysis, featnorm's normaliser, netrun's network, lnadecode's search and
// the programs' readers and writers) on memory streams, so that results equal
// the programs' bytes. See docs/python.md.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "featnorm/norm.h"
#include "featplp/plp_config.h"
#include "python/bindings.h"
#include "python/guard.h"
#include "python/support.h"
#include "slib/slib.h"

namespace tarnopy {

namespace {

// ---------------------------------------------------------------- audio

// A sample file as featplp and wavstream read it (SaudioOpen): a WAVE file
// of 16-bit PCM mono gives exactly the samples of its data chunk; other
// WAVE files and other audio files (FLAC, Ogg Vorbis, MP3, ...) are
// decoded, their channels averaged, and brought to samFreq (their own rate
// when samFreq <= 0) with a note on standard error; any other file is
// headerless 16-bit samples, high byte first (low first with swapBytes),
// after `header` bytes that are skipped, with featplp's warnings when they
// look like text or like the other byte order.
py::tuple readAudio(const py::object& path, float samFreq, bool swapBytes, int header) {
  const std::string name = pathOf(path);
  std::vector<int16_t> samples;
  double rate = samFreq;
  runLibrary([&] {
    if (header < 0) Spanic("header length must not be negative: %d\n", header);
    FILE* in = Sfopen(name.c_str(), "rb");
    struct stat st;
    if (fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      Sperror("fread(\"%s\")", name.c_str());
    }
    SaudioOptions source;
    source.samFreq = samFreq;
    source.lowByteFirst = swapBytes;
    source.headerBytes = header;
    source.hint = swapBytes ? "leave out swapBytes if the file is high byte first"
                            : "give swapBytes=True if the file is low byte first";
    Saudio* audio = SaudioOpen(in, name.c_str(), &source);
    rate = audio->rate;
    long n = 0;
    int16_t* all = SaudioReadAll(audio, &n);
    samples.assign(all, all + n);
    Sfree(all);
    SaudioClose(audio);
    Sfclose(in);
  });
  py::array_t<int16_t> out(static_cast<py::ssize_t>(samples.size()));
  if (!samples.empty()) memcpy(out.mutable_data(), samples.data(), samples.size() * 2);
  if (rate == static_cast<int>(rate)) return py::make_tuple(out, static_cast<int>(rate));
  return py::make_tuple(out, rate);
}

// ---------------------------------------------------------------- featnorm

// featnorm's work on the utterances as one stream (normaliseInMemory, on the
// frames in memory), the last frame of each marked. Returns the byte codes
// and the float form of every frame.
py::object normaliseFrames(const py::object& frames, float decay, bool nobuffer) {
  bool single = false;
  auto utterances = utteranceList<float>(frames, 0, "normalise", &single);
  const size_t ninp = utterances.empty() ? 0 : static_cast<size_t>(utterances[0].shape(1));
  std::vector<size_t> counts;
  size_t total = 0;
  for (auto& u : utterances) {
    if (static_cast<size_t>(u.shape(1)) != ninp)
      throw py::value_error("normalise: every utterance must have the same number of channels");
    counts.push_back(static_cast<size_t>(u.shape(0)));
    total += counts.back();
  }
  // The frames side by side, built while the GIL is held (it reads the
  // arrays), the last frame of each utterance marked.
  std::vector<float> input(total * ninp);
  std::vector<unsigned char> flags(total, 0);
  size_t at = 0;
  for (auto& u : utterances) {
    const size_t frames = static_cast<size_t>(u.shape(0));
    if (frames == 0) continue;
    memcpy(&input[at * ninp], u.data(), sizeof(float) * frames * ninp);
    at += frames;
    flags[at - 1] = SBYTE_END_OF_UTTERANCE;
  }
  std::vector<unsigned char> codes(total * ninp);
  std::vector<float> values(total * ninp);
  if (total > 0) {
    runLibrary([&] {
      // featnorm's range for the decay, through the stage's table.
      NormConfig cfg;
      SoptionSet(SoptionFind(kNormOptions, kNormOptionCount, "decay", "normalise"), &cfg, decay);
      normaliseInMemory(input.data(), flags.data(), static_cast<long>(total),
                        static_cast<int>(ninp), cfg.decay, nobuffer, values.data(), codes.data(),
                        nullptr);
    });
  }
  py::list results;
  size_t done = 0;
  for (size_t n : counts) {
    auto c = newArray<uint8_t>(n, ninp);
    auto v = newArray<float>(n, ninp);
    if (n) {
      memcpy(c.mutable_data(), &codes[done * ninp], n * ninp);
      memcpy(v.mutable_data(), &values[done * ninp], sizeof(float) * n * ninp);
    }
    done += n;
    results.append(py::make_tuple(c, v));
  }
  if (single) return results[0];
  return std::move(results);
}

}  // namespace

}  // namespace tarnopy

PYBIND11_MODULE(tarno, m) {
  using namespace pybind11::literals;
  using namespace tarnopy;
  m.doc() =
      "tarno's speech front end on numpy arrays: audio, PLP features, feature\n"
      "normalisation, the phone network, the phone decoder and the stream formats,\n"
      "running the code of the programs featplp, featnorm, netrun and lnadecode.";
  m.def("read_audio", &readAudio, "path"_a, "samFreq"_a = PlpConfig().samFreq,
        "swapBytes"_a = false, "header"_a = 0,
        "Reads a sample file as featplp does: a WAVE file or another audio file\n"
        "(FLAC, Ogg Vorbis, MP3, ...; other sizes, float, more channels and other\n"
        "rates converted to 16-bit mono at samFreq, or kept at the file's own rate\n"
        "when samFreq is 0, with a note on standard error), or a headerless file\n"
        "of 16-bit samples, high byte first (low first with swapBytes), after\n"
        "`header` skipped bytes. Returns (samples as int16, rate in Hz), the pair\n"
        "that plp takes.");
  m.def("normalise", &tarnopy::normaliseFrames, "frames"_a, "decay"_a = NormConfig().decay,
        "nobuffer"_a = false,
        "featnorm on PLP frames (frames x channels, float32), or on a list of utterances\n"
        "as one stream: each utterance normalised with its own statistics (with nobuffer,\n"
        "the first 128 frames, then running statistics with `decay`).\n"
        "Returns (codes, values): the byte codes (uint8) and the normalised floats\n"
        "(float32), each frames x channels; a list of such pairs for a list.");
  addPlp(m);
  addNetwork(m);
  addDecoder(m);
  addStreams(m);
  addWords(m);
  m.def(
      "model_dir",
      [] {
        std::string d = shippedModelDir();
        return d.empty() ? py::object(py::none()) : py::object(pathText(d));
      },
      "The folder of the shipped model (net.wts, phones.phi, priors.txt), or None.");
}
