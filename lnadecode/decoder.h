// The phone decoder as lnadecode and the Python module run it: where its
// files come from (a model folder or a phone set and priors), the model read
// from them, and the frame loop over a stream of LNA frames.
//
// Finding the files: a phone set and priors named by the caller are used as
// they are; otherwise the model folder gives them: the one named (-model),
// or else the shipped one. The settings file (decode.txt) and the phone
// language model (phones.arpa) come only from a model folder named or used:
// a phone set and priors named without a folder decode with the built-in
// settings and no language model. A language model named by the caller
// replaces the folder's; "no language model" leaves it out.
#ifndef LNADECODE_DECODER_H
#define LNADECODE_DECODER_H

#include <functional>
#include <string>
#include <vector>

#include "lnadecode/phoneloop.h"
#include "lnadecode/settings.h"
#include "slib/lna/lna.h"
#include "slib/lna/modelfolder.h"

// A model folder's file of that kind (SmodelPath), and the optional one or ""
// when the folder has none (SmodelOptional: one that exists but cannot be
// read ends the process). The word decoder and the Python module use them too.
std::string modelFilePath(const std::string& dir, SmodelFile file);
std::string modelFileOptional(const std::string& dir, SmodelFile file);
// Ends the process with "cannot read the WHAT NAME" unless NAME is readable.
void requireReadable(const std::string& name, const char* what);

// What the caller asks for (null or false: not given).
struct DecoderRequest {
  const char* model = nullptr;   // model folder
  const char* phones = nullptr;  // phone set and priors, both or neither
  const char* priors = nullptr;
  const char* lm = nullptr;  // phone language model instead of the folder's
  bool noLm = false;         // no language model
  // The shipped model's folder ("" when there is none) and where it was
  // looked for, for the message when it is needed and missing.
  std::string shipped;
  const char* shippedWhere = "the program";
};

// The files found; an empty name: none.
struct DecoderFiles {
  std::string modelDir, phones, priors, settings, lm;
};

// Finds the decoder's files. A model folder that is not one, a settings file
// or language model of the folder that exists but cannot be read, or no
// phone set and no shipped model, end the process with a message.
DecoderFiles findDecoderFiles(const DecoderRequest& request);

// The model read from the files: the phone names and the search's loop.
struct PhoneDecoder {
  std::vector<std::string> phones;
  PhoneLoop loop;
  std::string lmUsed;  // the language model read, or ""
};

// Reads the phone set, the priors and (when the settings' lmweight is above
// 0) the language model of `files`; the loop takes `settings`. Any fault ends
// the process naming the file.
void loadPhoneDecoder(PhoneDecoder* decoder, const DecoderFiles& files,
                      const DecodeSettings& settings);

// What the frame loop hands out: segments that settled while the utterance
// goes on, the rest of an utterance cut because the search's paths did not
// agree for maxPending frames (the following frames start a new search),
// or the rest of an utterance at its end mark or at the end of the input.
enum class DecodeEvent { Settled, Cut, End };

// Called with the segments (starts counted from the start of the search's
// utterance; cleared after the call), the event, the frames of the stream
// taken so far and, for a cut, the frames of the utterance cut.
using DecodeOutput = std::function<void(std::vector<PhoneSegment>& segments, DecodeEvent event,
                                        long streamFrames, long utteranceFrames)>;

// The best path of an utterance: its score (PhoneSearch::pathScore, the
// parts of an utterance cut at maxPending added up) and its frames.
struct DecodeScore {
  double score = 0;
  long frames = 0;
};

// Decodes every frame `reader` gives, utterance by utterance, frame by
// frame. Stops at the end of the input or at a reader fault, which is left
// in reader->error for the caller (the frames before it are decoded). With
// `scores`, the best path's score of every utterance is appended to it at
// its end.
void decodeFrames(const PhoneDecoder& decoder, SlnaReader* reader, const DecodeOutput& output,
                  std::vector<DecodeScore>* scores = nullptr);

#endif
