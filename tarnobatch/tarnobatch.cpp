// tarnobatch: the recogniser's front end over many audio files in one
// process, the engine of scripts/batch (tarno-batch):
//
//   featplp FILE -> NAME.plp;  featnorm | netrun WEIGHTS -> NAME.lna;
//   lnadecode -model DIR < NAME.lna -> NAME.phn  (when the model has a phone set)
//   lnawords -model DIR [-jsgf G] < NAME.lna -> NAME.wrd, with -ctm NAME.ctm  (-words, -ctm)
//
// With -warps the PLP analysis of every file is tried with each frequency
// warp of a grid (featplp -freqWarp), and the outputs are those of the warp
// whose best phone path scores highest per frame (with -utt2spk: over all the
// files of the file's speaker, whose scores at every warp are found first);
// NAME.warp says which.
//
// with the bytes those programs write, but the model loaded once and shared
// by the worker threads (-j), and no process or pipe per file. Each output is
// written under a name unique to the run (NAME.lna.part.RUN) and renamed when
// every stage of the file has worked, NAME.lna last: an interrupted run
// leaves no half outputs, and a later run skips the files whose outputs
// exist. A file that fails (cannot be read, is not 16-bit audio at 16 kHz,
// looks like text, yields no frames) is reported, listed at the end and
// leaves no output; the others go on, and the status is then 1.
//
// The list: names on the command line, in a file of one name a line (-l),
// NUL-separated (-0), a Kaldi-style list of "id path" lines (-scp) whose id
// names the outputs, or scripts/batch's list of input and output-name pairs
// (-pairs, NUL-separated), of which -share K/N takes every N-th from the
// K-th.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "slib/lna/modelfolder.h"
#include "slib/slib.h"
#include "tarnobatch/stages.h"

extern char** environ;

namespace {

const char* kName = "tarnobatch";

void usage(FILE* out) {
  fprintf(
      out,
      "usage: %s [options] [audio-file ...]\n"
      "  -l LIST       read the audio files from LIST, one a line (\"-\": standard input)\n"
      "  -0            names in LIST end with a NUL byte instead of a newline\n"
      "  -scp          LIST holds Kaldi-style \"id path\" lines: outputs OUT/ID.*\n"
      "  -pairs FILE   NUL-separated pairs: audio file, output name without extension\n"
      "  -share K/N    only the entries K, K+N, K+2N, ... of the list (from 0)\n"
      "  -o DIR        output folder (default out/batch)\n"
      "  -j N          worker threads (default: the number of cores)\n"
      "  -m DIR        model folder: net.wts, phones.phi, priors.txt, decode.txt, phones.arpa\n"
      "                (default BIN/../share/tarno/en40)\n"
      "  -w FILE       weights file (default: the model's net.wts)\n"
      "  -combine DIR[,DIR...]  further model folders (net.wts, network.txt; repeatable):\n"
      "                their posteriors are merged with the main network's (lnamerge) and\n"
      "                NAME.lna holds the merge; a folder whose network.txt says reverse 1\n"
      "                runs on each utterance reversed (lnareverse)\n"
      "  -d COMMAND    phone decoder: reads NAME.lna on standard input, writes NAME.phn\n"
      "  -nodecode     no phones\n"
      "  -words        words too: NAME.wrd, lnawords' line of words per utterance\n"
      "  -ctm          words too: NAME.ctm, lnawords -ctm's lines\n"
      "  -jsgf FILE    the words of this grammar instead of the model's language model\n"
      "  -rule NAME    the grammar's rule to follow (default: every public rule)\n"
      "  -warps LIST   try these frequency warps (featplp -freqWarp; \"auto\": 0.88 to\n"
      "                1.12 in steps of 0.04) and keep the outputs of the warp whose best\n"
      "                phone path scores highest per frame; NAME.warp: the warp chosen,\n"
      "                then each warp and its score per frame\n"
      "  -utt2spk FILE one warp per speaker: \"NAME SPEAKER\" lines, NAME a file's output\n"
      "                name without folder (the id of -scp); the warp whose best paths\n"
      "                over all the speaker's files score highest per frame (with -warps)\n"
      "  -run ID       suffix of the temporary names (default: host.process)\n"
      "  -progress S   a progress line every S seconds (default 1 on a terminal, else none)\n"
      "  -quiet        no summary (the caller reports)\n"
      "Audio files are raw 16-bit samples (high byte first) or WAVE files, 16 kHz mono.\n"
      "Outputs of a file go to OUT/ + its path below the folder that all the files share,\n"
      "without its extension. Status: 0 all done, 1 a file failed, 2 bad use, 130 interrupted.\n",
      kName);
}

[[noreturn]] void misuse(const std::string& what) {
  fprintf(stderr, "%s: %s\n", kName, what.c_str());
  usage(stderr);
  exit(2);
}
[[noreturn]] void die(const std::string& what) {
  fprintf(stderr, "%s: %s\n", kName, what.c_str());
  exit(1);
}

// A name as it can be shown on one line: in $'...' quoting when it holds
// control characters, as it is otherwise.
std::string shown(const std::string& s) {
  bool control = false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) control = true;
  if (!control) return s;
  std::string q = "$'";
  for (unsigned char c : s) {
    char buf[8];
    if (c == '\n')
      q += "\\n";
    else if (c == '\t')
      q += "\\t";
    else if (c == '\\' || c == '\'') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      snprintf(buf, sizeof buf, "\\x%02x", c);
      q += buf;
    } else
      q += static_cast<char>(c);
  }
  return q + "'";
}

