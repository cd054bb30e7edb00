// lnadecode and phonescore: the phone-loop search on hand-made LNA frames
// whose best path is known, the error paths, and the scorer's alignment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lnadecode/phoneloop.h"
#include "lnadecode/score.h"
#include "testsupport.h"

using namespace tarno;

namespace {

const std::vector<std::string> kPhones = {"a", "b", "c", "sil"};

// One LNA frame: the named phone at probability ~0.98, the others at the
// floor code 255; `last` sets the end-of-utterance flag.
std::string frame(char phone, bool last = false) {
  std::string f(1 + kPhones.size(), static_cast<char>(255));
  f[0] = last ? static_cast<char>(0x80) : 0;
  const int index = phone == '_' ? 3 : phone - 'a';
  f[1 + index] = 0;
  return f;
}

// An utterance written as one letter per frame ('_' is sil).
std::string utterance(const std::string& phones) {
  std::string out;
  for (size_t i = 0; i < phones.size(); i++) out += frame(phones[i], i + 1 == phones.size());
  return out;
}

struct Files {
  TempDir dir;
  std::string phi, priors;
  Files() {
    phi = dir.file("p.phi");
    priors = dir.file("p.priors");
    std::string text = "PHI\n4\n", pri = "# uniform\n";
    for (const std::string& p : kPhones) text += p + " 0 0 0 0\n", pri += p + " 0.25\n";
    writeFile(phi, text);
    writeFile(priors, pri);
  }
  RunResult decode(const std::string& options, const std::string& lna) {
    return run(bin("lnadecode") + " " + options + " " + quote(phi) + " " + quote(priors), lna);
  }
};

}  // namespace

// Frames whose best path is known: minimum durations hide short blips, the
// insertion penalty decides whether a short phone is worth a change.
TEST(LnadecodeCli, BestPathOfHandMadeFrames) {
  Files files;
  struct Case {
    std::string options, frames, expected;
  } cases[] = {
      {"", "aaabbbb___", "a b sil\n"},
      {"", "bbbbcbbbb", "b\n"},                          // one frame of c: shorter than 3
      {"-mindur 1 -penalty 0", "bbbbcbbbb", "b c b\n"},  // no minimum, no penalty
      {"-mindur 1 -penalty -30", "bbbbcbbbb", "b\n"},    // the change costs more than c gains
      {"-mindur 2", "aabbaa", "a b a\n"},
      {"", "ab", "a\n"},                // shorter than the minimum: one phone
      {"", "aaaccc|bbbb", "a c\nb\n"},  // two utterances, two lines
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + " " + c.frames);
    std::string lna, part;
    for (char ch : c.frames + "|") {
      if (ch == '|') {
        lna += utterance(part);
        part.clear();
      } else {
        part += ch;
      }
    }
    RunResult r = files.decode(c.options, lna);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }
}

// Priors divide the posteriors: with two phones equally likely in every
// frame, the one with the smaller prior wins.
TEST(LnadecodeCli, PriorsDivideThePosteriors) {
  Files files;
  std::string f(5, static_cast<char>(255));
  f[0] = 0, f[1] = 17, f[2] = 17;  // a and b at about 0.49 each
  std::string lna;
  for (int i = 0; i < 6; i++) lna += f;
  lna[5 * 5] = static_cast<char>(0x80);
  writeFile(files.priors, "a 0.4\nb 0.1\nc 0.25\nsil 0.25\n");
  RunResult r = files.decode("", lna);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "b\n");
  r = files.decode("-priorscale 0", lna);  // without priors the first of equals wins
  EXPECT_EQ(r.out, "a\n");
}

