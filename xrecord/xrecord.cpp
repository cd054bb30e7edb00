// xrecord: an X11 window for collecting speech. It records from the audio
// device into one buffer of 16-bit samples at 16000 samples per second,
// draws the waveform (scaled to the signal) and on request a spectrogram,
// with amplitude, frequency and time scales, plays the buffer back,
// imports and exports it as a headerless file "timeData" (high byte first),
// and sends it down standard output as an utterance sample stream (high byte
// first, the utterance closed by the mark -32768):
//
//   xrecord | featplp -online | featnorm | netrun weights - - | lnagrab grab.lna
//
// "Recognise" sends the whole buffer; with "Auto Pipe" on, every chunk goes
// out while it is recorded and the mark follows when recording stops.
// Recording is a chain of 10 ms toolkit timers, each reading one chunk of
// 4000 samples (a quarter of a second) from the device.
#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/Xaw/Box.h>
#include <X11/Xaw/Command.h>
#include <X11/Xaw/Form.h>
#include <X11/Xaw/MenuButton.h>
#include <X11/Xaw/SimpleMenu.h>
#include <X11/Xaw/SmeBSB.h>
#include <X11/Xaw/Toggle.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "featplp/plp_config.h"
#include "slib/core/args.h"
#include "slib/core/core.h"
#include "xrecord/audio.h"
#include "xrecord/toolkit_options.h"
#include "xrecord/views.h"

namespace {

constexpr short kEndMark = -32768;  // end of an utterance in the stream
constexpr int kRate =
    static_cast<int>(PlpConfig().samFreq);  // samples per second of buffer, recording and playback
constexpr int kChunkSamples = 4000;         // samples per recording timer
constexpr unsigned long kTimerMs = 10;      // delay between recording chunks
// The status line when an action is done; the leading blanks differ with
// the action and are part of what the window shows.
const char* const kIdleStatus = "            -- idle -- ";  // start-up, Recognise, Play, waveform
const char* const kIdleAfterExport = "           -- idle -- ";
const char* const kIdleAfterSpectrogram = "        -- idle -- ";
const char* const kAcquiringStatus = "Acquiring speech data ... ";

// Every text the error line can show: the line is made wide enough for the
// widest (the last two come from the spectrogram view).
const char* const kErrorTexts[] = {"Audio is still open... try again ...",
                                   "Can't open audio device for recording",
                                   "Can't open audio device for playback",
                                   "Nothing to recognise",
                                   "No speech data to play ... ",
                                   "Can't play - recording in progress",
                                   "Can't open timeData file ... ",
                                   "timeData too large: speech truncated ... ",
                                   "No data to write ... ",
                                   "No speech - cant show spectrogram",
                                   "Data too small to plot ..."};
const int kLineTextX = 10;       // x of a text in the status and error lines
const int kErrorMinWidth = 240;  // the error line's width when every text fits

// ---------------------------------------------------------------- state

// One text line of the window, the status line or the error line: its Box
// widget, the graphics context made at its first draw, and the text on show,
// drawn again when the line is exposed (a window manager maps the window
// after the first status has been drawn, and other windows may cover it).
struct TextLine {
  Widget box = nullptr;
  GC gc = nullptr;
  std::string text;
};

// Everything the recorder keeps between callbacks. Callbacks and timers
// receive it as their client data.
struct Recorder {
  short* speechData = nullptr;   // the one speech buffer, max_samp samples
  int max_samp = 0;              // buffer capacity
  int nvalid = 0;                // valid samples in speechData
  int srate = kRate;             // recording rate
  int recording = 0;             // 1 while recording
  int autoPipe = 0;              // 1 while "Auto Pipe" is on
  AudioHandle* audio = nullptr;  // open only while recording or playing
  int audioIn = SAUDIO_IN_DEFAULT;
  int audioOut = SAUDIO_OUT_DEFAULT;
  const char* filename = "timeData";  // Import and Export, in the current directory

