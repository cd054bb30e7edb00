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
#include "python/bindings.h"
#include "python/guard.h"
#include "python/support.h"
#include "slib/slib.h"

namespace tarnopy {

namespace {

// ---------------------------------------------------------------- audio

// A sample file as featplp and wavstream read it: a WAVE file (known by its
// header) must be 16-bit PCM mono at samFreq (any rate when samFreq <= 0)
// and gives exactly the samples of its data chunk; any other file is
// headerless 16-bit samples, high byte first (low first with swapBytes),
// after `header` bytes that are skipped, with featplp's warnings when they
// look like text or like the other byte order.
py::tuple readAudio(const py::object& path, float samFreq, bool swapBytes, int header) {
  const std::string name = py::str(py::module_::import("os").attr("fspath")(path));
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
    Sfskip(in, header);
    bool lowFirst = swapBytes;
    FILE* data = in;
    if (header == 0 && SfpeekWave(in)) {
      SwavHeader wave = SfreadWavHeaderAnyFormat(in);
      ScheckWavPcm16Mono(&wave, name.c_str(), samFreq);
      rate = wave.sampleRate;
      lowFirst = true;
      data = SfopenWavData(in, &wave, name.c_str());
    } else {
      checkFreq(samFreq);
      SwarnSampleFile(in, name.c_str(), swapBytes,
                      swapBytes ? "leave out swapBytes if the file is high byte first"
                                : "give swapBytes=True if the file is low byte first");
    }
    std::vector<unsigned char> bytes;
    if (!readRest(data, &bytes)) Sperror("fread(\"%s\")", name.c_str());
    if (data != in) fclose(data);
    Sfclose(in);
    // A last odd byte is no sample, as for the programs' reader.
    samples.resize(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); i++) {
      unsigned hi = bytes[2 * i + (lowFirst ? 1 : 0)], lo = bytes[2 * i + (lowFirst ? 0 : 1)];
      samples[i] = static_cast<int16_t>(static_cast<uint16_t>(hi << 8 | lo));
    }
  });
  py::array_t<int16_t> out(static_cast<py::ssize_t>(samples.size()));
  if (!samples.empty()) memcpy(out.mutable_data(), samples.data(), samples.size() * 2);
  if (rate == static_cast<int>(rate)) return py::make_tuple(out, static_cast<int>(rate));
  return py::make_tuple(out, rate);
}

// ---------------------------------------------------------------- featnorm

// featnorm's loop over the utterances as one stream: each written as 32-bit
// index words and floats in host order (featnorm -native), the last frame of
// each marked. Returns the byte codes and the float form of every frame.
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
  // The input stream, built while the GIL is held (it reads the arrays).
  const size_t recordBytes = 4 + 4 * ninp;
  std::vector<unsigned char> input(total * recordBytes);
  size_t at = 0;
  for (auto& u : utterances) {
    const float* v = u.data();
    for (size_t f = 0; f < static_cast<size_t>(u.shape(0)); f++) {
      uint32_t index = f + 1 == static_cast<size_t>(u.shape(0)) ? 0x80000000u : 0u;
      memcpy(&input[at], &index, 4);
      memcpy(&input[at + 4], v + f * ninp, 4 * ninp);
      at += recordBytes;
    }
  }
  std::vector<unsigned char> codedBytes, floatBytes;
  int frameBytes = 0;
  if (total > 0) {
    runLibrary([&] {
      if (!(decay == decay)) Spanic("decay must be a number\n");
      FrameFormat format;
      format.ninp = static_cast<int>(ninp);
      format.layout = kIndex32;
      format.swap = false;
      frameBytes = codedFrameBytes(format.ninp, 0);
      for (int fpout = 0; fpout < 2; fpout++) {
        format.fpout = fpout;
        ReadStream in(input.data(), input.size());
        WriteStream out;
        FrameReader* reader = newFrameReader(format, in.get(), "frames");
        FrameWriter* writer = newFrameWriter(format, out.get());
        normaliseStream(reader, writer, decay, nobuffer);
        freeFrameReader(reader);
        freeFrameWriter(writer);
        (fpout ? floatBytes : codedBytes).assign(out.data(), out.data() + out.size());
      }
    });
  }
  py::list results;
  size_t codedAt = 0, floatAt = 0;
  for (size_t n : counts) {
    auto codes = newArray<uint8_t>(n, ninp);
    auto values = newArray<float>(n, ninp);
    uint8_t* c = codes.mutable_data();
    float* v = values.mutable_data();
    for (size_t f = 0; f < n; f++) {
      memcpy(c + f * ninp, &codedBytes[codedAt + 1], ninp);
      memcpy(v + f * ninp, &floatBytes[floatAt + 4], 4 * ninp);
      codedAt += frameBytes;
      floatAt += 4 + 4 * ninp;
    }
    results.append(py::make_tuple(codes, values));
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
  m.def("read_audio", &readAudio, "path"_a, "samFreq"_a = 16000.0f, "swapBytes"_a = false,
        "header"_a = 0,
        "Reads a sample file as featplp does: a WAVE file (16-bit PCM mono at samFreq,\n"
        "any rate when samFreq is 0) or a headerless file of 16-bit samples, high byte\n"
        "first (low first with swapBytes), after `header` skipped bytes.\n"
        "Returns (samples as int16, rate in Hz).");
  m.def("normalise", &normaliseFrames, "frames"_a, "decay"_a = 0.001f, "nobuffer"_a = false,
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
        return d.empty() ? py::object(py::none()) : py::object(py::str(d));
      },
      "The folder of the shipped model (net.wts, phones.phi, priors.txt), or None.");
}
