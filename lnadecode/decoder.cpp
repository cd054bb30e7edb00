/*
 * Locates a phone decoder's files, loads them and decodes LNA frames. findDecoderFiles resolves
 * the phone set, priors, settings and language model from explicit names, a -model folder or the
 * shipped model. loadPhoneDecoder reads them into a PhoneDecoder's loop, and must run before
 * decodeFrames. decodeFrames then steps a PhoneSearch frame by frame and hands each settled, cut
 * or finished stretch of path to the output callback, with one DecodeScore per utterance when
 * asked.
 */
#include "lnadecode/decoder.h"

#include <unistd.h>

#include "lnadecode/phonefiles.h"
#include "slib/lna/arpa.h"
#include "slib/lna/modelfolder.h"
#include "slib/slib.h"

// An empty string stands for a file the folder lacks; callers test it with empty().
std::string modelFileOptional(const std::string& dir, SmodelFile file) {
  char* path = SmodelOptional(dir.c_str(), file);
  if (!path) return "";
  std::string name = path;
  Sfree(path);
  return name;
}

std::string modelFilePath(const std::string& dir, SmodelFile file) {
  char* path = SmodelPath(dir.c_str(), file);
  std::string name = path;
  Sfree(path);
  return name;
}

void requireReadable(const std::string& name, const char* what) {
  if (access(name.c_str(), R_OK) != 0) Sperror("cannot read the %s %s", what, name.c_str());
}

// Explicit phones take the request's priors as given. Otherwise both come from the model folder,
// or else the shipped one. Settings and a folder language model are looked up only when a folder
// is known.
DecoderFiles findDecoderFiles(const DecoderRequest& r) {
  DecoderFiles f;
  if (r.model) {
    SmodelCheckFolder(r.model, "-model");
    f.modelDir = r.model;
  }
  if (r.phones) {
    f.phones = r.phones;
    f.priors = r.priors;
  } else {
    if (f.modelDir.empty()) {
      if (r.shipped.empty())
        Spanic(
            "no phone set and priors given and no shipped model found beside %s: name them, or a "
            "model folder with -model\n",
            r.shippedWhere);
      f.modelDir = r.shipped;
    }
    f.phones = modelFilePath(f.modelDir, SMODEL_PHONES);
    f.priors = modelFilePath(f.modelDir, SMODEL_PRIORS);
  }
  if (!f.modelDir.empty()) {
    f.settings = modelFileOptional(f.modelDir, SMODEL_DECODE);
    if (!r.lm && !r.noLm) f.lm = modelFileOptional(f.modelDir, SMODEL_LM);
  }
  // An explicit language model replaces the folder's, and noLm keeps f.lm empty on both routes.
  if (r.lm && !r.noLm) f.lm = r.lm;
  return f;
}

void loadPhoneDecoder(PhoneDecoder* d, const DecoderFiles& files, const DecodeSettings& settings) {
  d->phones = readPhoneSet(files.phones.c_str(), "did you swap the phone set and the priors?");
  PhoneLoop& loop = d->loop;
  loop.nPhones = static_cast<int>(d->phones.size());
  loop.settings = settings;
  if (loop.nPhones > 32767) Spanic("%s: too many phones\n", files.phones.c_str());
  loop.logPrior = readLogPriors(files.priors.c_str(), d->phones);
  d->lmUsed.clear();
  // lmUsed is left empty unless a bigram was actually built, which needs a named model and a
  // positive weight.
  if (!files.lm.empty() && settings.lmWeight > 0.0f) {
    const char* name = files.lm.c_str();
    if (access(name, R_OK) != 0) Sperror("cannot read the language model %s", name);
    SarpaModel* lm = SreadArpa(name);
    setPhoneBigram(loop, lm, d->phones, name);
    SfreeArpa(lm);
    d->lmUsed = files.lm;
  }
}

void decodeFrames(const PhoneDecoder& d, SlnaReader* reader, const DecodeOutput& output,
                  std::vector<DecodeScore>* scores) {
  const PhoneLoop& loop = d.loop;
  float codeToLog[256];
  // A table of all 256 codes, so each posterior is a lookup.
  for (int c = 0; c < 256; c++) codeToLog[c] = SlnaCodeToLog(c);
  std::vector<float> logPost(loop.nPhones);
  PhoneSearch search(loop);
  std::vector<PhoneSegment> path;
  path.reserve(1024);
  long taken = 0;         // frames of the stream stepped
  DecodeScore utterance;  // the parts of the utterance in hand so far
  long utteranceStart = 0;
  auto hand = [&](DecodeEvent event, long utteranceFrames) {
    // Settled pieces add no score; Cut and End add the finished search's path score.
    if (event != DecodeEvent::Settled) utterance.score += search.pathScore();
    if (event == DecodeEvent::End) {
      // Counts stream frames since the previous End, so an utterance's cuts stay inside it.
      utterance.frames = taken - utteranceStart;
      utteranceStart = taken;
      if (scores) scores->push_back(utterance);
      utterance = DecodeScore();
    }
    output(path, event, taken, utteranceFrames);
    path.clear();
  };
  for (;;) {
    const unsigned char* codes = nullptr;
    int last = 0;
    if (SlnaReadFrame(reader, &codes, &last) <= 0) break;
    for (int p = 0; p < loop.nPhones; p++) logPost[p] = codeToLog[codes[p]];
    // A refused frame closes the current stretch as a Cut; the same frame is then stepped into the
    // fresh search.
    if (!search.step(logPost.data(), path)) {
      const long frames = search.frames();
      search.finish(path);
      hand(DecodeEvent::Cut, frames);
      search.step(logPost.data(), path);
    }
    taken++;
    if (last) {
      search.finish(path);
      hand(DecodeEvent::End, 0);
    } else if (!path.empty()) {
      hand(DecodeEvent::Settled, 0);
    }
  }
  // Frames after the last end-of-utterance mark, or before a fault, still
  // make an utterance.
  if (search.frames() > 0) {
    search.finish(path);
    hand(DecodeEvent::End, 0);
  }
}