  XtAppContext appCon = nullptr;
  Widget topLevel = nullptr;
  Widget acquire = nullptr;  // the Record toggle
  drawTime* timePlot = nullptr;
  drawLevels* levelAxis = nullptr;  // amplitude scale beside the waveform
  drawAxis* freqAxis = nullptr;
  drawSeconds* timeAxis = nullptr;  // time scale below the spectrogram
  drawSpec* spectrum = nullptr;
  TextLine status, error;
  int spinLocation = 0;  // x of the progress mark in the status line
  int spinPosition = 0;  // which of its eight marks comes next
};

// The toolkit calls actions without client data: the three drawing actions
// find the recorder here.
Recorder* recorderForActions = nullptr;

// ---------------------------------------------------------------- resources

// Left column of the resource table, then the right one.
const char* fallbackResources[] = {"*bigBrother.background:\tblack",
                                   "*bigBrother.foreground:\twhite",
                                   "*majorControls.borderColor:\tblack",
                                   "*majorControls.background:\tblack",
                                   "*majorControls*background:\tdimgray",
                                   "*majorControls*foreground:\tmistyrose",
                                   "*majorControls*borderColor:\twhite",
                                   "*majorControls*width:\t100",
                                   "*acquire.label:\tRecord",
                                   "*acquire.height:\t30",
                                   "*process.fromVert:\tacquire",
                                   "*process.label:\tRecognise",
                                   "*process.height:\t30",
                                   "*playback.fromVert:\tprocess",
                                   "*playback.label:\tPlay",
                                   "*dft_spect.fromVert:\tplayback",
                                   "*dft_spect.label:\tSpectrogram",
                                   "*import.fromVert:\tdft_spect",
                                   "*import.label:\tImport",
                                   "*write_time.fromVert:\timport",
                                   "*write_time.label:\tExport",
                                   "*autopipe.fromVert:\twrite_time",
                                   "*autopipe.label:\tAuto Pipe",
                                   "*audioMenu.fromVert:\tautopipe",
                                   "*audioMenu.label:\tAudio",
                                   "*quitbutton.fromVert:\taudioMenu",
                                   "*quitbutton.vertDistance:\t50",
                                   "*quitbutton.label:\tQuit",
                                   "*plotDataArea.fromHoriz:\tmajorControls",
                                   "*plotDataArea.background:\tblack",
                                   "*plotDataArea.borderColor:\tblack",
                                   "*plotDataArea.labelArea.height:\t45",
                                   "*plotDataArea.labelArea.width:\t500",
                                   "*timeDataLabel.height:\t128",
                                   "*timeDataLabel.width:\t40",
                                   "*timeDataLabel.background:\tblack",
                                   "*timeDataLabel.borderColor:\tblack",
                                   "*timeDataLabel.baseTranslations:\t<Expose>: refresh_levels()",
                                   "*timeData.height:\t128",
                                   "*timeData.width:\t500",
                                   "*timeData.background:\tdimgray",
                                   "*timeData.borderColor:\tdimgray",
                                   "*timeData.fromHoriz:\ttimeDataLabel",
                                   "*timeData.horizDistance:\t0",
                                   "*timeData.baseTranslations:\t<Expose>: refresh_time()",
                                   "*dftDataLabel.height:\t120",
                                   "*dftDataLabel.width:\t40",
                                   "*dftDataLabel.fromVert:\ttimeDataLabel",
                                   "*dftDataLabel.background:\tblack",
                                   "*dftDataLabel.borderColor:\tblack",
                                   "*dftDataLabel.baseTranslations:\t<Expose>: refresh_axis()",
                                   "*dftData.height:\t120",
                                   "*dftData.width:\t500",
                                   "*dftData.fromVert:\ttimeData",
                                   "*dftData.fromHoriz:\tdftDataLabel",
                                   "*dftData.background:\tdimgray",
                                   "*dftData.borderColor:\tdimgray",
                                   "*dftData.horizDistance:\t0",
                                   "*dftData.baseTranslations:\t<Expose>: refresh_spec()",
                                   "*timeAxis.height:\t18",
                                   "*timeAxis.width:\t500",
                                   "*timeAxis.fromVert:\tdftData",
                                   "*timeAxis.fromHoriz:\tdftDataLabel",
                                   "*timeAxis.horizDistance:\t0",
                                   "*timeAxis.vertDistance:\t0",
                                   "*timeAxis.background:\tblack",
                                   "*timeAxis.borderColor:\tblack",
                                   "*timeAxis.baseTranslations:\t<Expose>: refresh_seconds()",
                                   "*statusBox.fromVert:\ttimeAxis",
                                   "*statusBox.fromHoriz:\tdftDataLabel",
                                   "*statusBox.background:\tdimgray",
                                   "*statusBox*foreground:\tmistyrose",
                                   "*statusBox.borderColor:\tdimgray",
                                   "*statusBox.height:\t20",
                                   "*statusBox.width:\t240",
                                   "*errorBox.fromVert:\ttimeAxis",
                                   "*errorBox.fromHoriz:\tstatusBox",
                                   "*errorBox.background:\tred",
                                   "*errorBox*foreground:\twhite",
                                   "*errorBox.borderColor:\twhite",
                                   "*errorBox.horizDistance:\t20",
                                   "*errorBox.height:\t20",
                                   "*errorBox.width:\t240",
                                   nullptr};

// ---------------------------------------------------------------- fonts

// First font of the semicondensed fixed family in `size` pixels, or null
// (with a message) when the server has none.
XFontStruct* getFontInfo(Display* display, int size) {
  char pattern[128];
  snprintf(pattern, sizeof pattern, "-*-fixed-medium-r-semicondensed--%d-*-*-*-*-*-*-*", size);
  int count = 0;
  char** names = XListFonts(display, pattern, 1, &count);
  XFontStruct* font = nullptr;
  if (names && count > 0) font = XLoadQueryFont(display, names[0]);
  if (names) XFreeFontNames(names);
  if (!font) fprintf(stderr, "Can't find font to match %s\n", pattern);
  return font;
}

// ---------------------------------------------------------------- status and error lines

GC makeLineGc(Widget w) {
  Display* display = XtDisplay(w);
  XGCValues values;
  values.foreground = WhitePixel(display, DefaultScreen(display));
  unsigned long mask = GCForeground;
  XFontStruct* font = getFontInfo(display, 13);
  if (font) {
    values.font = font->fid;
    mask |= GCFont;
  }
  return XCreateGC(display, XtWindow(w), mask, &values);
}

// Clears the line and draws `text` in it (once the line is realised).
void showLine(TextLine& line, const char* text) {
  line.text = text;
  if (!XtIsRealized(line.box)) return;
  Display* display = XtDisplay(line.box);
  if (!line.gc) line.gc = makeLineGc(line.box);
  XClearWindow(display, XtWindow(line.box));
  XDrawString(display, XtWindow(line.box), line.gc, kLineTextX, 13, text,
              static_cast<int>(strlen(text)));
}

void printStatus(Recorder& app, const char* text) {
  showLine(app.status, text);
  app.spinLocation = (static_cast<int>(strlen(text)) + 1) * 6;
  XFlush(XtDisplay(app.status.box));
}

// The error line keeps its place in the window's layout from the start (so
// that the window is made wide enough for it) and is only mapped while an
// error stands.
void printError(Recorder& app, const char* text) {
  if (XtIsRealized(app.error.box)) XtMapWidget(app.error.box);
  showLine(app.error, text);
  XFlush(XtDisplay(app.error.box));
}

void clearError(Recorder& app) {
  app.error.text.clear();
  // The error line may never have been shown (nor realised): then there is
  // nothing to clear.
  if (XtIsRealized(app.error.box)) {
    XClearWindow(XtDisplay(app.error.box), XtWindow(app.error.box));
    XtUnmapWidget(app.error.box);
  }
  XFlush(XtDisplay(app.error.box));
}

// An action that cannot be done: the error line says why, and the status
// line goes back to what still goes on (a recording, else idle), so that it
// never shows the refused action's progress beside its refusal.
void refuse(Recorder& app, const char* message) {
  printStatus(app, app.recording ? kAcquiringStatus : kIdleStatus);
  printError(app, message);
}

// A progress mark after the status text: the next of "|/-\|/-\".
void spin(Recorder& app) {
  static const char marks[] = "|/-\\|/-\\";
  Widget box = app.status.box;
  if (!XtIsRealized(box)) return;
  Display* display = XtDisplay(box);
  XClearArea(display, XtWindow(box), app.spinLocation, 0, 0, 0, False);
  XDrawString(display, XtWindow(box), DefaultGC(display, DefaultScreen(display)), app.spinLocation,
              13, &marks[app.spinPosition], 1);
  app.spinPosition = (app.spinPosition + 1) % 8;
}

// Exposure of the status or error line (client data: its TextLine): draw
// its text again.
void exposeLine(Widget w, XtPointer client, XEvent* event, Boolean*) {
  if (event->type != Expose || event->xexpose.count != 0) return;
  const TextLine& line = *static_cast<const TextLine*>(client);
  if (!line.gc || line.text.empty()) return;
  XDrawString(XtDisplay(w), XtWindow(w), line.gc, kLineTextX, 13, line.text.data(),
              static_cast<int>(line.text.size()));
}

// The spectrogram view's progress marks and messages go to these lines.
void spinForView(void* app) { spin(*static_cast<Recorder*>(app)); }
void errorForView(void* app, const char* text) { printError(*static_cast<Recorder*>(app), text); }

// ---------------------------------------------------------------- recording

// The amplitude scale of the waveform as last drawn, and the time scale of
// the buffer; both blank while there is nothing to show.
void plotScales(Recorder& app) {
  if (app.nvalid > 0) {
    app.levelAxis->setValid();
    app.levelAxis->plotLevels(app.timePlot->amplitude());
  } else {
    app.levelAxis->clearWin();
  }
  app.timeAxis->setValid();
  app.timeAxis->plotSeconds(app.nvalid, kRate);
}

// Nothing to show in the waveform, the spectrogram and their scales.
void clearViews(Recorder& app) {
  app.timePlot->clearWin();
  app.spectrum->clearWin();
  app.levelAxis->clearWin();
  app.timeAxis->clearWin();
}

void plotTimeData(Recorder& app) {
  printStatus(app, "Plotting the time-domain data ... ");
  app.timePlot->setValid();
  app.timePlot->plotTime(app.speechData, app.nvalid);
  plotScales(app);
  printStatus(app, kIdleStatus);
}

// The device could not be opened (for instance no sound card): the reason
// `why` as one line on standard error, the short `message` in the error line
// (the whole reason would not fit); the buffer and the window stay as they
// are.
void showDeviceFailure(Recorder& app, const char* why, const char* message) {
  fprintf(stderr, "%s: %s\n", ScommandName ? ScommandName : "xrecord", why);
  refuse(app, message);
}

// One recording chunk; reschedules itself until recording stops.
void loopRecord(XtPointer client, XtIntervalId*);

void toggleRecord(Recorder& app) {
  app.recording = !app.recording;
  if (!app.recording) return;  // the pending loopRecord finishes the recording
  if (app.audio) {
    app.recording = !app.recording;
    refuse(app, "Audio is still open... try again ...");
    return;
  }
  clearError(app);
  printStatus(app, " ");
  XFlush(XtDisplay(app.topLevel));
  printStatus(app, kAcquiringStatus);
  char why[512];
  app.audio = SaudioTryOpen(app.srate, 1, app.audioIn, why, sizeof why);
  if (!app.audio) {
    // The buffer, its waveform and its spectrogram stay as they were.
    app.recording = 0;
    XtVaSetValues(app.acquire, XtNstate, False, nullptr);
    showDeviceFailure(app, why, "Can't open audio device for recording");
    return;
  }
  clearViews(app);
  app.nvalid = 0;
  XtAppAddTimeOut(app.appCon, kTimerMs, loopRecord, &app);
}

void loopRecord(XtPointer client, XtIntervalId*) {
  Recorder& app = *static_cast<Recorder*>(client);
  int chunk = kChunkSamples;
  if (app.max_samp - app.nvalid < chunk) chunk = app.max_samp - app.nvalid;
  if (chunk > 0) {
    short* samples = app.speechData + app.nvalid;
    SaudioRead(app.audio, samples, chunk);
    if (app.autoPipe) {
      // Only the end mark may be -32768 in the stream. The chunk's last
      // sample is held back: if recording stops now, the mark takes its place.
      for (int i = 0; i < chunk; i++)
        if (samples[i] == kEndMark) samples[i] = kEndMark + 1;
      SfwriteHL(samples, 2, chunk - 1, stdout);
    }
    app.nvalid += chunk;
  }
  if (app.nvalid >= app.max_samp && app.recording) toggleRecord(app);

  if (app.recording) {
    if (app.autoPipe) SfwriteHL(app.speechData + app.nvalid - 1, 2, 1, stdout);
    XtAppAddTimeOut(app.appCon, kTimerMs, loopRecord, &app);
    return;
  }
  SaudioClose(app.audio);
  app.audio = nullptr;
  if (app.autoPipe) {
    short mark = kEndMark;
    SfwriteHL(&mark, 2, 1, stdout);
    fflush(stdout);
  }
  plotTimeData(app);
  XtVaSetValues(app.acquire, XtNstate, False, nullptr);
}

// ---------------------------------------------------------------- button callbacks

Recorder& recorderOf(XtPointer client) { return *static_cast<Recorder*>(client); }

void recordPressed(Widget, XtPointer client, XtPointer) { toggleRecord(recorderOf(client)); }

// Recognise: the buffer as one utterance on standard output.
void pipeBuffer(Widget, XtPointer client, XtPointer) {
  Recorder& app = recorderOf(client);
  clearError(app);
  if (app.nvalid == 0) {
    refuse(app, "Nothing to recognise");
    return;
  }
  for (int i = 0; i < app.nvalid - 1; i++)
    if (app.speechData[i] == kEndMark) app.speechData[i] = kEndMark + 1;
  app.speechData[app.nvalid - 1] = kEndMark;
  printStatus(app, "recognising ... ");
  SfwriteHL(app.speechData, 2, app.nvalid, stdout);
  fflush(stdout);
  printStatus(app, kIdleStatus);
}

void playbackSpeech(Widget, XtPointer client, XtPointer) {
  Recorder& app = recorderOf(client);
  clearError(app);
  if (app.nvalid < 1) {
    refuse(app, "No speech data to play ... ");
    return;
  }
  if (app.recording || app.audio) {
    // Also while a stopped recording still finishes its last chunk: the
    // device handle belongs to it until then.
    refuse(app, "Can't play - recording in progress");
    return;
  }
  printStatus(app, "Playing back speech data ... ");
  char why[512];
  app.audio = SaudioTryOpen(kRate, 1, app.audioOut, why, sizeof why);
  if (!app.audio) {
    showDeviceFailure(app, why, "Can't open audio device for playback");
    return;
  }
  SaudioWrite(app.audio, app.speechData, app.nvalid);
  SaudioClose(app.audio);
  app.audio = nullptr;
  printStatus(app, kIdleStatus);
}

void plotDftSpect(Widget, XtPointer client, XtPointer) {
  Recorder& app = recorderOf(client);
  clearError(app);
  printStatus(app, "Generating spectrogram ... ");
  app.freqAxis->setValid();
  app.spectrum->setValid();
  app.freqAxis->plotAxis();
  app.spectrum->compSpect(app.speechData, app.nvalid);
  app.spectrum->plotSpect();
  printStatus(app, kIdleAfterSpectrogram);
}

// Opens `name` as a regular file: for reading, or for writing (created or
// truncated). No decompression, no "-". Anything else of that name (directory,
// device, FIFO) is refused without blocking: opening a FIFO would wait for its
// other end and freeze the window.
FILE* openPlainFile(const char* name, bool forWriting) {
  const int fd = open(name, (forWriting ? O_WRONLY | O_CREAT : O_RDONLY) | O_NONBLOCK, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (forWriting && ftruncate(fd, 0) != 0) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == -1) {
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, forWriting ? "wb" : "rb");
  if (!f) close(fd);
  return f;
}

void importTimeData(Widget, XtPointer client, XtPointer) {
  Recorder& app = recorderOf(client);
  clearError(app);
  clearViews(app);
  XFlush(XtDisplay(app.topLevel));
  printStatus(app, "Reading data from external file... ");
  FILE* f = openPlainFile(app.filename, false);
  struct stat st;
  if (!f || fstat(fileno(f), &st) != 0) {
    if (f) fclose(f);
    refuse(app, "Can't open timeData file ... ");
    return;
  }
  long long samples = static_cast<long long>(st.st_size) / 2;  // an odd last byte is ignored
  if (samples > app.max_samp) {
    samples = app.max_samp;
    printError(app, "timeData too large: speech truncated ... ");
  }
  app.nvalid = static_cast<int>(samples);
  SfreadHL(app.speechData, 2, app.nvalid, f);
  fclose(f);
  plotTimeData(app);
}

void writeTimeData(Widget, XtPointer client, XtPointer) {
  Recorder& app = recorderOf(client);
  clearError(app);
  if (app.nvalid == 0) {
    refuse(app, "No data to write ... ");
    return;
  }
  printStatus(app, "writing time data to file ... ");
  FILE* f = openPlainFile(app.filename, true);
  if (!f) {
    refuse(app, "Can't open timeData file ... ");
    return;
  }
  SfwriteHL(app.speechData, 2, app.nvalid, f);
  if (fclose(f) != 0) {
    refuse(app, "Can't open timeData file ... ");
    return;
  }
  printStatus(app, kIdleAfterExport);
}

void flipAutoPipe(Widget, XtPointer client, XtPointer) {
  Recorder& app = recorderOf(client);
  app.autoPipe = !app.autoPipe;
}

void quit(Widget, XtPointer client, XtPointer) {
  XtDestroyApplicationContext(recorderOf(client).appCon);
  exit(0);
}

// Port choice for the next recording or playback; either word may be null.
void setChannels(Recorder& app, const char* input, const char* output) {
  if (input) {
    if (strcmp(input, "line") == 0) {
      app.audioIn = SAUDIO_IN_LINE;
      printStatus(app, "Setting audio input to line");
    } else if (strcmp(input, "mic") == 0) {
      app.audioIn = SAUDIO_IN_MIC;
      printStatus(app, "Setting audio input to miocrophone");
    } else if (strcmp(input, "default") == 0) {
      app.audioIn = SAUDIO_IN_DEFAULT;
      printStatus(app, "Setting audio input to default");
    } else {
      app.audioIn = SAUDIO_IN_DEFAULT;
      printStatus(app, "not recognised, setting audio input to default");
    }
  }
  if (output) {
    if (strcmp(output, "line") == 0) {
      app.audioOut = SAUDIO_OUT_LINE;
      printStatus(app, "Setting audio output to line");
    } else if (strcmp(output, "headphones") == 0) {
      app.audioOut = SAUDIO_OUT_HEADPHONES;
      printStatus(app, "Setting audio output to headphones");
    } else if (strcmp(output, "speakers") == 0) {
      app.audioOut = SAUDIO_OUT_SPEAKERS;
      printStatus(app, "Setting audio output to speaker");
    } else if (strcmp(output, "default") == 0) {
      app.audioOut = SAUDIO_OUT_DEFAULT;
      printStatus(app, "Setting audio output to default");
    } else {
      app.audioOut = SAUDIO_OUT_DEFAULT;
      printStatus(app, "Output channel not recognised, setting to default");
    }
  }
}

// One entry of the Audio menu; its callback gets the entry and the recorder.
struct MenuEntry {
  const char* name;   // widget name and label
  const char* input;  // setChannels words
  const char* output;
  Recorder* app;
};
MenuEntry menuEntries[] = {{"input line", "line", nullptr, nullptr},
                           {"input mic", "mic", nullptr, nullptr},
                           {"input default", "default", nullptr, nullptr},
                           {"output line", nullptr, "line", nullptr},
                           {"output headphones", nullptr, "headphones", nullptr},
                           {"output speakers", nullptr, "speakers", nullptr},
                           {"output default", nullptr, "default", nullptr}};

void menuSelect(Widget, XtPointer client, XtPointer) {
  const MenuEntry& e = *static_cast<const MenuEntry*>(client);
  setChannels(*e.app, e.input, e.output);
}

// ---------------------------------------------------------------- drawing actions

// Expose of one drawing area: draw the view again when its size changed,
// then repaint the exposed rectangle from its copy.
template <typename View, typename Draw>
void refreshView(const char* action, View* view, XEvent* event, Draw drawAgain) {
  if (event->type != Expose) fprintf(stderr, "%s: non-Expose event\n", action);
  if (view->resize()) drawAgain();
  if (event->type == Expose)
    view->redraw(event->xexpose.x, event->xexpose.y, event->xexpose.width, event->xexpose.height);
}

void refreshTime(Widget, XEvent* event, String*, Cardinal*) {
  Recorder& app = *recorderForActions;
  refreshView("refresh_time", app.timePlot, event,
              [&] { app.timePlot->plotTime(app.speechData, app.nvalid); });
}

void refreshSpec(Widget, XEvent* event, String*, Cardinal*) {
  Recorder& app = *recorderForActions;
  refreshView("refresh_spec", app.spectrum, event, [&] { app.spectrum->plotSpect(); });
}

void refreshAxis(Widget, XEvent* event, String*, Cardinal*) {
  Recorder& app = *recorderForActions;
  refreshView("refresh_axis", app.freqAxis, event, [&] { app.freqAxis->plotAxis(); });
}

void refreshLevels(Widget, XEvent* event, String*, Cardinal*) {
  Recorder& app = *recorderForActions;
  refreshView("refresh_levels", app.levelAxis, event, [&] {
    if (app.nvalid > 0) app.levelAxis->plotLevels(app.timePlot->amplitude());
  });
}

void refreshSeconds(Widget, XEvent* event, String*, Cardinal*) {
  Recorder& app = *recorderForActions;
  refreshView("refresh_seconds", app.timeAxis, event,
              [&] { app.timeAxis->plotSeconds(app.nvalid, kRate); });
}

XtActionsRec actions[] = {{"refresh_time", refreshTime},
                          {"refresh_spec", refreshSpec},
                          {"refresh_axis", refreshAxis},
                          {"refresh_levels", refreshLevels},
                          {"refresh_seconds", refreshSeconds}};

// ---------------------------------------------------------------- start-up

// After the option summary of -help: where Import and Export keep the buffer.
void printTimeDataNote() {
  printf(
      "Import and Export read and write the file \"timeData\" in the current folder:\n"
      "16-bit samples, high byte first, no header.\n");
}

// The program's own options; returns the buffer length in seconds.
int parseOptions(SplitCommandLine& line) {
  for (int i = 1; i < line.programArgc(); i++)
    if (strcmp(line.program[i], "-h") == 0 || strcmp(line.program[i], "-help") == 0) {
      atexit(printTimeDataNote);  // SgetArgs prints the summary and exits
      break;
    }
  int bufferSeconds = 180;
  SgetArgs(line.programArgc(), line.program.data(), nullptr, nullptr, "-h", "-help", nullptr,
           "-info", " X interface to collecting audio\n", "-version", "0.1", "-buffer", "%d",
           &bufferSeconds, "prescribe the length of the internal buffer in seconds", nullptr,
           nullptr);
  if (bufferSeconds <= 0) Spanic("max_time must be greater than zero\n");
  if (bufferSeconds > INT_MAX / kRate)
    Spanic("max_time must be at most %d seconds\n", INT_MAX / kRate);
  return bufferSeconds;
}

// Button font: "6x13", else the semicondensed fixed font of 13 pixels.
XFontStruct* loadButtonFont(Display* display) {
  XFontStruct* font = XLoadQueryFont(display, "6x13");
  if (!font) font = getFontInfo(display, 13);
  if (!font) {
    fprintf(stderr, "Can't get default font\n");
    exit(1);
  }
  return font;
}

Widget addButton(Recorder& app, const char* name, WidgetClass cls, Widget parent, XFontStruct* font,
                 XtCallbackProc cb) {
  Widget w = XtVaCreateManagedWidget(name, cls, parent, XtNfont, font, nullptr);
  if (cb) XtAddCallback(w, XtNcallback, cb, &app);
  return w;
}

// The control column: buttons, toggles and the Audio menu.
void buildControls(Recorder& app, Widget bigBrother, XFontStruct* font) {
  Widget majorControls =
      XtVaCreateManagedWidget("majorControls", formWidgetClass, bigBrother, XtNbottom, XtChainTop,
                              XtNright, XtChainLeft, nullptr);
  app.acquire = XtVaCreateManagedWidget("acquire", toggleWidgetClass, majorControls, XtNstate,
                                        False, XtNfont, font, nullptr);
  XtAddCallback(app.acquire, XtNcallback, recordPressed, &app);
  addButton(app, "process", commandWidgetClass, majorControls, font, pipeBuffer);
  addButton(app, "playback", commandWidgetClass, majorControls, font, playbackSpeech);
  addButton(app, "dft_spect", commandWidgetClass, majorControls, font, plotDftSpect);
  addButton(app, "import", commandWidgetClass, majorControls, font, importTimeData);
  addButton(app, "write_time", commandWidgetClass, majorControls, font, writeTimeData);
  Widget autopipe = XtVaCreateManagedWidget("autopipe", toggleWidgetClass, majorControls, XtNstate,
                                            False, XtNfont, font, nullptr);
  XtAddCallback(autopipe, XtNcallback, flipAutoPipe, &app);
  Widget audioMenu =
      addButton(app, "audioMenu", menuButtonWidgetClass, majorControls, font, nullptr);
  Widget menu =
      XtVaCreatePopupShell("menu", simpleMenuWidgetClass, audioMenu, XtNfont, font, nullptr);
  for (MenuEntry& e : menuEntries) {
    e.app = &app;
    Widget entry = XtVaCreateManagedWidget(e.name, smeBSBObjectClass, menu, XtNfont, font, nullptr);
    XtAddCallback(entry, XtNcallback, menuSelect, &e);
  }
  addButton(app, "quitbutton", commandWidgetClass, majorControls, font, quit);
}

// The drawing areas and the two text lines; returns the waveform, axis and
// spectrogram boxes for the views.
struct PlotAreas {
  Widget timeDataLabel, timeData, dftDataLabel, dftData, timeAxis;
};
// Width of the error line: its resource width, or wider when a text of
// `font` would not fit.
Dimension errorLineWidth(XFontStruct* font) {
  int width = kErrorMinWidth;
  for (const char* text : kErrorTexts) {
    const int len = static_cast<int>(strlen(text));
    const int textWidth = font ? XTextWidth(font, text, len) : 6 * len;
    if (2 * kLineTextX + textWidth > width) width = 2 * kLineTextX + textWidth;
  }
  return static_cast<Dimension>(width);
}

PlotAreas buildPlotArea(Recorder& app, Widget bigBrother) {
  Widget plotDataArea = XtVaCreateManagedWidget("plotDataArea", formWidgetClass, bigBrother,
                                                XtNleft, XtChainLeft, nullptr);
  PlotAreas areas;
  areas.timeDataLabel =
      XtVaCreateManagedWidget("timeDataLabel", boxWidgetClass, plotDataArea, XtNtop, XtChainTop,
                              XtNleft, XtChainLeft, XtNright, XtChainLeft, nullptr);
  areas.timeData = XtVaCreateManagedWidget("timeData", boxWidgetClass, plotDataArea, XtNtop,
                                           XtChainTop, XtNleft, XtChainLeft, nullptr);
  areas.dftDataLabel =
      XtVaCreateManagedWidget("dftDataLabel", boxWidgetClass, plotDataArea, XtNbottom,
                              XtChainBottom, XtNleft, XtChainLeft, XtNright, XtChainLeft, nullptr);
  areas.dftData = XtVaCreateManagedWidget("dftData", boxWidgetClass, plotDataArea, XtNbottom,
                                          XtChainBottom, XtNleft, XtChainLeft, nullptr);
  areas.timeAxis =
      XtVaCreateManagedWidget("timeAxis", boxWidgetClass, plotDataArea, XtNtop, XtChainBottom,
                              XtNbottom, XtChainBottom, XtNleft, XtChainLeft, nullptr);
  app.status.box = XtVaCreateManagedWidget("statusBox", boxWidgetClass, plotDataArea, XtNtop,
                                           XtChainBottom, XtNbottom, XtChainBottom, XtNright,
                                           XtChainLeft, XtNleft, XtChainLeft, nullptr);
  app.error.box =
      XtVaCreateWidget("errorBox", boxWidgetClass, plotDataArea, XtNtop, XtChainBottom, XtNbottom,
                       XtChainBottom, XtNright, XtChainLeft, XtNleft, XtChainLeft, nullptr);
  // Managed, so that the form and the window make room for it, but mapped
  // only while an error stands.
  Dimension width = 0;
  XtVaGetValues(app.error.box, XtNwidth, &width, nullptr);
  XFontStruct* font = getFontInfo(XtDisplay(app.error.box), 13);
  const Dimension wanted = errorLineWidth(font);
  if (font) XFreeFont(XtDisplay(app.error.box), font);
  if (wanted > width) XtVaSetValues(app.error.box, XtNwidth, wanted, nullptr);
  XtSetMappedWhenManaged(app.error.box, False);
  XtManageChild(app.error.box);
  XtAddEventHandler(app.status.box, ExposureMask, False, exposeLine, &app.status);
  XtAddEventHandler(app.error.box, ExposureMask, False, exposeLine, &app.error);
  return areas;
}

}  // namespace

