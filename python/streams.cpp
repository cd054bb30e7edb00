// Readers and writers of the stream formats (docs/formats.md), so that the
// programs' files load as arrays and arrays save as files the programs read.
// Every stream is a list of utterances: a reader splits it at the frames
// marked last (frames after the last mark form one more utterance), a
// writer marks the last frame of each. Names ending in ".gz" go through
// gzip, as for the programs.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <string>
#include <vector>

#include "featnorm/norm.h"
#include "featplp/plp_config.h"
#include "lnadecode/phonefiles.h"
#include "python/bindings.h"
#include "python/guard.h"
#include "python/support.h"
#include "slib/slib.h"

namespace tarnopy {

namespace {

// The most phones an LNA frame holds, as lnagrab and the LNA reader take.
constexpr int kMaxPhones = 1 << 24;

// Reads a file of byte frames (LNA or byte-coded features) with the
// library's frame reader: one array of codes (frames x codes per frame) per
// utterance. A frame cut short ends the call with the reader's message.
std::vector<std::vector<unsigned char>> readCodedUtterances(const std::string& name, int ncodes,
                                                            int frameBytes, bool lna) {
  std::vector<std::vector<unsigned char>> utterances;
  const std::vector<unsigned char> bytes = readWholeFile(name);
  ReadStream in(bytes.data(), bytes.size());
  SlnaReader* reader = lna ? SlnaOpenReader(in.get(), name.c_str(), ncodes, 0, nullptr)
                           : SbyteOpenReader(in.get(), name.c_str(), ncodes, frameBytes, nullptr);
  const unsigned char* codes = nullptr;
  long frames;
  while ((frames = SlnaReadUtterance(reader, &codes, 0)) > 0)
    utterances.emplace_back(codes, codes + frames * ncodes);
  SlnaCloseReader(reader);
  return utterances;
}

// The utterances as uint8 arrays of `width` columns.
py::list codeArrays(const std::vector<std::vector<unsigned char>>& utterances, int width) {
  py::list out;
  for (const auto& u : utterances) {
    auto a = newArray<uint8_t>(u.size() / width, width);
    if (!u.empty()) memcpy(a.mutable_data(), u.data(), u.size());
    out.append(a);
  }
  return out;
}

// Refuses utterances with frames whose width (columns) the programs would
// not take; an utterance of no frames writes nothing, whatever its width.
template <typename Array>
void checkWidths(const std::vector<Array>& utterances, py::ssize_t least, py::ssize_t most,
                 const char* what) {
  for (const Array& u : utterances)
    if (u.shape(0) > 0 && (u.shape(1) < least || u.shape(1) > most))
      throw py::value_error(std::string(what) + " must be between " + std::to_string(least) +
                            " and " + std::to_string(most) + ": " + std::to_string(u.shape(1)));
}

// ---------------------------------------------------------------- PLP frames

// featplp's records: a 32-bit index word (top bit: last frame) and nplp
// floats, high byte first. Read with featnorm's reader of them.
py::list readPlp(const py::object& path, int nplp) {
  const std::string name = pathOf(path);
  std::vector<std::vector<float>> utterances;
  runLibrary([&] {
    // featnorm's reader takes as many channels as featnorm's -ninp.
    if (nplp < 1 || nplp > kMaxChannels)
      Spanic("nplp must be between 1 and %d: %d\n", kMaxChannels, nplp);
    // A file cut inside a record is refused by name before featnorm's
    // reader meets it.
    std::vector<unsigned char> bytes = readWholeFile(name);
    const size_t recordBytes = 4 + 4 * static_cast<size_t>(nplp);
    if (bytes.size() % recordBytes)
      Spanic("%s: ends inside a frame (%zu bytes, frames of %zu bytes of PLP)\n", name.c_str(),
             bytes.size(), recordBytes);
    ReadStream in(bytes.data(), bytes.size());
    FrameFormat format;
    format.ninp = nplp;
    format.layout = kIndex32;
    format.swap = !SbyteOrderHL();
    FrameReader* reader = newFrameReader(format, in.get(), name.c_str());
    std::vector<float> frame(nplp), current;
    int flag;
    while ((flag = readFrame(reader, frame.data())) >= 0) {
      current.insert(current.end(), frame.begin(), frame.end());
      if (flag & SLNA_END_OF_UTTERANCE) {
        utterances.push_back(std::move(current));
        current.clear();
      }
    }
    if (!current.empty()) utterances.push_back(std::move(current));
    freeFrameReader(reader);
  });
  py::list out;
  for (auto& u : utterances) {
    auto a = newArray<float>(u.size() / nplp, nplp);
    if (!u.empty()) memcpy(a.mutable_data(), u.data(), sizeof(float) * u.size());
    out.append(a);
  }
  return out;
}

void writePlp(const py::object& path, const py::object& frames) {
  const std::string name = pathOf(path);
  bool single;
  auto utterances = utteranceList<float>(frames, 0, "write_plp", &single);
  checkWidths(utterances, 1, kMaxChannels, "number of channels");
  runLibrary([&] {
    WriteStream out;
    for (auto& u : utterances) {
      const int nplp = static_cast<int>(u.shape(1));
      std::vector<float> row(nplp);
      for (py::ssize_t f = 0; f < u.shape(0); f++) {
        uint32_t index = f + 1 == u.shape(0) ? 0x80000000u : 0u;
        memcpy(row.data(), u.data() + f * nplp, sizeof(float) * nplp);
        SfwriteHL(&index, 4, 1, out.get());
        SfwriteHL(row.data(), 4, nplp, out.get());
      }
    }
    writeWholeFile(name, std::vector<unsigned char>(out.data(), out.data() + out.size()));
  });
}

// ---------------------------------------------------------------- byte codes

// featnorm's byte-coded frames: flag byte, one code per channel, zero bytes
// up to a multiple of four (none with nopad).
py::list readFeatures(const py::object& path, int ninp, bool nopad) {
  const std::string name = pathOf(path);
  std::vector<std::vector<unsigned char>> utterances;
  runLibrary([&] {
    if (ninp < 1 || ninp > kMaxChannels)
      Spanic("ninp must be between 1 and %d: %d\n", kMaxChannels, ninp);
    utterances = readCodedUtterances(name, ninp, codedFrameBytes(ninp, nopad), false);
  });
  return codeArrays(utterances, ninp);
}

void writeFeatures(const py::object& path, const py::object& codes, bool nopad) {
  const std::string name = pathOf(path);
  bool single;
  auto utterances = utteranceList<uint8_t>(codes, 0, "write_features", &single);
  checkWidths(utterances, 1, kMaxChannels, "number of channels");
  std::vector<unsigned char> bytes;
  for (auto& u : utterances) {
    const int ninp = static_cast<int>(u.shape(1));
    const size_t frameBytes = static_cast<size_t>(codedFrameBytes(ninp, nopad));
    for (py::ssize_t f = 0; f < u.shape(0); f++) {
      std::vector<unsigned char> frame(frameBytes, 0);
      frame[0] = f + 1 == u.shape(0) ? SBYTE_END_OF_UTTERANCE : 0;
      memcpy(&frame[1], u.data() + f * ninp, ninp);
      bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
  }
  runLibrary([&] { writeWholeFile(name, bytes); });
}

// ---------------------------------------------------------------- LNA frames

py::list readLna(const py::object& path, int nphones) {
  const std::string name = pathOf(path);
  std::vector<std::vector<unsigned char>> utterances;
  runLibrary([&] {
    // The phone count lnagrab's -ninp and the LNA reader take.
    if (nphones < 1 || nphones > kMaxPhones)
      Spanic("nphones must be between 1 and %d: %d\n", kMaxPhones, nphones);
    utterances = readCodedUtterances(name, nphones, nphones + 1, true);
  });
  return codeArrays(utterances, nphones);
}

void writeLna(const py::object& path, const py::object& lna) {
  const std::string name = pathOf(path);
  bool single;
  auto utterances = utteranceList<uint8_t>(lna, 0, "write_lna", &single);
  checkWidths(utterances, 1, kMaxPhones, "number of phones");
  std::vector<unsigned char> bytes;
  for (auto& u : utterances) {
    const size_t n = static_cast<size_t>(u.shape(1));
    for (py::ssize_t f = 0; f < u.shape(0); f++) {
      bytes.push_back(f + 1 == u.shape(0) ? SLNA_END_OF_UTTERANCE : 0);
      bytes.insert(bytes.end(), u.data() + f * n, u.data() + (f + 1) * n);
    }
  }
  runLibrary([&] { writeWholeFile(name, bytes); });
}

// ---------------------------------------------------------------- samples

// The utterance sample stream of wavstream: 16-bit samples, high byte first,
// the sample -32768 after each utterance.
constexpr int16_t kEndOfUtterance = -32768;

py::list readSamples(const py::object& path) {
  const std::string name = pathOf(path);
  std::vector<std::vector<int16_t>> utterances;
  runLibrary([&] {
    std::vector<unsigned char> bytes = readWholeFile(name);
    if (bytes.size() % 2)
      Spanic("%s: ends inside a sample (%zu bytes)\n", name.c_str(), bytes.size());
    std::vector<int16_t> current;
    bool open = false;
    for (size_t i = 0; i < bytes.size(); i += 2) {
      int16_t s = static_cast<int16_t>(static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]));
      if (s == kEndOfUtterance) {
        utterances.push_back(std::move(current));
        current.clear();
        open = false;
      } else {
        current.push_back(s);
        open = true;
      }
    }
    if (open) utterances.push_back(std::move(current));
  });
  py::list out;
  for (auto& u : utterances) {
    py::array_t<int16_t> a(static_cast<py::ssize_t>(u.size()));
    if (!u.empty()) memcpy(a.mutable_data(), u.data(), 2 * u.size());
    out.append(a);
  }
  return out;
}

void writeSamples(const py::object& path, const py::object& samples) {
  const std::string name = pathOf(path);
  std::vector<py::array_t<int16_t, py::array::c_style>> utterances;
  auto take = [&](py::handle h) {
    py::array a = py::reinterpret_borrow<py::array>(h);
    if (!py::isinstance<py::array>(h) || !a.dtype().is(py::dtype::of<int16_t>()) || a.ndim() != 1)
      throw py::type_error("write_samples: expected int16 arrays of one dimension");
    utterances.push_back(py::array_t<int16_t, py::array::c_style>::ensure(h));
  };
  if (py::isinstance<py::array>(samples))
    take(samples);
  else
    for (py::handle h : samples) take(h);
  std::vector<unsigned char> bytes;
  for (auto& u : utterances) {
    // As wavstream writes a file: a sample -32768 inside an utterance
    // becomes -32767, so that it is not taken for the end mark.
    for (py::ssize_t i = 0; i < u.shape(0); i++) {
      int16_t s = u.data()[i] == kEndOfUtterance ? -32767 : u.data()[i];
      bytes.push_back(static_cast<uint16_t>(s) >> 8);
      bytes.push_back(static_cast<uint16_t>(s) & 0xFF);
    }
    bytes.push_back(0x80);
    bytes.push_back(0x00);
  }
  runLibrary([&] { writeWholeFile(name, bytes); });
}

// ---------------------------------------------------------------- phone sets

std::vector<std::string> readPhones(const py::object& path) {
  const std::string name = pathOf(path);
  std::vector<std::string> phones;
  runLibrary([&] { phones = readPhoneSet(name.c_str()); });
  return phones;
}

// A phone set file as the library writes it: "PHI", the count, then a line
// per phone with the name and four numbers that nothing here uses.
void writePhones(const py::object& path, const std::vector<std::string>& phones) {
  const std::string name = pathOf(path);
  std::vector<PhiRecord> set(phones.size());
  for (size_t i = 0; i < phones.size(); i++) {
    const std::string& p = phones[i];
    // Checked here as well as by the writer: a NUL inside the name would cut
    // it short in the record.
    if (!SphiNameOk(p.data(), p.size()))
      throw py::value_error(
          "write_phones: a phone name is 1 to 15 characters, not starting with '#', without "
          "blanks or control characters: " +
          py::repr(py::str(p)).cast<std::string>());
    memcpy(set[i].name, p.data(), p.size());
  }
  runLibrary([&] {
    WriteStream out;
    SfwritePhi(out.get(), set.data(), static_cast<int>(set.size()));
    writeWholeFile(name, std::vector<unsigned char>(out.data(), out.data() + out.size()));
  });
}

}  // namespace

