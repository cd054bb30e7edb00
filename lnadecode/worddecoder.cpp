/*
 * Builds a word decoder from a model folder and streams LNA frames through a word search, printing
 * the words. loadWordDecoder resolves the phone set, priors, dictionary and one source for the
 * phone network, builds that network inside the decoder and points the decoder's loop at it, so
 * the decoder must stay in place while the loop is in use. decodeWordStream turns each frame's
 * byte codes into log posteriors, steps the search and prints segments as they settle.
 * freeWordDecoder releases the language model and clears both pointers to it.
 */
#include "lnadecode/worddecoder.h"

#include "lnadecode/decoder.h"
#include "lnadecode/phonefiles.h"
#include "slib/lna/lna.h"
#include "slib/lna/modelfolder.h"
#include "slib/slib.h"

void loadWordDecoder(WordDecoder* d, const std::string& modelDir, const DecodeSettings& s,
                     const WordDecodeSettings& w, const WordSources& src) {
  const std::string priorsName = modelFilePath(modelDir, SMODEL_PRIORS);
  d->phoneSet = modelFilePath(modelDir, SMODEL_PHONES);
  const std::string dictName = src.dict ? src.dict : modelFileOptional(modelDir, SMODEL_WORDS_DICT);
  if (dictName.empty())
    Spanic("%s has no words.dict: name a dictionary with -dict\n", modelDir.c_str());
  // An explicit -lm wins over the folder's words.arpa. The name "none" leaves no model; with
  // src.lm set this passes the check below and falls through to the plain lexicon network.
  std::string lmName = src.lm ? src.lm : modelFileOptional(modelDir, SMODEL_WORDS_LM);
  if (lmName == "none") lmName.clear();
  if (lmName.empty() && !src.lm && !src.jsgf && !src.kws)
    Spanic(
        "%s has no words.arpa: name a language model with -lm, a grammar with -jsgf or -lm none\n",
        modelDir.c_str());

  d->phones = readPhoneSet(d->phoneSet.c_str());
  // Every network built below models the pauses between words with this phone.
  const int silPhone = phoneIndex(d->phones, "sil");
  if (silPhone < 0)
    Spanic("%s: the phone set has no \"sil\" for the pauses between words\n", d->phoneSet.c_str());
  WordLoop& loop = d->loop;
  loop.nPhones = static_cast<int>(d->phones.size());
  loop.settings = s;
  loop.words = w;
  loop.logPrior = readLogPriors(priorsName.c_str(), d->phones);
  requireReadable(dictName, "dictionary");
  const Lexicon lex = readLexiconFile(dictName.c_str(), d->phones);

  d->spotting = src.kws != nullptr;
  // Only one network source is used, in this order: key phrases, then grammar, then language
  // model, then the lexicon alone.
  if (src.kws) {
    requireReadable(src.kws, "key phrases");
    const std::vector<KeyPhrase> phrases = readKeyPhrasesFile(src.kws, w.kwsThreshold);
    d->net = phoneNetOfKeyPhrases(phrases, lex, loop.nPhones, silPhone, w.fillerPenalty,
                                  w.silPenalty, src.kws);
  } else if (src.jsgf) {
    requireReadable(src.jsgf, "grammar");
    const WordGraph g = readJsgfFile(src.jsgf, src.rule);
    d->net = phoneNetOfGraph(g, lex, silPhone, w.grammarPenalty, w.silPenalty, src.jsgf);
  } else if (!lmName.empty()) {
    requireReadable(lmName, "language model");
    d->lm = SreadArpa(lmName.c_str());
    int leftOut = 0;
    d->net = phoneNetOfLanguageModel(lex, d->lm, w.lmWeight, silPhone, w.wordPenalty, w.silPenalty,
                                     &leftOut);
    // Only the language model case keeps the model in the loop, and freeWordDecoder clears it
    // again.
    loop.lm = d->lm;
  } else {
    d->net = phoneNetOfLexicon(lex, silPhone, w.wordPenalty, w.silPenalty);
  }
  // The loop points into the decoder, so a copied or moved WordDecoder would leave loop.net
  // pointing at the old network.
  loop.net = &d->net;
}

void freeWordDecoder(WordDecoder* d) {
  SfreeArpa(d->lm);
  d->lm = nullptr;
  d->loop.lm = nullptr;
}

void decodeWordStream(const WordDecoder& d, WordSearch& search, SlnaReader* reader, bool ctm,
                      FILE* out) {
  const WordLoop& loop = d.loop;
  float codeToLog[256];
  // All 256 codes are converted once, so each frame then costs one table lookup per phone.
  for (int c = 0; c < 256; c++) codeToLog[c] = SlnaCodeToLog(c);
  std::vector<float> logPost(loop.nPhones);
  std::vector<WordSegment> words;
  bool lineStarted = false;
  // In CTM or key-phrase output each segment gets its own line, with start and duration in
  // seconds; for example, start 150 and 20 frames at 0.01 s print 1.500 0.200.
  const bool perLine = ctm || d.spotting;
  const float shift = loop.settings.frameShift;

  auto write = [&](bool end) {
    for (const WordSegment& seg : words) {
      const std::string& text = d.net.labels[seg.label];
      if (perLine)
        fprintf(out, "%.3f %.3f %s %.3f\n", seg.start * shift, seg.frames * shift, text.c_str(),
                seg.confidence);
      else
        fprintf(out, "%s%s", lineStarted ? " " : "", text.c_str());
      lineStarted = true;
    }
    if (end) {
      // Key-phrase lines without -ctm already end in newlines, so no extra newline closes the
      // utterance.
      if (!d.spotting || ctm) fputc('\n', out);
      lineStarted = false;
    }
    // Flushing after each batch lets a reader of the stream see words as soon as they settle.
    if (!words.empty() || end) {
      words.clear();
      if (fflush(out) != 0) Sperror("writing the words");
    }
  };
  for (;;) {
    const unsigned char* codes = nullptr;
    int last = 0;
    if (SlnaReadFrame(reader, &codes, &last) <= 0) break;
    for (int p = 0; p < loop.nPhones; p++) logPost[p] = codeToLog[codes[p]];
    // When a frame is refused, the utterance is cut there: its remaining words are printed, and
    // the same frame starts the next utterance, as step() requires.
    if (!search.step(logPost.data(), words)) {
      fprintf(stderr,
              "%s: %s: the paths of the search did not agree for %ld frames: the utterance is cut "
              "at frame %ld\n",
              ScommandName, reader->name, loop.maxPending, search.frames());
      search.finish(words);
      write(true);
      search.step(logPost.data(), words);
    }
    // The reader's end-of-utterance flag ends the search here, so each utterance's words finish on
    // their own line.
    if (last) {
      search.finish(words);
      write(true);
    } else if (!words.empty()) {
      write(false);
    }
  }
  // Frames still pending when the stream stops without a closing flag form a last utterance.
  if (search.frames() > 0) {
    search.finish(words);
    write(true);
  }
}