int main(int argc, char** argv) {
  SplitCommandLine line = splitToolkitOptions(argc, argv);
  const int bufferSeconds = parseOptions(line);
  setbuf(stdout, nullptr);  // every sample write reaches the pipe at once

  static Recorder app;
  recorderForActions = &app;
  int toolkitArgc = line.toolkitArgc();
  app.topLevel = XtAppInitialize(&app.appCon, "TARNO", nullptr, 0, &toolkitArgc,
                                 line.toolkit.data(), fallbackResources, nullptr, 0);
  if (toolkitArgc > 1)
    Spanic("unknown toolkit option: %s\n", line.toolkit[1]);  // left by the toolkit
  XtAppAddActions(app.appCon, actions, XtNumber(actions));

  app.max_samp = bufferSeconds * kRate;
  app.speechData = Sshort1d(app.max_samp);
  app.nvalid = 0;

  XFontStruct* buttonFont = loadButtonFont(XtDisplay(app.topLevel));
  Widget bigBrother = XtVaCreateManagedWidget("bigBrother", formWidgetClass, app.topLevel, nullptr);
  buildControls(app, bigBrother, buttonFont);
  PlotAreas areas = buildPlotArea(app, bigBrother);
  XtRealizeWidget(app.topLevel);

  app.timePlot = new drawTime(areas.timeData, app.max_samp);
  app.levelAxis = new drawLevels(areas.timeDataLabel);
  app.freqAxis = new drawAxis(areas.dftDataLabel);
  app.timeAxis = new drawSeconds(areas.timeAxis);
  app.spectrum = new drawSpec(areas.dftData, ViewFeedback{spinForView, errorForView, &app});
  printStatus(app, kIdleStatus);
  XtAppMainLoop(app.appCon);
  return 0;
}