void addStreams(py::module_& m) {
  using namespace pybind11::literals;
  m.def("read_plp", &readPlp, "path"_a, "nplp"_a = PlpConfig().nplp,
        "PLP frames as featplp writes them, a float32 array (frames x nplp) per utterance.");
  m.def("write_plp", &writePlp, "path"_a, "frames"_a,
        "Writes PLP frames (one array, or a list of utterances) as featplp does.");
  m.def("read_features", &readFeatures, "path"_a, "ninp"_a = PlpConfig().nplp, "nopad"_a = false,
        "Byte-coded features as featnorm writes them, a uint8 array of codes\n"
        "(frames x ninp) per utterance.");
  m.def("write_features", &writeFeatures, "path"_a, "codes"_a, "nopad"_a = false,
        "Writes byte codes (one array, or a list of utterances) as featnorm does.");
  m.def("read_lna", &readLna, "path"_a, "nphones"_a = 40,
        "LNA frames as netrun writes them, a uint8 array of codes (frames x nphones)\n"
        "per utterance.");
  m.def("write_lna", &writeLna, "path"_a, "lna"_a,
        "Writes LNA codes (one array, or a list of utterances) as netrun does.");
  m.def("read_samples", &readSamples, "path"_a,
        "An utterance sample stream (wavstream's output), an int16 array per utterance.");
  m.def("write_samples", &writeSamples, "path"_a, "samples"_a,
        "Writes an utterance sample stream as wavstream does: each int16 array then\n"
        "the end mark -32768 (a sample -32768 inside an utterance is written -32767).");
  m.def("read_phones", &readPhones, "path"_a, "The phone names of a phone set file.");
  m.def("write_phones", &writePhones, "path"_a, "phones"_a, "Writes a phone set file.");
}

}  // namespace tarnopy
