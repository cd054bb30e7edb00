// lnadecode: recognises phone strings in a stream of LNA frames.
//
//   ... | netrun models/en40/net.wts - - | lnadecode
//   ... | lnadecode -model DIR [lna-file]
//   ... | lnadecode phones.phi priors.txt [lna-file]
//
// Reads LNA frames (a flag byte, one code per phone of the phone set) from a
// file or standard input, utterance by utterance (bit 7 of the flag ends an
// utterance), and writes one line per utterance with the recognised phones,
// the phones of a line as soon as every path of the search agrees on them
// and the line's end as soon as the utterance's last frame has arrived. With
// -ctm it writes one line "start duration phone" per phone instead (seconds
// from the start of the utterance) and an empty line after each utterance.
//
// The model: without a phone set and priors on the command line, the model
// folder of -model, or else the shipped one (share/tarno/en40 beside the
// program's folder), gives phones.phi, priors.txt, the tuned settings of
// decode.txt and the phone language model phones.arpa when it has them.
// Options on the command line override decode.txt; -help shows the values
// in force for the model found. A phone set and priors named on the command
// line are used with the built-in settings and no language model, unless
// -model names a folder for those. -modelfile KIND prints the name of the
// model folder's file of that kind (modelfolder.h) and ends, for scripts.
//
// The decoder core (decoder.h) finds the files, reads the model and runs the
// frame loop; the search is a Viterbi pass over a loop of phones
// (phoneloop.h).
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "lnadecode/decoder.h"
#include "lnadecode/settings.h"
#include "slib/lna/modelfolder.h"
#include "slib/slib.h"

