// xrecord: an X11 window for collecting speech. It records from the audio
// device into one buffer of 16-bit samples at 16000 samples per second,
// draws the waveform and on request a spectrogram, plays the buffer back,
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
#include <X11/StringDefs.h>
#include <X11/Shell.h>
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
#include <vector>

#include "slib/core/args.h"
#include "slib/core/core.h"
#include "xrecord/audio.h"
#include "xrecord/views.h"

namespace {

constexpr short kEndMark = -32768;        // end of an utterance in the stream
constexpr int kChunkSamples = 4000;       // samples per recording timer
constexpr unsigned long kTimerMs = 10;    // delay between recording chunks
const char* const kIdle12 = "            -- idle -- ";
const char* const kIdle11 = "           -- idle -- ";
const char* const kIdle8 = "        -- idle -- ";

// ---------------------------------------------------------------- state

short* speechData = nullptr;  // the one speech buffer, max_samp samples
int max_samp = 0;             // buffer capacity
int nvalid = 0;               // valid samples in speechData
int srate = 16000;            // recording rate
int recording = 0;            // 1 while recording
int autoPipe = 0;             // 1 while "Auto Pipe" is on
AudioHandle* audio = nullptr; // open only while recording or playing
int audioIn = SAUDIO_IN_DEFAULT;
int audioOut = SAUDIO_OUT_DEFAULT;
const char* filename = "timeData";

drawTime* timePlot = nullptr;
drawAxis* freqAxis = nullptr;
drawSpec* spectrum = nullptr;
Widget statusBox, errorBox, timeData, acquire;
int spinLocation = 0;
Widget topLevel;
XtAppContext appCon;

GC statusGc = nullptr, errorGc = nullptr;
int spinPosition = 0;
// The texts on show, drawn again when the lines are exposed (a window
// manager maps the window after the first status has been drawn, and other
// windows may cover it later).
std::string statusText, errorText;

// ---------------------------------------------------------------- resources

// Left column of the resource table, then the right one.
const char* fallbackResources[] = {
    "*bigBrother.background:\tblack",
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
    "*timeDataLabel.width:\t20",
    "*timeDataLabel.background:\tblack",
    "*timeDataLabel.borderColor:\tblack",
    "*timeData.height:\t128",
    "*timeData.width:\t500",
    "*timeData.background:\tdimgray",
    "*timeData.borderColor:\tdimgray",
    "*timeData.fromHoriz:\ttimeDataLabel",
    "*timeData.horizDistance:\t0",
    "*timeData.baseTranslations:\t<Expose>: refresh_time()",
    "*dftDataLabel.height:\t120",
    "*dftDataLabel.width:\t20",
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
    "*statusBox.fromVert:\tdftData",
    "*statusBox.fromHoriz:\tdftDataLabel",
    "*statusBox.background:\tdimgray",
    "*statusBox*foreground:\tmistyrose",
    "*statusBox.borderColor:\tdimgray",
    "*statusBox.height:\t20",
    "*statusBox.width:\t240",
    "*errorBox.fromVert:\tdftData",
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

void printStatus(const char* text) {
  statusText = text;
  if (!XtIsRealized(statusBox)) return;
  Display* display = XtDisplay(statusBox);
  if (!statusGc) statusGc = makeLineGc(statusBox);
  XClearWindow(display, XtWindow(statusBox));
  XDrawString(display, XtWindow(statusBox), statusGc, 10, 13, text, static_cast<int>(strlen(text)));
  spinLocation = (static_cast<int>(strlen(text)) + 1) * 6;
  XFlush(display);
}

void clearError() {
  errorText.clear();
  // The error line may never have been shown (nor realised): then there is
  // nothing to clear.
  if (XtIsRealized(errorBox)) XClearWindow(XtDisplay(errorBox), XtWindow(errorBox));
  XtUnmanageChild(errorBox);
  XFlush(XtDisplay(errorBox));
}

}  // namespace

void printError(const char* text) {
  errorText = text;
  XtManageChild(errorBox);
  if (!XtIsRealized(errorBox)) return;
  Display* display = XtDisplay(errorBox);
  if (!errorGc) errorGc = makeLineGc(errorBox);
  XClearWindow(display, XtWindow(errorBox));
  XDrawString(display, XtWindow(errorBox), errorGc, 10, 13, text, static_cast<int>(strlen(text)));
  XFlush(display);
}

namespace {

// Exposure of the status or error line: draw its text again.
void exposeLine(Widget w, XtPointer, XEvent* event, Boolean*) {
  if (event->type != Expose || event->xexpose.count != 0) return;
  const std::string& text = w == statusBox ? statusText : errorText;
  GC gc = w == statusBox ? statusGc : errorGc;
  if (!gc || text.empty()) return;
  XDrawString(XtDisplay(w), XtWindow(w), gc, 10, 13, text.data(), static_cast<int>(text.size()));
}

}  // namespace

void spin() {
  static const char marks[] = "|/-\\|/-\\";
  if (!XtIsRealized(statusBox)) return;
  Display* display = XtDisplay(statusBox);
  XClearArea(display, XtWindow(statusBox), spinLocation, 0, 0, 0, False);
  XDrawString(display, XtWindow(statusBox), DefaultGC(display, DefaultScreen(display)), spinLocation, 13,
              &marks[spinPosition], 1);
  spinPosition = (spinPosition + 1) % 8;
}

namespace {

// ---------------------------------------------------------------- actions

void plotTimeData() {
  printStatus("Plotting the time-domain data ... ");
  timePlot->setValid();
  timePlot->plotTime(speechData, nvalid);
  printStatus(kIdle12);
}

void toggleRecord(Widget, XtPointer, XtPointer);

// One recording chunk; reschedules itself until recording stops.
void loopRecord(XtPointer, XtIntervalId*) {
  int chunk = kChunkSamples;
  if (max_samp - nvalid < chunk) chunk = max_samp - nvalid;
  if (chunk > 0) {
    SaudioRead(audio, speechData + nvalid, chunk);
    if (autoPipe) {
      // Only the end mark may be -32768 in the stream. The chunk's last
      // sample is held back: if recording stops now, the mark takes its place.
      for (int i = nvalid; i < nvalid + chunk; i++)
        if (speechData[i] == kEndMark) speechData[i] = kEndMark + 1;
      SfwriteHL(speechData + nvalid, 2, chunk - 1, stdout);
    }
    nvalid += chunk;
  }
  if (nvalid >= max_samp && recording) toggleRecord(acquire, nullptr, nullptr);

  if (recording) {
    if (autoPipe) SfwriteHL(speechData + nvalid - 1, 2, 1, stdout);
    XtAppAddTimeOut(appCon, kTimerMs, loopRecord, nullptr);
    return;
  }
  SaudioClose(audio);
  audio = nullptr;
  if (autoPipe) {
    short mark = kEndMark;
    SfwriteHL(&mark, 2, 1, stdout);
    fflush(stdout);
  }
  plotTimeData();
  XtVaSetValues(acquire, XtNstate, False, nullptr);
}

void toggleRecord(Widget, XtPointer, XtPointer) {
  recording = !recording;
  if (!recording) return;  // the pending loopRecord finishes the recording
  if (audio) {
    printError("Audio is still open... try again ...");
    recording = !recording;
    return;
  }
  timePlot->clearWin();
  spectrum->clearWin();
  clearError();
  printStatus(" ");
  XFlush(XtDisplay(topLevel));
  printStatus("Acquiring speech data ... ");
  audio = SaudioOpen(srate, 1, audioIn);
  nvalid = 0;
  XtAppAddTimeOut(appCon, kTimerMs, loopRecord, nullptr);
}

// Recognise: the buffer as one utterance on standard output.
void pipeBuffer(Widget, XtPointer, XtPointer) {
  clearError();
  if (nvalid == 0) {
    printError("Nothing to recognise");
    return;
  }
  for (int i = 0; i < nvalid - 1; i++)
    if (speechData[i] == kEndMark) speechData[i] = kEndMark + 1;
  speechData[nvalid - 1] = kEndMark;
  printStatus("recognising ... ");
  SfwriteHL(speechData, 2, nvalid, stdout);
  fflush(stdout);
  printStatus(kIdle12);
}

void playbackSpeech(Widget, XtPointer, XtPointer) {
  clearError();
  printStatus("Playing back speech data ... ");
  if (nvalid < 1) {
    printError("No speech data to play ... ");
  } else if (recording || audio) {
    // Also while a stopped recording still finishes its last chunk: the
    // device handle belongs to it until then.
    printError("Can't play - recording in progress");
  } else {
    audio = SaudioOpen(16000, 1, audioOut);
    SaudioWrite(audio, speechData, nvalid);
    SaudioClose(audio);
    audio = nullptr;
    printStatus(kIdle12);
  }
}

void plotDftSpect(Widget, XtPointer, XtPointer) {
  clearError();
  printStatus("Generating spectrogram ... ");
  freqAxis->setValid();
  spectrum->setValid();
  freqAxis->plotAxis();
  spectrum->compSpect(speechData, nvalid);
  spectrum->plotSpect();
  printStatus(kIdle8);
}

// Opens `filename` as a regular file: for reading, or for writing (created or
// truncated). No decompression, no "-". Anything else of that name (directory,
// device, FIFO) is refused without blocking: opening a FIFO would wait for its
// other end and freeze the window.
FILE* openPlainFile(bool forWriting) {
  const int fd = open(filename, (forWriting ? O_WRONLY | O_CREAT : O_RDONLY) | O_NONBLOCK, 0666);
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

void importTimeData(Widget, XtPointer, XtPointer) {
  clearError();
  timePlot->clearWin();
  spectrum->clearWin();
  XFlush(XtDisplay(topLevel));
  printStatus("Reading data from external file... ");
  FILE* f = openPlainFile(false);
  struct stat st;
  if (!f || fstat(fileno(f), &st) != 0) {
    if (f) fclose(f);
    printError("Can't open timeData file ... ");
    return;
  }
  long long samples = static_cast<long long>(st.st_size) / 2;  // an odd last byte is ignored
  if (samples > max_samp) {
    samples = max_samp;
    printError("timeData too large: speech truncated ... ");
  }
  nvalid = static_cast<int>(samples);
  SfreadHL(speechData, 2, nvalid, f);
  fclose(f);
  plotTimeData();
}

void writeTimeData(Widget, XtPointer, XtPointer) {
  clearError();
  printStatus("writing time data to file ... ");
  if (nvalid == 0) {
    printError("No data to write ... ");
    return;
  }
  FILE* f = openPlainFile(true);
  if (!f) {
    printError("Can't open timeData file ... ");
    return;
  }
  SfwriteHL(speechData, 2, nvalid, f);
  if (fclose(f) != 0) {
    printError("Can't open timeData file ... ");
    return;
  }
  printStatus(kIdle11);
}

void flipAutoPipe(Widget, XtPointer, XtPointer) { autoPipe = !autoPipe; }

void quit(Widget, XtPointer, XtPointer) {
  XtDestroyApplicationContext(appCon);
  exit(0);
}

// Port choice for the next recording or playback; either word may be null.
void setChannels(const char* input, const char* output) {
  if (input) {
    if (strcmp(input, "line") == 0) {
      audioIn = SAUDIO_IN_LINE;
      printStatus("Setting audio input to line");
    } else if (strcmp(input, "mic") == 0) {
      audioIn = SAUDIO_IN_MIC;
      printStatus("Setting audio input to miocrophone");
    } else if (strcmp(input, "default") == 0) {
      audioIn = SAUDIO_IN_DEFAULT;
      printStatus("Setting audio input to default");
    } else {
      audioIn = SAUDIO_IN_DEFAULT;
      printStatus("not recognised, setting audio input to default");
    }
  }
  if (output) {
    if (strcmp(output, "line") == 0) {
      audioOut = SAUDIO_OUT_LINE;
      printStatus("Setting audio output to line");
    } else if (strcmp(output, "headphones") == 0) {
      audioOut = SAUDIO_OUT_HEADPHONES;
      printStatus("Setting audio output to headphones");
    } else if (strcmp(output, "speakers") == 0) {
      audioOut = SAUDIO_OUT_SPEAKERS;
      printStatus("Setting audio output to speaker");
    } else if (strcmp(output, "default") == 0) {
      audioOut = SAUDIO_OUT_DEFAULT;
      printStatus("Setting audio output to default");
    } else {
      audioOut = SAUDIO_OUT_DEFAULT;
      printStatus("Output channel not recognised, setting to default");
    }
  }
}

struct MenuEntry {
  const char* name;    // widget name and label
  const char* input;   // setChannels words
  const char* output;
};
const MenuEntry menuEntries[] = {
    {"input line", "line", nullptr},         {"input mic", "mic", nullptr},
    {"input default", "default", nullptr},   {"output line", nullptr, "line"},
    {"output headphones", nullptr, "headphones"}, {"output speakers", nullptr, "speakers"},
    {"output default", nullptr, "default"}};

void menuSelect(Widget, XtPointer client, XtPointer) {
  const MenuEntry* e = static_cast<const MenuEntry*>(client);
  setChannels(e->input, e->output);
}

// Expose actions of the three drawing areas.
void refreshTime(Widget, XEvent* event, String*, Cardinal*) {
  if (event->type != Expose) fprintf(stderr, "refresh_time: non-Expose event\n");
  if (timePlot->resize()) timePlot->plotTime(speechData, nvalid);
  if (event->type == Expose)
    timePlot->redraw(event->xexpose.x, event->xexpose.y, event->xexpose.width, event->xexpose.height);
}

void refreshSpec(Widget, XEvent* event, String*, Cardinal*) {
  if (event->type != Expose) fprintf(stderr, "refresh_spec: non-Expose event\n");
  if (spectrum->resize()) spectrum->plotSpect();
  if (event->type == Expose)
    spectrum->redraw(event->xexpose.x, event->xexpose.y, event->xexpose.width, event->xexpose.height);
}

void refreshAxis(Widget, XEvent* event, String*, Cardinal*) {
  if (event->type != Expose) fprintf(stderr, "refresh_axis: non-Expose event\n");
  if (freqAxis->resize()) freqAxis->plotAxis();
  if (event->type == Expose)
    freqAxis->redraw(event->xexpose.x, event->xexpose.y, event->xexpose.width, event->xexpose.height);
}

XtActionsRec actions[] = {
    {"refresh_time", refreshTime}, {"refresh_spec", refreshSpec}, {"refresh_axis", refreshAxis}};

// ---------------------------------------------------------------- command line

// The toolkit's own options (as the Intrinsics define them): those that take
// a value, and switches. They go to the toolkit; everything else to SgetArgs.
bool isToolkitOption(const char* arg, bool* takesValue) {
  static const char* const withValue[] = {
      "-background", "-bd", "-bg", "-bordercolor", "-borderwidth", "-bw", "-display", "-fg", "-fn",
      "-font", "-foreground", "-geometry", "-name", "-selectionTimeout", "-title", "-xnllanguage",
      "-xrm", "-xtsessionID"};
  static const char* const switches[] = {"-iconic", "-reverse", "-rv", "+rv", "-synchronous", "+synchronous"};
  for (const char* o : withValue)
    if (strcmp(arg, o) == 0) return *takesValue = true;
  for (const char* o : switches)
    if (strcmp(arg, o) == 0) {
      *takesValue = false;
      return true;
    }
  return false;
}

Widget addButton(const char* name, WidgetClass cls, Widget parent, XFontStruct* font, XtCallbackProc cb) {
  Widget w = XtVaCreateManagedWidget(name, cls, parent, XtNfont, font, nullptr);
  if (cb) XtAddCallback(w, XtNcallback, cb, nullptr);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  // Split the command line: toolkit options for the toolkit, ours for SgetArgs.
  std::vector<char*> ours{argv[0]}, toolkit{argv[0]};
  for (int i = 1; i < argc; i++) {
    bool takesValue = false;
    if (isToolkitOption(argv[i], &takesValue)) {
      toolkit.push_back(argv[i]);
      if (takesValue && i + 1 < argc) toolkit.push_back(argv[++i]);
    } else {
      ours.push_back(argv[i]);
    }
  }
  int ourArgc = static_cast<int>(ours.size());
  ours.push_back(nullptr);
  int bufferSeconds = 180;
  SgetArgs(ourArgc, ours.data(), nullptr, nullptr, "-h", "-help", nullptr,
           "-info", " X interface to collecting audio\n", "-version", "0.1",
           "-buffer", "%d", &bufferSeconds, "prescribe the length of the internal buffer in seconds",
           nullptr, nullptr);
  setbuf(stdout, nullptr);  // every sample write reaches the pipe at once

  if (bufferSeconds <= 0) Spanic("max_time must be greater than zero\n");
  if (bufferSeconds > INT_MAX / 16000) Spanic("max_time must be at most %d seconds\n", INT_MAX / 16000);

  int toolkitArgc = static_cast<int>(toolkit.size());
  toolkit.push_back(nullptr);
  topLevel = XtAppInitialize(&appCon, "TARNO", nullptr, 0, &toolkitArgc, toolkit.data(),
                             fallbackResources, nullptr, 0);
  if (toolkitArgc > 1) {
    // The toolkit left something it could not use.
    Spanic("unknown toolkit option: %s\n", toolkit[1]);
  }
  XtAppAddActions(appCon, actions, XtNumber(actions));

  max_samp = bufferSeconds * 16000;
  speechData = Sshort1d(max_samp);
  nvalid = 0;

  // Button font: "6x13", else the semicondensed fixed font of 13 pixels.
  Display* display = XtDisplay(topLevel);
  XFontStruct* buttonFont = XLoadQueryFont(display, "6x13");
  if (!buttonFont) buttonFont = getFontInfo(display, 13);
  if (!buttonFont) {
    fprintf(stderr, "Can't get default font\n");
    exit(1);
  }

  // Widgets.
  Widget bigBrother = XtVaCreateManagedWidget("bigBrother", formWidgetClass, topLevel, nullptr);
  Widget majorControls = XtVaCreateManagedWidget("majorControls", formWidgetClass, bigBrother,
                                                 XtNbottom, XtChainTop, XtNright, XtChainLeft, nullptr);
  acquire = XtVaCreateManagedWidget("acquire", toggleWidgetClass, majorControls, XtNstate, False,
                                    XtNfont, buttonFont, nullptr);
  XtAddCallback(acquire, XtNcallback, toggleRecord, nullptr);
  addButton("process", commandWidgetClass, majorControls, buttonFont, pipeBuffer);
  addButton("playback", commandWidgetClass, majorControls, buttonFont, playbackSpeech);
  addButton("dft_spect", commandWidgetClass, majorControls, buttonFont, plotDftSpect);
  addButton("import", commandWidgetClass, majorControls, buttonFont, importTimeData);
  addButton("write_time", commandWidgetClass, majorControls, buttonFont, writeTimeData);
  Widget autopipe = XtVaCreateManagedWidget("autopipe", toggleWidgetClass, majorControls, XtNstate, False,
                                            XtNfont, buttonFont, nullptr);
  XtAddCallback(autopipe, XtNcallback, flipAutoPipe, nullptr);
  Widget audioMenu = addButton("audioMenu", menuButtonWidgetClass, majorControls, buttonFont, nullptr);
  Widget menu = XtVaCreatePopupShell("menu", simpleMenuWidgetClass, audioMenu, XtNfont, buttonFont, nullptr);
  for (const MenuEntry& e : menuEntries) {
    Widget entry = XtVaCreateManagedWidget(e.name, smeBSBObjectClass, menu, XtNfont, buttonFont, nullptr);
    XtAddCallback(entry, XtNcallback, menuSelect, const_cast<MenuEntry*>(&e));
  }
  addButton("quitbutton", commandWidgetClass, majorControls, buttonFont, quit);

  Widget plotDataArea = XtVaCreateManagedWidget("plotDataArea", formWidgetClass, bigBrother,
                                                XtNleft, XtChainLeft, nullptr);
  XtVaCreateManagedWidget("timeDataLabel", boxWidgetClass, plotDataArea, XtNtop, XtChainTop,
                          XtNleft, XtChainLeft, XtNright, XtChainLeft, nullptr);
  timeData = XtVaCreateManagedWidget("timeData", boxWidgetClass, plotDataArea, XtNtop, XtChainTop,
                                     XtNleft, XtChainLeft, nullptr);
  Widget dftDataLabel = XtVaCreateManagedWidget("dftDataLabel", boxWidgetClass, plotDataArea,
                                                XtNbottom, XtChainBottom, XtNleft, XtChainLeft,
                                                XtNright, XtChainLeft, nullptr);
  Widget dftData = XtVaCreateManagedWidget("dftData", boxWidgetClass, plotDataArea, XtNbottom, XtChainBottom,
                                           XtNleft, XtChainLeft, nullptr);
  statusBox = XtVaCreateManagedWidget("statusBox", boxWidgetClass, plotDataArea, XtNtop, XtChainBottom,
                                      XtNbottom, XtChainBottom, XtNright, XtChainLeft, XtNleft, XtChainLeft,
                                      nullptr);
  errorBox = XtVaCreateWidget("errorBox", boxWidgetClass, plotDataArea, XtNtop, XtChainBottom,
                              XtNbottom, XtChainBottom, XtNright, XtChainLeft, XtNleft, XtChainLeft, nullptr);

  XtAddEventHandler(statusBox, ExposureMask, False, exposeLine, nullptr);
  XtAddEventHandler(errorBox, ExposureMask, False, exposeLine, nullptr);

  XtRealizeWidget(topLevel);
  timePlot = new drawTime(timeData, max_samp);
  freqAxis = new drawAxis(dftDataLabel);
  spectrum = new drawSpec(dftData);
  printStatus(kIdle12);
  XtAppMainLoop(appCon);
  return 0;
}