TEST(LnadecodeCli, CtmGivesStartDurationPhone) {
  Files files;
  RunResult r = files.decode("-ctm", utterance("aaabbbb___"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0.000 0.048 a\n0.048 0.064 b\n0.112 0.048 sil\n\n");
}

// Frames after the last end-of-utterance mark still make a line.
TEST(LnadecodeCli, UnfinishedUtteranceAtEndOfInput) {
  Files files;
  std::string lna = utterance("aaaa") + frame('b') + frame('b') + frame('b');
  RunResult r = files.decode("", lna);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a\nb\n");
}

TEST(LnadecodeCli, BadInputsGiveClearErrors) {
  Files files;
  writeFile(files.dir.file("notphi"), "PHX\n4\n");
  struct Case {
    std::string what, command, input, message;
  } cases[] = {
      {"truncated frame", "", utterance("aaaa") + frame('b').substr(0, 3),
       "inside frame 4 (3 of 5 bytes"},
      {"frames of 6 phones", "",
       std::string("\0\0\377\377\377\377\377", 7) + std::string("\x80\0\377\377\377\377\377", 7) +
           std::string("\0\0\377\377\377\377\377", 7),
       "sum to"},
      {"unreadable phone set", "missing.phi", "", "missing.phi"},
      {"not a phone set", "notphi", "", "No magic number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = c.command.empty()
                      ? files.decode("", c.input)
                      : run(bin("lnadecode") + " " + quote(files.dir.file(c.command)) + " " +
                                quote(files.priors),
                            c.input);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The utterance finished before the truncated frame is still written.
  RunResult r = files.decode("", utterance("aaaa") + frame('b').substr(0, 3));
  EXPECT_EQ(r.out, "a\n");
  // Priors that do not follow the phone set.
  writeFile(files.priors, "a 0.25\nc 0.25\nb 0.25\nsil 0.25\n");
  r = files.decode("", utterance("aaaa"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("p.priors:2: phone \"c\" where the phone set has \"b\""), std::string::npos)
      << r.err;
  // Text after the prior is refused, as in the other model files.
  writeFile(files.priors, "a 0.25 junk\nb 0.25\nc 0.25\nsil 0.25\n");
  r = files.decode("", utterance("aaaa"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(
      r.err.find("p.priors:1: expected \"phone prior\" with 0 < prior <= 1, got: a 0.25 junk"),
      std::string::npos)
      << r.err;
}

// Levenshtein alignment: a table of reference / recognised pairs.
TEST(LnadecodeScore, AlignmentCountsEditsOfLeastCost) {
  struct Case {
    std::string ref, hyp;
    int sub, del, ins;
  } cases[] = {
      {"a b c", "a b c", 0, 0, 0},
      {"a b c", "a x c", 1, 0, 0},
      {"a b c", "a c", 0, 1, 0},
      {"a b c", "a b x c", 0, 0, 1},
      {"a b c", "", 0, 3, 0},
      {"", "a b", 0, 0, 2},
      {"a b c d", "a x c d e", 1, 0, 1},
      // Least cost 2: two substitutions rather than a deletion and an insertion.
      {"a b", "b a", 2, 0, 0},
      {"a a b b", "a b", 0, 2, 0},
      // sil is left out.
      {"sil a sil", "a", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref + " / " + c.hyp);
    EditCounts e = alignPhones(splitPhones(c.ref, true), splitPhones(c.hyp, true));
    EXPECT_EQ(e.substitutions, c.sub);
    EXPECT_EQ(e.deletions, c.del);
    EXPECT_EQ(e.insertions, c.ins);
    EXPECT_EQ(e.reference, static_cast<int>(splitPhones(c.ref, true).size()));
  }
}

TEST(LnadecodeScore, PhoneErrorRatePerUtteranceAndTotal) {
  TempDir dir;
  writeFile(dir.file("ref"), "u1: sil a b c d sil\nu2: a b\n");
  writeFile(dir.file("hyp"), "a x c d\nsil a b e\n");
  RunResult r =
      run(bin("phonescore") + " " + quote(dir.file("ref")) + " " + quote(dir.file("hyp")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "u1: 4 phones, 1 sub, 0 del, 0 ins, PER 25.0%\n"
            "u2: 2 phones, 0 sub, 0 del, 1 ins, PER 50.0%\n"
            "total: 6 phones, 1 sub, 0 del, 1 ins, PER 33.3%\n");
  writeFile(dir.file("hyp"), "a b\n");
  r = run(bin("phonescore") + " " + quote(dir.file("ref")) + " " + quote(dir.file("hyp")));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("has 2 lines but"), std::string::npos) << r.err;
}

// Frame accuracy: the most likely phone of every frame against the labels.
TEST(LnadecodeScore, FrameAccuracyAgainstLabels) {
  Files files;
  writeFile(files.dir.file("u.lna"), utterance("aaab") + utterance("__cc"));
  writeFile(files.dir.file("1.lab"), "0 3 a\n3 4 a\n");
  writeFile(files.dir.file("2.lab"), "0 2 sil\n2 4 c\n");
  const std::string cmd = bin("phonescore") + " -lna " + quote(files.dir.file("u.lna")) + " -phi " +
                          quote(files.phi) + " " + quote(files.dir.file("1.lab")) + " " +
                          quote(files.dir.file("2.lab"));
  RunResult r = run(cmd);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1.lab: 4 frames, 3 correct, frame accuracy 75.0%"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("total: 8 frames, 7 correct, frame accuracy 87.5%"), std::string::npos)
      << r.out;
  writeFile(files.dir.file("2.lab"), "0 2 sil\n2 5 c\n");
  r = run(cmd);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("utterance 2 has 4 frames but"), std::string::npos) << r.err;
}

// The phone set and the priors swapped: the message keeps the reader's words
// and names the file with a hint.
TEST(LnadecodeCli, SwappedPhoneSetAndPriorsAreNamed) {
  Files files;
  RunResult r =
      run(bin("lnadecode") + " " + quote(files.priors) + " " + quote(files.phi), utterance("aaaa"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("SreadPhi: No magic number: File starts with # un (" + files.priors +
                       " is not a phone set (PHI) file: did you swap the phone set and the "
                       "priors?)"),
            std::string::npos)
      << r.err;
}

// Values that parse but make no sense are refused, naming the option.
TEST(LnadecodeCli, OptionValuesOutOfRangeAreRefused) {
  Files files;
  struct Case {
    std::string options, message;
  } cases[] = {
      {"-priorscale 1e38", "-priorscale 1e+38: expected 0 to 10"},
      {"-penalty 2", "-penalty 2: expected -1000 to 0"},
      {"-penalty -1e30", "-penalty -1e+30: expected -1000 to 0"},
      {"-mindur 0", "-mindur 0: expected 1 to 100"},
      {"-lmweight -1", "-lmweight -1: expected 0 to 100"},
      {"-lmpenalty 1", "-lmpenalty 1: expected -1000 to 0"},
      {"-frameshift 0", "-frameshift 0: expected more than 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    RunResult r = files.decode(c.options, utterance("aaaa"));
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// Phone set, priors and frames named .gz are read through gzip.
TEST(LnadecodeCli, CompressedInputs) {
  Files files;
  writeFile(files.dir.file("u.lna"), utterance("aaabbbb___"));
  for (const std::string& f : {files.phi, files.priors, files.dir.file("u.lna")})
    ASSERT_EQ(run("gzip -c " + quote(f) + " > " + quote(f + ".gz")).status, 0);
  RunResult r = run(bin("lnadecode") + " " + quote(files.phi + ".gz") + " " +
                    quote(files.priors + ".gz") + " " + quote(files.dir.file("u.lna.gz")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a b sil\n");
}

// A model folder: its decode.txt sets what the command line does not, its
// phones.arpa scores the phone sequence; -nolm leaves the model out.
TEST(LnadecodeCli, ModelFolderWithSettingsAndLanguageModel) {
  Files files;
  const std::string model = files.dir.file("model");
  ASSERT_EQ(run("mkdir " + quote(model)).status, 0);
  writeFile(model + "/phones.phi", readFile(files.phi));
  writeFile(model + "/priors.txt", readFile(files.priors));
  const std::string lna = utterance("bbbbcbbbb");
  auto decode = [&](const std::string& options) {
    return run(bin("lnadecode") + " -model " + quote(model) + " " + options, lna);
  };
  RunResult r = decode("");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "b\n");  // built-in settings: c is too short
  writeFile(model + "/decode.txt", "# tuned\nmindur 1\n\npenalty 0\n");
  EXPECT_EQ(decode("").out, "b c b\n");
  EXPECT_EQ(decode("-penalty -30").out, "b\n");  // the command line wins
  // The positional phone set and priors use the folder's settings too.
  r = run(bin("lnadecode") + " -model " + quote(model) + " " + quote(files.phi) + " " +
              quote(files.priors),
          lna);
  EXPECT_EQ(r.out, "b c b\n") << r.err;
  // A bigram that makes c after b unlikely.
  writeFile(model + "/phones.arpa",
            "\\data\\\nngram 1=6\nngram 2=1\n\n\\1-grams:\n-0.6 a\n-0.6 b\n-0.6 c\n-0.6 sil\n"
            "-99 <s>\n-0.6 </s>\n\n\\2-grams:\n-5 b c\n\n\\end\\\n");
  writeFile(model + "/decode.txt", "mindur 1\npenalty 0\nlmweight 1\nlmpenalty 0\n");
  r = decode("");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "b\n");
  EXPECT_EQ(decode("-nolm").out, "b c b\n");
  EXPECT_EQ(decode("-lmweight 0").out, "b c b\n");

  struct Case {
    std::string what, decodeTxt, arpa, message;
  } cases[] = {
      {"unknown setting", "mindur 1\nbeam 3\n", "", "decode.txt:2: unknown setting \"beam\""},
      {"not a number", "penalty -3x\n", "", "decode.txt:1: expected \"NAME VALUE\""},
      {"out of range", "priorscale 1e38\n", "", "decode.txt:1: -priorscale 1e+38: expected"},
      {"phone missing from the model", "",
       "\\data\\\nngram 1=2\n\n\\1-grams:\n-0.3 a\n-0.3 b\n\n\\end\\\n",
       "phones.arpa: the phone \"c\" of the phone set is not a word of the language model"},
      {"malformed model", "", "\\data\\\nngram 1=2\n\n\\1-grams:\n-0.3 a\n\\end\\\n",
       "phones.arpa:6: not an ARPA language model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(model + "/decode.txt", c.decodeTxt);
    writeFile(model + "/phones.arpa", c.arpa.empty() ? readFile(model + "/phones.arpa") : c.arpa);
    r = decode("");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  r = run(bin("lnadecode") + " -model " + quote(files.dir.file("none")), lna);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("cannot read the model folder"), std::string::npos) << r.err;
}

// A long utterance without end marks, cut short: every phone recognised
// before the fault is written (the settled part and the rest).
TEST(LnadecodeCli, LongUtteranceCutShortKeepsWhatWasRecognised) {
  Files files;
  std::string lna;
  for (int i = 0; i < 3000; i++)
    for (int k = 0; k < 5; k++) lna += frame("abc"[i % 3]);
  // The first 2000 phones and then a frame cut short: what settled before
  // it, and the rest of the utterance, are written before the error.
  RunResult r = files.decode("", lna.substr(0, 10000 * 5) + frame('a').substr(0, 2));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("input ends inside frame 10000"), std::string::npos) << r.err;
  std::string expected;
  for (int i = 0; i < 2000; i++) expected += std::string(i ? " " : "") + "abc"[i % 3];
  EXPECT_EQ(r.out, expected + "\n");
}

// Named utterances are matched by name; the report lists the confusions.
TEST(LnadecodeScore, UtterancesMatchedByNameAndConfusionsListed) {
  TempDir dir;
  writeFile(dir.file("ref"), "u1: a b c d\nu2: a b\nu3:\n");
  writeFile(dir.file("hyp"), "u3: x y\nu2: a c\nu1: a x c d\n");
  RunResult r = run(bin("phonescore") + " -confusions 5 " + quote(dir.file("ref")) + " " +
                    quote(dir.file("hyp")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "u1: 4 phones, 1 sub, 0 del, 0 ins, PER 25.0%\n"
            "u2: 2 phones, 1 sub, 0 del, 0 ins, PER 50.0%\n"
            "u3: 0 phones, 0 sub, 0 del, 2 ins, PER undefined (insertions without reference "
            "phones)\n"
            "substitutions (reference -> recognised), most frequent first:\n"
            "  b -> c: 1\n"
            "  b -> x: 1\n"
            "total: 6 phones, 2 sub, 0 del, 2 ins, PER 66.7%\n");
}

TEST(LnadecodeScore, BadInputsAreErrors) {
  TempDir dir;
  writeFile(dir.file("ref"), "u1: a b\nu2: c\n");
  struct Case {
    std::string what, hyp, args, message;
  } cases[] = {
      {"missing utterance", "u1: a b\n", "", "hyp has no utterance u2 (line 2 of"},
      {"extra utterance", "u1: a\nu2: c\nu9: c\n", "", "hyp:3: utterance u9 is not in"},
      {"named twice", "u1: a\nu1: c\n", "", "hyp:2: utterance u1 is named twice"},
      {"a phone with a colon", "u1: a:b:\nu2: c\n", "", "hyp:1: \"a:b:\" is not a phone"},
      {"unnamed among named", "u1: a\nc\n", "", "hyp:2: a line without a name among named"},
      {"folders", "", "DIR DIR", "is a folder, not a file of phone strings"},
      {"report not written", "u1: a b\nu2: c\n", "> /dev/full", "write error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir.file("hyp"), c.hyp);
    std::string args = quote(dir.file("ref")) + " " + quote(dir.file("hyp")) + " " + c.args;
    if (c.args == "DIR DIR") args = quote(dir.path()) + " " + quote(dir.path());
    RunResult r = run(bin("phonescore") + " " + args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Frames: an LNA file with more utterances than label files.
  Files files;
  writeFile(files.dir.file("u.lna"), utterance("aaab") + utterance("cc"));
  writeFile(files.dir.file("1.lab"), "0 4 a\n");
  RunResult r = run(bin("phonescore") + " -lna " + quote(files.dir.file("u.lna")) + " -phi " +
                    quote(files.phi) + " " + quote(files.dir.file("1.lab")));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("u.lna holds more utterances than the 1 label files"), std::string::npos)
      << r.err;
}

// Long strings: the band keeps the alignment fast when they are alike, and
// strings too unlike for the band's limit are refused with a message.
TEST(LnadecodeScore, LongStringsAlignInABand) {
  std::vector<std::string> ref, hyp;
  uint32_t seed = 1;
  for (int i = 0; i < 40000; i++) {
    seed = seed * 1664525u + 1013904223u;
    ref.push_back(std::string(1, static_cast<char>('a' + (seed >> 24) % 20)));
  }
  hyp = ref;
  hyp.erase(hyp.begin() + 100, hyp.begin() + 130);
  hyp[20000] = "z";
  hyp.insert(hyp.begin() + 30000, 50, "y");
  std::vector<std::pair<std::string, std::string>> pairs;
  EditCounts e = alignPhones(ref, hyp, &pairs);
  EXPECT_EQ(e.substitutions, 1);
  EXPECT_EQ(e.deletions, 30);
  EXPECT_EQ(e.insertions, 50);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].second, "z");
  // Unlike strings of 40000 phones would need more than a million cells.
  std::vector<std::string> other(40000, "q");
  EXPECT_EXIT(alignPhones(ref, other, nullptr, "u7", 1e6), testing::ExitedWithCode(1),
              "u7: 40000 and 40000 phones differ too much to align within 1000000 cells");
}

// Without a phone set on the command line the model folder share/tarno/en40
// above the program's bin folder is used, wherever that tree lies (here a
// copy of the program in a temporary tree).
TEST(LnadecodeCli, ShippedModelFoundBesideTheProgram) {
  Files files;
  const std::string tree = files.dir.file("inst"), model = tree + "/share/tarno/en40";
  ASSERT_EQ(run("mkdir -p " + quote(tree + "/bin") + " && cp " + quote(bin("lnadecode")) + " " +
                quote(tree + "/bin/"))
                .status,
            0);
  const std::string program = quote(tree + "/bin/lnadecode");
  writeFile(files.dir.file("u.lna"), utterance("bbbbcbbbb"));
  RunResult r = run(program, utterance("bbbbcbbbb"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no shipped model found beside the program"), std::string::npos) << r.err;
  // Help (with the built-in settings), information and version need no model.
  for (const char* flag : {"-help", "-info", "-version"})
    EXPECT_EQ(run(program + " " + flag).status, 0) << flag;

  ASSERT_EQ(run("mkdir -p " + quote(model)).status, 0);
  writeFile(model + "/phones.phi", readFile(files.phi));
  writeFile(model + "/priors.txt", readFile(files.priors));
  writeFile(model + "/decode.txt", "mindur 1\npenalty 0\nlmweight 1\nlmpenalty 0\n");
  writeFile(model + "/phones.arpa",
            "\\data\\\nngram 1=6\nngram 2=1\n\n\\1-grams:\n-0.6 a\n-0.6 b\n-0.6 c\n-0.6 sil\n"
            "-99 <s>\n-0.6 </s>\n\n\\2-grams:\n-5 b c\n\n\\end\\\n");
  struct Case {
    std::string args, expected;
  } cases[] = {
      {"", "b\n"},                                            // from standard input
      {quote(files.dir.file("u.lna")), "b\n"},                // one file: the frames
      {"-nolm", "b c b\n"},                                   // the folder's settings, no bigram
      {quote(files.phi) + " " + quote(files.priors), "b\n"},  // built-in settings
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    r = run(program + " " + c.args, utterance("bbbbcbbbb"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }
}

// A decode.txt or phones.arpa of the model folder that exists but cannot be
// read is an error naming it; only a missing name means "none". -nolm and
// -lm leave the folder's language model unread.
TEST(LnadecodeCli, ModelFilesThatCannotBeReadAreNamed) {
  Files files;
  const std::string model = files.dir.file("model");
  ASSERT_EQ(run("mkdir " + quote(model)).status, 0);
  writeFile(model + "/phones.phi", readFile(files.phi));
  writeFile(model + "/priors.txt", readFile(files.priors));
  const std::string lna = utterance("bbbbcbbbb");
  struct Case {
    std::string make, message;
  } kinds[] = {
      {"ln -s nowhere", "a symbolic link to nothing"},
      {"mkdir", "a folder, not a file"},
      {"mkfifo", "not a regular file"},
  };
  for (const char* name : {"decode.txt", "phones.arpa"}) {
    const std::string path = model + "/" + name;
    for (const Case& c : kinds) {
      SCOPED_TRACE(std::string(name) + ": " + c.make);
      ASSERT_EQ(run("rm -rf " + quote(path) + " && " + c.make + " " + quote(path)).status, 0);
      RunResult r = run(bin("lnadecode") + " -model " + quote(model), lna);
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("cannot read " + path + ": " + c.message), std::string::npos) << r.err;
    }
    ASSERT_EQ(run("rm -rf " + quote(path)).status, 0);
  }
  ASSERT_EQ(run("ln -s nowhere " + quote(model + "/phones.arpa")).status, 0);
  for (const std::string& options :
       {std::string("-nolm"), "-lm " + quote(files.dir.file("none.arpa")) + " -nolm"}) {
    RunResult r = run(bin("lnadecode") + " -model " + quote(model) + " " + options, lna);
    EXPECT_EQ(r.status, 0) << options << "\n" << r.err;
    EXPECT_EQ(r.out, "b\n") << options;
  }
}

// -help shows the settings in force for the model found (decode.txt over
// the defaults, the command line over both); -modelfile names the model's
// files for scripts.
TEST(LnadecodeCli, HelpShowsTheModelsSettingsAndModelFileNamesFiles) {
  Files files;
  const std::string model = files.dir.file("model");
  ASSERT_EQ(run("mkdir " + quote(model)).status, 0);
  writeFile(model + "/decode.txt", "mindur 7\nlmweight 2.5\n");
  RunResult r = run(bin("lnadecode") + " -model " + quote(model) + " -help");
  ASSERT_EQ(r.status, 0) << r.err;
  auto shown = [&](const std::string& flag) {
    const size_t at = r.out.find("    " + flag + " ");
    if (at == std::string::npos) return std::string("(missing)");
    std::string rest = r.out.substr(at + 4 + flag.size());
    rest = rest.substr(rest.find_first_not_of(' '));
    return rest.substr(0, rest.find(' '));
  };
  EXPECT_EQ(shown("-mindur"), "7") << r.out;
  EXPECT_EQ(shown("-lmweight"), "2.500000") << r.out;
  EXPECT_EQ(shown("-penalty"), "-3.000000") << r.out;  // not in decode.txt: the default
  EXPECT_NE(r.out.find("(1 to 100)"), std::string::npos) << r.out;

  r = run(bin("lnadecode") + " -model " + quote(model) + " -modelfile phones");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, model + "/phones.phi\n");
  r = run(bin("lnadecode") + " -model " + quote(model) + " -modelfile weights");
  EXPECT_EQ(r.out, model + "/net.wts\n");
  r = run(bin("lnadecode") + " -model " + quote(model) + " -modelfile beam");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("-modelfile beam: expected one of weights, network, phones"),
            std::string::npos)
      << r.err;
}