// An absolute name with "." and ".." and repeated slashes resolved
// lexically; symbolic links of the folders are resolved when they exist.
std::string absolute(const std::string& name) {
  std::string path = name;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) die("cannot read the current folder");
    path = std::string(cwd) + "/" + path;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  if (out.empty()) out = "/";
  // The folder through realpath, so that links name one file one way.
  const size_t slash = out.rfind('/');
  const std::string dir = slash == 0 ? "/" : out.substr(0, slash);
  char* real = realpath(dir.c_str(), nullptr);
  if (real) {
    std::string r = real;
    free(real);
    out = (r == "/" ? "" : r) + out.substr(slash);
  }
  return out;
}

bool exists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

// Makes every folder of `dir`; false when one cannot be made.
bool makeFolders(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); i++) {
    if (i == dir.size() || dir[i] == '/') {
      const std::string part = dir.substr(0, i);
      if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Item {
  std::string input;                  // absolute
  std::string given;                  // as the user gave it, for messages
  std::string base;                   // outputs are base.plp, base.lna, base.phn
  const WarpScores* group = nullptr;  // the speaker's scores that choose its warp (-utt2spk)
};

// ---------------------------------------------------------------- run state

struct Run {
  BatchModel model;
  std::vector<Item> items;
  std::string partSuffix;
  std::string decodeCommand;
  bool decode = false;  // phones are written (by the model's phone loop or the command)
  std::atomic<size_t> next{0};
  std::atomic<long> done{0}, skipped{0}, failedCount{0}, processed{0};
  std::atomic<long long> audioMicros{0};
  std::mutex lock;  // guards `parts` and `failed`
  std::set<std::string> parts;
  std::vector<size_t> failed;
  std::chrono::steady_clock::time_point start;
};

Run* theRun = nullptr;

// The outputs a file gets besides .plp, .phn and .lna (the last), and
// their bytes in `out`.
std::vector<std::pair<const char*, const std::string*>> extraOutputs(const BatchModel& m,
                                                                     const FileOutputs& out) {
  std::vector<std::pair<const char*, const std::string*>> x;
  if (m.wordLines) x.push_back({"wrd", &out.wrd});
  if (m.wordCtm) x.push_back({"ctm", &out.ctm});
  if (!m.warps.empty()) x.push_back({"warp", &out.warp});
  return x;
}

bool outputsDone(const Run& run, const std::string& base) {
  for (const auto& x : extraOutputs(run.model, FileOutputs()))
    if (!exists(base + "." + x.first)) return false;
  return exists(base + ".lna") && (!run.decode || exists(base + ".phn"));
}

bool writeFile(const std::string& name, const std::string& bytes) {
  FILE* f = fopen(name.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// Runs the decoder command with `lna` on standard input and `phn` as standard
// output; true when it exits with status 0.
bool runCommand(const std::string& command, const std::string& lna, const std::string& phn,
                std::string* why) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, lna.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, phn.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const char* argv[] = {"bash", "-o", "pipefail", "-c", command.c_str(), nullptr};
  pid_t pid;
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const int err = posix_spawnp(&pid, "bash", &actions, &attr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    *why = std::string("cannot start bash: ") + strerror(err);
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  *why = "the decoder command ended with status " +
         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return false;
}

// One file: the stages, the parts, the renames. False (with a message on
// standard error) when the file failed; nothing of it is left then.
bool doFile(Run& run, BatchWorker* worker, FileOutputs* out, const Item& item) {
  const std::string& base = item.base;
  const std::string plpPart = base + ".plp.part." + run.partSuffix;
  const std::string lnaPart = base + ".lna.part." + run.partSuffix;
  const std::string phnPart = base + ".phn.part." + run.partSuffix;
  std::string why;
  bool ok = false;
  {
    std::lock_guard<std::mutex> g(run.lock);
    run.parts.insert(plpPart);
    run.parts.insert(lnaPart);
    run.parts.insert(phnPart);
  }
  std::vector<std::string> extraParts;
  for (const auto& x : extraOutputs(run.model, *out))
    extraParts.push_back(base + "." + x.first + ".part." + run.partSuffix);
  {
    std::lock_guard<std::mutex> g(run.lock);
    run.parts.insert(extraParts.begin(), extraParts.end());
  }
  try {
    runBatchFile(run.model, worker, item.input, run.decodeCommand.empty(), out);
    auto writeExtras = [&] {
      size_t k = 0;
      for (const auto& x : extraOutputs(run.model, *out))
        if (!writeFile(extraParts[k++], *x.second)) return false;
      return true;
    };
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(base.substr(0, slash)))
      why = "cannot make the folder of " + shown(base) + ": " + strerror(errno);
    else if (!writeFile(plpPart, out->plp) || !writeFile(lnaPart, out->lna) ||
             (run.decode && run.decodeCommand.empty() && !writeFile(phnPart, out->phn)) ||
             !writeExtras())
      why = std::string("cannot write the outputs ") + shown(base) + ".*: " + strerror(errno);
    else if (!run.decodeCommand.empty() && !runCommand(run.decodeCommand, lnaPart, phnPart, &why))
      ;
    else
      ok = true;
  } catch (const BatchFailure& f) {
    why = f.message;
  }
  std::lock_guard<std::mutex> g(run.lock);
  if (ok) {
    // The phones and features first, the LNA last: the LNA says the file is done.
    std::vector<const char*> names = {"plp", "phn"};
    for (const auto& x : extraOutputs(run.model, *out)) names.push_back(x.first);
    names.push_back("lna");
    for (const char* x : names) {
      const std::string part = base + "." + x + ".part." + run.partSuffix;
      if (!exists(part)) continue;
      if (rename(part.c_str(), (base + "." + x).c_str()) != 0) {
        why = "cannot rename " + shown(part) + ": " + strerror(errno);
        ok = false;
        break;
      }
    }
  }
  extraParts.insert(extraParts.end(), {plpPart, lnaPart, phnPart});
  for (const std::string& p : extraParts) {
    if (!ok) unlink(p.c_str());
    run.parts.erase(p);
  }
  if (!ok) {
    // Messages of the library (on standard error already) end in "failed";
    // a reason found here is said in the same line.
    fprintf(stderr, "%s: %s failed%s%s\n", kName, shown(item.given).c_str(),
            why.empty() ? "" : ": ", why.c_str());
  }
  return ok;
}

// The library's fatal path inside a worker: the file's message is printed
// already; the call unwinds back to doFile.
[[noreturn]] void throwFailure(int status) {
  (void)status;
  throw BatchFailure{std::string()};
}

void worker(Run* run) {
  BatchWorker* w = newBatchWorker(run->model);
  FileOutputs out;
  for (;;) {
    const size_t i = run->next.fetch_add(1);
    if (i >= run->items.size()) break;
    const Item& item = run->items[i];
    if (outputsDone(*run, item.base)) {
      run->skipped++;
      continue;
    }
    out.seconds = 0;
    out.group = item.group;
    if (doFile(*run, w, &out, item)) {
      run->done++;
      run->audioMicros += static_cast<long long>(out.seconds * 1e6);
    } else {
      run->failedCount++;
      std::lock_guard<std::mutex> g(run->lock);
      run->failed.push_back(i);
    }
    run->processed++;
  }
  freeBatchWorker(w);
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string clock(double s) {
  const long t = static_cast<long>(s + 0.5);
  char buf[32];
  if (t >= 3600)
    snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
  else
    snprintf(buf, sizeof buf, "%ld:%02ld", t / 60, t % 60);
  return buf;
}

// "A s of audio in W s (X times real time)".
std::string speedText(const Run& run) {
  const double wall = secondsSince(run.start);
  const double audio = run.audioMicros.load() / 1e6;
  char buf[128];
  snprintf(buf, sizeof buf, "%.1f s of audio in %.1f s (%.0f times real time)", audio, wall,
           wall > 0 ? audio / wall : 0.0);
  return buf;
}

// "D of N files, A s of audio at X times real time, about T left".
std::string progressLine(const Run& run) {
  const double wall = secondsSince(run.start);
  const double audio = run.audioMicros.load() / 1e6;
  const long finished = run.done + run.failedCount + run.skipped;
  const long total = static_cast<long>(run.items.size());
  const long processed = run.processed;
  char buf[256];
  std::string left = "";
  if (processed > 0 && finished < total) {
    const double perFile = wall / processed;
    left = ", about " + clock(perFile * (total - finished)) + " left";
  }
  snprintf(buf, sizeof buf, "%ld of %ld files, %.1f s of audio in %.1f s (%.0f times real time)%s",
           finished, total, audio, wall, wall > 0 ? audio / wall : 0.0, left.c_str());
  return buf;
}

// Waits for the signals of an interruption; removes the parts of the files
// in hand and ends the process.
void signalWatcher(sigset_t set) {
  int sig = 0;
  sigwait(&set, &sig);
  std::lock_guard<std::mutex> g(theRun->lock);
  for (const std::string& p : theRun->parts) unlink(p.c_str());
  fprintf(stderr,
          "%s: interrupted: %ld of %zu files done; the same command again goes on from there\n",
          kName, theRun->done + theRun->skipped.load(), theRun->items.size());
  fflush(stderr);
  _exit(130);
}

// A grid of warps: "auto", or numbers separated by commas or blanks.
std::vector<float> parseWarps(const std::string& v) {
  if (v == "auto") return kDefaultWarps;
  std::vector<float> warps;
  const char* p = v.c_str();
  for (;;) {
    while (*p == ',' || *p == ' ') p++;
    if (!*p) break;
    char* end = nullptr;
    const float w = strtof(p, &end);
    if (end == p || !(w > 0.0f) || !(w < 10.0f) || (*end && *end != ',' && *end != ' '))
      misuse("-warps needs auto or warps from 0 to 10 (0.9,1,1.1), not '" + v + "'");
    warps.push_back(w);
    p = end;
  }
  if (warps.empty()) misuse("-warps needs auto or a list of warps");
  return warps;
}

// The word decoder (-words, -ctm, -jsgf, -rule) and the warps (-warps),
// when asked for. Errors end the process.
void loadBatchExtras(BatchModel* model, const std::string& modelDir, bool wordLines, bool wordCtm,
                     const std::string& jsgf, const std::string& rule,
                     const std::vector<float>& warps) {
  if (wordLines || wordCtm) {
    WordSources sources;
    sources.jsgf = jsgf.empty() ? nullptr : jsgf.c_str();
    sources.rule = rule.empty() ? nullptr : rule.c_str();
    loadBatchWords(model, modelDir.c_str(), sources);
    model->wordLines = wordLines;
    model->wordCtm = wordCtm;
  }
  setBatchWarps(model, warps);
}

// -utt2spk: every file whose output name (without folder) the file lists
// gets its speaker's scores; the scores of the speakers' files at every warp
// are found first, by `jobs` threads. A file that fails here is left out of
// its speaker's scores (it fails again, with its message, when it is run).
void scoreSpeakers(std::vector<Item>& items, const BatchModel& model, const std::string& file,
                   int jobs, std::map<std::string, WarpScores>* speakers) {
  std::map<std::string, std::string> speakerOf;
  FILE* f = fopen(file.c_str(), "r");
  if (!f) die("cannot read the speaker list " + shown(file));
  char line[4096];
  for (int n = 1; fgets(line, sizeof line, f); n++) {
    char name[2048], speaker[2048], more[2];
    const int got = sscanf(line, "%2047s %2047s %1s", name, speaker, more);
    if (got == 2)
      speakerOf[name] = speaker;
    else if (got != EOF)
      die(shown(file) + ":" + std::to_string(n) + ": expected \"NAME SPEAKER\"");
  }
  fclose(f);
  std::vector<size_t> todo;
  std::vector<WarpScores*> speakerScores;
  for (size_t i = 0; i < items.size(); i++) {
    const std::string name = items[i].base.substr(items[i].base.rfind('/') + 1);
    auto found = speakerOf.find(name);
    if (found == speakerOf.end()) continue;
    todo.push_back(i);
    speakerScores.push_back(&(*speakers)[found->second]);
  }
  std::atomic<size_t> next{0};
  std::mutex lock;
  auto score = [&] {
    BatchWorker* w = newBatchWorker(model);
    for (size_t k; (k = next.fetch_add(1)) < todo.size();) {
      WarpScores own;
      try {
        scoreBatchWarps(model, w, items[todo[k]].input, &own);
      } catch (const BatchFailure&) {
        continue;
      }
      std::lock_guard<std::mutex> g(lock);
      WarpScores& s = *speakerScores[k];
      s.sum.resize(own.sum.size(), 0.0);
      for (size_t j = 0; j < own.sum.size(); j++) s.sum[j] += own.sum[j];
      s.frames += own.frames;
    }
    freeBatchWorker(w);
  };
  // The library's messages of a file that fails are said when it is run.
  SsetFatalHook(throwFailure, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < jobs; t++) threads.emplace_back(score);
  for (std::thread& t : threads) t.join();
  SsetFatalHook(throwFailure, stderr);
  // A speaker none of whose files gave frames: its files choose alone.
  for (size_t k = 0; k < todo.size(); k++)
    if (speakerScores[k]->frames > 0) items[todo[k]].group = speakerScores[k];
}

// Reads a list: NUL- or newline-separated names.
std::vector<std::string> readNames(const std::string& listFile, bool nul) {
  FILE* f = listFile == "-" ? stdin : fopen(listFile.c_str(), "rb");
  struct stat st;
  if (!f || (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)))
    die("cannot read the list " + shown(listFile));
  std::vector<std::string> names;
  std::string cur;
  int c;
  const int end = nul ? '\0' : '\n';
  while ((c = getc(f)) != EOF) {
    if (c == end) {
      if (!cur.empty()) names.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(c));
    }
  }
  if (ferror(f)) die("cannot read the list " + shown(listFile));
  if (!cur.empty()) names.push_back(cur);
  if (f != stdin) fclose(f);
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  // Messages and the usage carry the name the engine was called by.
  if (argc > 0 && argv[0][0]) {
    const char* slash = strrchr(argv[0], '/');
    kName = slash ? slash + 1 : argv[0];
  }
  ScommandName = kName;
  std::vector<std::string> names;
  std::string listFile, pairsFile, out = "out/batch", modelDir, weights, decodeCommand;
  std::string runId;
  std::vector<std::string> combine;
  bool nul = false, scp = false, noDecode = false, quiet = false, wordLines = false,
       wordCtm = false;
  std::string jsgf, rule, utt2spk;
  std::vector<float> warps;
  long shareK = 0, shareN = 1;
  int jobs = 0;
  double progress = -1;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    auto value = [&](const char* what) -> std::string {
      if (i + 1 >= argc) misuse(a + " needs " + what);
      return argv[++i];
    };
    if (a == "-l")
      listFile = value("a file");
    else if (a == "-0")
      nul = true;
    else if (a == "-scp")
      scp = true;
    else if (a == "-pairs")
      pairsFile = value("a file");
    else if (a == "-share") {
      const std::string v = value("K/N");
      if (sscanf(v.c_str(), "%ld/%ld", &shareK, &shareN) != 2 || shareN < 1 || shareK < 0 ||
          shareK >= shareN || v.find_first_not_of("0123456789/") != std::string::npos)
        misuse("-share needs K/N with 0 <= K < N, not '" + v + "'");
    } else if (a == "-o")
      out = value("a folder");
    else if (a == "-j") {
      const std::string v = value("a number");
      char* end = nullptr;
      const long n = strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || n < 1 || n > 1024)
        misuse("-j needs a number of threads from 1 to 1024, not '" + v + "'");
      jobs = static_cast<int>(n);
    } else if (a == "-m")
      modelDir = value("a folder");
    else if (a == "-w")
      weights = value("a file");
    else if (a == "-combine") {
      // A folder whose name holds a comma is taken whole.
      const std::string v = value("model folders");
      for (size_t at = 0; at <= v.size();) {
        const size_t comma = SmodelIsFolder(v.c_str()) ? std::string::npos : v.find(',', at);
        combine.push_back(v.substr(at, comma == std::string::npos ? comma : comma - at));
        if (combine.back().empty()) misuse("-combine needs model folders, not '" + v + "'");
        at = comma == std::string::npos ? v.size() + 1 : comma + 1;
      }
    } else if (a == "-d")
      decodeCommand = value("a command");
    else if (a == "-nodecode")
      noDecode = true;
    else if (a == "-words")
      wordLines = true;
    else if (a == "-ctm")
      wordCtm = true;
    else if (a == "-jsgf")
      jsgf = value("a grammar file");
    else if (a == "-rule")
      rule = value("a rule name");
    else if (a == "-warps")
      warps = parseWarps(value("a list of warps or auto"));
    else if (a == "-utt2spk")
      utt2spk = value("a file");
    else if (a == "-run")
      runId = value("an identifier");
    else if (a == "-progress") {
      const std::string v = value("a number of seconds");
      char* end = nullptr;
      progress = strtod(v.c_str(), &end);
      if (v.empty() || *end || !(progress >= 0)) misuse("-progress needs seconds, not '" + v + "'");
    } else if (a == "-quiet")
      quiet = true;
    else if (a == "-h" || a == "-help" || a == "--help") {
      usage(stdout);
      return 0;
    } else if (a == "--") {
      for (i++; i < argc; i++) names.push_back(argv[i]);
    } else if (a.size() > 1 && a[0] == '-')
      misuse("unknown option " + a);
    else if (a.empty())
      misuse("an empty file name");
    else
      names.push_back(a);
  }
  if (names.empty() && listFile.empty() && pairsFile.empty()) misuse("no audio files given");
  if (!pairsFile.empty() && (!names.empty() || !listFile.empty()))
    misuse("-pairs goes alone, without other files or -l");
  if (scp && listFile.empty()) misuse("-scp needs a list (-l LIST)");
  if ((!jsgf.empty() || !rule.empty()) && !wordLines && !wordCtm)
    misuse("-jsgf and -rule go with -words or -ctm");
  if (!rule.empty() && jsgf.empty()) misuse("-rule needs a grammar (-jsgf FILE)");
  if (!utt2spk.empty() && warps.empty()) misuse("-utt2spk goes with -warps");

  // The model: the folder, its weights, and its phone set when decoding.
  if (modelDir.empty()) {
    char* shipped = SmodelShipped();
    if (shipped) {
      modelDir = shipped;
      Sfree(shipped);
    } else if (weights.empty()) {
      die("no shipped model found beside the program: give -m DIR or -w FILE");
    }
  }
  if ((wordLines || wordCtm || !warps.empty()) && modelDir.empty())
    misuse("words and warps need a model folder (-m DIR)");
  // The folder's weights are run with the delay the folder states, as netrun
  // runs a model folder.
  const bool folderWeights = weights.empty();
  auto inModel = [&](SmodelFile kind) {
    char* path = SmodelPath(modelDir.c_str(), kind);
    const std::string name = path;
    Sfree(path);
    return name;
  };
  if (folderWeights) weights = inModel(SMODEL_WEIGHTS);
  if (access(weights.c_str(), R_OK) != 0)
    die("cannot read the weights file " + shown(weights) + " (give -w FILE or -m DIR)");
  const bool modelPhones = !modelDir.empty() && access(inModel(SMODEL_PHONES).c_str(), R_OK) == 0 &&
                           access(inModel(SMODEL_PRIORS).c_str(), R_OK) == 0;

  Run run;
  theRun = &run;
  run.decodeCommand = decodeCommand;
  run.decode = !noDecode && (!decodeCommand.empty() || modelPhones);
  const std::string outAbs = absolute(out);

  // The work list.
  std::vector<Item>& items = run.items;
  if (!pairsFile.empty()) {
    const std::vector<std::string> v = readNames(pairsFile, true);
    if (v.size() % 2 != 0)
      die("the pair list " + shown(pairsFile) + " holds an odd number of names");
    for (size_t i = 0; i + 1 < v.size(); i += 2)
      if (static_cast<long>((i / 2) % shareN) == shareK) items.push_back({v[i], v[i], v[i + 1]});
  } else {
    std::vector<std::pair<std::string, std::string>> given;  // id (scp) and name
    if (!listFile.empty()) {
      for (const std::string& line : readNames(listFile, nul)) {
        if (!scp) {
          given.push_back({"", line});
          continue;
        }
        // "id path": the id up to the first blank, the path after the blanks.
        const size_t cut = line.find_first_of(" \t");
        const size_t from = cut == std::string::npos ? cut : line.find_first_not_of(" \t", cut);
        if (cut == 0 || from == std::string::npos)
          die(shown(listFile) + ": expected \"id path\", got: " + shown(line));
        const std::string id = line.substr(0, cut);
        std::string path = line.substr(from);
        while (!path.empty() && (path.back() == ' ' || path.back() == '\t' || path.back() == '\r'))
          path.pop_back();
        if (!path.empty() && path.back() == '|')
          die(shown(listFile) + ": " + shown(id) +
              " is a command (ends with '|'); only files are read");
        if (id == "." || id == ".." || id.find('/') != std::string::npos)
          die(shown(listFile) + ": the id " + shown(id) +
              " cannot name a file (no '/', '.' or '..')");
        given.push_back({id, path});
      }
    }
    for (const std::string& n : names) given.push_back({"", n});
    // Each file once; outputs below the folder that every input shares.
    std::set<std::string> seen;
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> files;
    for (const auto& g : given) {
      const std::string a = absolute(g.second);
      if (!g.first.empty() || seen.insert(a).second) files.push_back({a, g});
    }
    std::string root;
    bool first = true;
    for (const auto& f : files) {
      if (!f.second.first.empty()) continue;
      const std::string dir = f.first.substr(0, f.first.rfind('/'));
      if (first) root = dir, first = false;
      while (!root.empty() && f.first.compare(0, root.size() + 1, root + "/") != 0)
        root = root.substr(0, root.rfind('/'));
    }
    for (const auto& f : files) {
      std::string rel;
      if (!f.second.first.empty()) {
        rel = f.second.first;
      } else {
        rel = f.first.substr(root.size() + 1);
        const size_t slash = rel.rfind('/');
        const size_t dot = rel.rfind('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
          rel = rel.substr(0, dot);
      }
      items.push_back({f.first, f.second.second, outAbs + "/" + rel});
    }
  }

  // Two inputs with the same outputs, or an input that is one of the
  // outputs: refused before any work.
  {
    std::map<std::string, size_t> owner;
    for (size_t i = 0; i < items.size(); i++) {
      auto got = owner.emplace(items[i].base, i);
      if (!got.second)
        die(shown(items[got.first->second].given) + " and " + shown(items[i].given) +
            " would both write " + shown(items[i].base) +
            ".*: rename one or give them different output folders");
    }
    // An output name is a base and one of three extensions: an input is an
    // output when its name without such an extension is a base.
    auto isOutput = [&](const std::string& name) {
      for (const char* x : {".plp", ".lna", ".phn"})
        if (name.size() > 4 && name.compare(name.size() - 4, 4, x) == 0 &&
            owner.count(name.substr(0, name.size() - 4)))
          return true;
      return false;
    };
    for (const Item& it : items) {
      if (isOutput(it.input) || (!pairsFile.empty() && isOutput(absolute(it.input))))
        die(shown(it.given) +
            " is one of the outputs of this run: give another output folder (-o)");
    }
  }
  if (pairsFile.empty() && !makeFolders(outAbs))
    die("cannot make the output folder " + shown(outAbs));

  if (runId.empty()) {
    char host[256] = "host";
    gethostname(host, sizeof host - 1);
    host[sizeof host - 1] = 0;
    runId = std::string(host) + "." + std::to_string(getpid());
  }
  run.partSuffix = runId;

  // Errors while the model loads end the run; from here on an error of the
  // library fails the file in hand.
  if (folderWeights) {
    SnetRun stored{};
    stored.delay = run.model.net.delay;
    SmodelReadRun(modelDir.c_str(), &stored);
    run.model.net.delay = stored.delay;
  }
  loadBatchModel(&run.model, weights.c_str(), modelDir.c_str(),
                 (run.decode && decodeCommand.empty()) || !warps.empty());
  for (const std::string& dir : combine) addBatchNet(&run.model, dir.c_str());
  loadBatchExtras(&run.model, modelDir, wordLines, wordCtm, jsgf, rule, warps);
  SsetFatalHook(throwFailure, stderr);

  // Signals go to the watcher alone.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::thread(signalWatcher, stops).detach();

  if (jobs == 0) jobs = static_cast<int>(std::thread::hardware_concurrency());
  if (jobs < 1) jobs = 1;
  if (static_cast<size_t>(jobs) > items.size())
    jobs = items.empty() ? 1 : static_cast<int>(items.size());
  const bool terminal = isatty(2);
  if (progress < 0) progress = terminal ? 1.0 : 0.0;

  run.start = std::chrono::steady_clock::now();
  std::map<std::string, WarpScores> speakers;
  if (!utt2spk.empty()) scoreSpeakers(items, run.model, utt2spk, jobs, &speakers);
  std::vector<std::thread> threads;
  for (int t = 0; t < jobs; t++) threads.emplace_back(worker, &run);
  if (progress > 0) {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> finished{false};
    std::thread reporter([&] {
      std::unique_lock<std::mutex> l(m);
      while (
          !cv.wait_for(l, std::chrono::duration<double>(progress), [&] { return finished.load(); }))
        fprintf(stderr, terminal ? "\r%s: %s\033[K" : "%s: %s\n", kName, progressLine(run).c_str());
    });
    for (std::thread& t : threads) t.join();
    {
      std::lock_guard<std::mutex> l(m);
      finished = true;
    }
    cv.notify_all();
    reporter.join();
    if (terminal) fprintf(stderr, "\r\033[K");
  } else {
    for (std::thread& t : threads) t.join();
  }

  std::lock_guard<std::mutex> g(run.lock);
  if (!quiet) {
    printf("%s: %zu files: %ld done, %ld skipped (outputs exist), %ld failed; %s; outputs in %s\n",
           kName, items.size(), run.done.load(), run.skipped.load(), run.failedCount.load(),
           speedText(run).c_str(), shown(outAbs).c_str());
    if (!run.failed.empty()) {
      std::vector<size_t> failed = run.failed;
      std::sort(failed.begin(), failed.end());
      printf("failed:\n");
      for (size_t i : failed) printf("  %s\n", shown(items[i].given).c_str());
    }
    fflush(stdout);
  }
  freeBatchModel(&run.model);
  return run.failed.empty() ? 0 : 1;
}