namespace {

// The program's own options; the settings' options come from their table.
struct Options {
  const char* model = nullptr;
  const char* lm = nullptr;
  const char* modelFile = nullptr;
  int ctm = 0, noCheck = 0, noLm = 0;
};

std::vector<SargOption> ownRows(Options& o) {
  return {
      {"-model", "%s", &o.model, "model folder: phones.phi, priors.txt, decode.txt, phones.arpa"},
      {"-lm", "%s", &o.lm, "phone language model (ARPA) instead of the model folder's"},
      {"-nolm", nullptr, &o.noLm, "decode without the phone language model"},
      {"-ctm", nullptr, &o.ctm, "write start, duration and phone per line"},
      {"-nocheck", nullptr, &o.noCheck, "accept frames whose probabilities do not sum to 1"},
      {"-modelfile", "%s", &o.modelFile,
       "print the model folder's file of this kind (phones, lm, ...) and exit"},
  };
}

// The option rows in the order SgetArgsRows reads them: the program's, then
// the settings'.
int parseCommandLine(int argc, char** argv, std::vector<SargOption>& own, SargOption* settings) {
  const char* const help[] = {"-h", "-help", nullptr};
  const SargOption* groups[] = {own.data(), settings};
  const int sizes[] = {static_cast<int>(own.size()), kDecodeSettings.n};
  int first = 0;
  SgetArgsRows(argc, argv, &first, nullptr, help, "-info",
               "lnadecode [options] [phone-set priors] [lna-file]: phones of LNA frames; without a "
               "phone set and priors the model folder of -model or the shipped one is used\n",
               "-version", "1.0", groups, sizes, 2);
  return first;
}

// Where the options end and the file arguments begin, as SgetArgsRows will
// find them (options come first, each with its value, until the first
// argument that is no option), with the program's own options stored on the
// way: which model and language model to read must be known before the
// parse, whose help shows the settings in force for them.
int scanCommandLine(int argc, char** argv, const std::vector<SargOption>& own,
                    const SargOption* settings) {
  int i = 1;
  while (i < argc) {
    const SargOption* row = nullptr;
    bool ownRow = false;
    for (const SargOption& r : own)
      if (strcmp(argv[i], r.flag) == 0) row = &r, ownRow = true;
    for (int k = 0; k < kDecodeSettings.n; k++)
      if (strcmp(argv[i], settings[k].flag) == 0) row = &settings[k], ownRow = false;
    if (!row) break;
    if (!row->format) {
      if (ownRow) *static_cast<int*>(row->address) = 1;
      i++;
      continue;
    }
    if (i + 1 >= argc) return argc;  // the parse reports it
    if (ownRow && strcmp(row->format, "%s") == 0)
      *static_cast<const char**>(row->address) = argv[i + 1];
    i += 2;
  }
  return i;
}

// True when one of the arguments is one of `flags`.
bool given(int argc, char** argv, std::initializer_list<const char*> flags) {
  for (int i = 1; i < argc; i++)
    for (const char* f : flags)
      if (strcmp(argv[i], f) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  ScommandName = "lnadecode";
  Options o;
  std::vector<SargOption> own = ownRows(o);
  DecodeSettings s;
  SargOption* settingRows = SsettingArgs(&kDecodeSettings, &s);

  // The model first, so that -help shows the settings in force for it.
  const int first = scanCommandLine(argc, argv, own, settingRows);
  const int nArgs = argc - first;
  const bool help = given(argc, argv, {"-h", "-help"});
  const bool infoOnly = given(argc, argv, {"-info", "-version"});
  if (nArgs > 3 && !help && !infoOnly)
    Spanic("expected at most three files: phone set, priors and LNA frames (got %d)\n", nArgs);
  DecoderRequest request;
  request.model = o.model;
  request.lm = o.lm;
  request.noLm = o.noLm;
  if (nArgs >= 2 && nArgs <= 3) {
    request.phones = argv[first];
    request.priors = argv[first + 1];
  }
  if (char* shipped = SmodelShipped()) {
    request.shipped = shipped;
    Sfree(shipped);
  }
  DecoderFiles files;
  // Help with no model to be found shows the built-in settings; -info and
  // -version need no model.
  if ((!help && !infoOnly) || (help && (o.model || request.phones || !request.shipped.empty())))
    files = findDecoderFiles(request);
  s = decodeSettingsInForce(files.settings.empty() ? nullptr : files.settings.c_str());

  // The command line over the settings in force.
  if (parseCommandLine(argc, argv, own, settingRows) != first)
    Spanic("the options could not be told from the files\n");
  Sfree(settingRows);
  checkDecodeSettings(s, "");
  if (o.modelFile) {
    const int kind = SmodelFileByKey(o.modelFile);
    if (kind < 0) {
      char* keys = SmodelFileKeys();
      const std::string list = keys;
      Sfree(keys);
      Spanic("-modelfile %s: expected one of %s\n", o.modelFile, list.c_str());
    }
    if (files.modelDir.empty()) Spanic("-modelfile: no model folder\n");
    char* path = SmodelPath(files.modelDir.c_str(), static_cast<SmodelFile>(kind));
    printf("%s\n", path);
    Sfree(path);
    if (fflush(stdout) != 0) Sperror("writing the file name");
    return 0;
  }
  const char* lnaName = nArgs == 1 || nArgs == 3 ? argv[argc - 1] : nullptr;

  PhoneDecoder decoder;
  loadPhoneDecoder(&decoder, files, s);
  const std::vector<std::string>& phones = decoder.phones;

  FILE* lna = lnaName && strcmp(lnaName, "-") != 0 ? Sfopen(lnaName, "rb") : stdin;
  SrefuseOutputIsInput(lnaName, stdout);
  SlnaReader* reader =
      SlnaOpenReader(lna, lnaName, decoder.loop.nPhones, !o.noCheck, files.phones.c_str());
  bool lineStarted = false;
  // Writes the segments found so far; the end of an utterance ends its line.
  decodeFrames(decoder, reader,
               [&](std::vector<PhoneSegment>& path, DecodeEvent event, long, long cutAt) {
                 if (event == DecodeEvent::Cut)
                   fprintf(stderr,
                           "lnadecode: %s: the paths of the search did not agree for %ld frames: "
                           "the utterance is cut at frame %ld\n",
                           reader->name, decoder.loop.maxPending, cutAt);
                 for (const PhoneSegment& seg : path) {
                   if (o.ctm)
                     printf("%.3f %.3f %s\n", seg.start * s.frameShift, seg.frames * s.frameShift,
                            phones[seg.phone].c_str());
                   else
                     printf("%s%s", lineStarted ? " " : "", phones[seg.phone].c_str());
                   lineStarted = true;
                 }
                 const bool end = event != DecodeEvent::Settled;
                 if (end) {
                   printf("\n");
                   lineStarted = false;
                 }
                 if (!path.empty() || end)
                   if (fflush(stdout) != 0) Sperror("writing the phone strings");
               });
  if (reader->error[0]) SlnaFail(reader);
  SlnaCloseReader(reader);
  if (lna != stdin) Sfclose(lna);
  return 0;
}
