// lnascope: draws one utterance of a phone-probability (LNA) file as a chart,
// one row per phone, time running left to right.
//
// In each row a horizontal bar grows thicker with the phone's probability in
// that frame: linear probability by default, log probability with -log.
// -segment draws a dashed vertical line where the most likely phone changes;
// -colour paints the most likely phone of each frame red. The file is read
// again at every redraw, so "Refresh" shows what lnagrab last wrote.
//
// Example, viewing the utterance lnagrab keeps while the chain runs:
//   wavstream a.raw | featplp -online | featnorm | netrun w.wts - - |
//     lnagrab /tmp/last.lna > /dev/null
//   lnascope -phonemap phones.txt -colour /tmp/last.lna
//
// Below the chart a time scale runs in seconds (a frame every 16 ms, the
// PLP front end's step); the window's title names the file. A file whose
// frames do not look like phone probabilities (probabilities that do not sum
// to about one: another format, or frames of another number of phones) is
// drawn all the same, after a warning.
//
// Everything runs in the toolkit's event loop: the action "getLnaData" (bound
// to Expose on the chart), the Refresh button and the three toggles all redraw
// the whole chart. -help, -info, -version and command-line errors are
// answered before the display is opened, so they need none.
//
// Without -phi or -phonemap the phone set installed with the programs is
// used: share/tarno/en40/phones.phi beside the bin folder that holds this
// program.

#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/Xaw/Box.h>
#include <X11/Xaw/Command.h>
#include <X11/Xaw/Form.h>
#include <X11/Xaw/Toggle.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lnascope/lnaread.h"
#include "slib/slib.h"
#include "xrecord/toolkit_options.h"

// ---------------------------------------------------------------------------
// Program state

static int verbose = 0;           // report a missing end-of-utterance flag
static int logDomain = 0;         // bar thickness from log probability
static int colour = 0;            // paint the most likely phone red
static int segment = 0;           // dashed line where the most likely phone changes
static char* phonemap = nullptr;  // phone list file
static std::string defaultPhi;    // the installed phone set (installedPhoneSet)
static char* phi = nullptr;       // phone-set file, defaultPhi unless given
static char* lnafile = nullptr;   // the LNA file to draw

static PhiRecord* phitab = nullptr;  // the phone set, when read from phi
static char** phones = nullptr;      // row names, in channel order
static int nphone = 0;               // phones = probability bytes per frame

// The frames of the utterance: row t is frame t. One row more than the
// longest utterance shown, so the frame that trips the limit still fits.
static constexpr int maxFrames = 5000;
static unsigned char** lnaArray = nullptr;

static Widget topLevel;
static XtAppContext appCon;
static Widget data;       // the chart area
static Widget dataLabel;  // the name column
static Widget timeAxis;   // the time scale below the chart

// Seconds per LNA frame: featplp's step of 256 samples at 16000 per second.
static constexpr double frameSeconds = 0.016;

// ---------------------------------------------------------------------------
// Drawing state made at the first redraw and kept until exit

static const char labelFontName[] = "-misc-fixed-medium-*-normal-*-9-*-78-78-*-*-*-1";

struct DrawState {
  bool ready = false;
  Display* dataDisplay = nullptr;
  Window dataWindow = 0;
  Display* labelDisplay = nullptr;
  Window labelWindow = 0;
  Window axisWindow = 0;
  XFontStruct* font = nullptr;
  GC textGC = nullptr;
  XGCValues blackValues{};  // foreground black, thin solid lines
  XGCValues redValues{};    // the same in red
};
static DrawState draw;

// The graphics contexts of the bars, one per probability byte in black and in
// red, for both scales. They depend only on the row height, so they are made
// at the first redraw and again only when a resize changes that height.
struct BarTables {
  int rowHeight = -1;                    // the height they were made for; -1: none yet
  std::array<GC, 256> black[2], red[2];  // [0] linear scale, [1] log scale
};
static BarTables bars;

static constexpr unsigned long lineValueMask =
    GCForeground | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle;

// ---------------------------------------------------------------------------
// Colours

// Allocates the named colour in the default colormap of the application
// shell's screen and returns its pixel. Unknown and unallocatable colours end
// the program.
static unsigned long assignColor(const char* name) {
  static Display* display = nullptr;
  static Colormap colormap;
  if (display == nullptr) {
    display = XtDisplay(topLevel);
    int screen = DefaultScreen(display);
    colormap = DefaultColormap(display, screen);
    if (DefaultDepth(display, screen) <= 1) {
      fprintf(stderr, "Sorry, really likes color.  ");
      fprintf(stderr, "Will do the best we can ...\n");
    }
  }
  XColor color;
  if (!XParseColor(display, colormap, name, &color)) {
    fprintf(stderr, "Color name %s is not in the database\n", name);
    exit(1);
  }
  if (!XAllocColor(display, colormap, &color)) {
    fprintf(stderr, "Can't allocate %s\n", name);
    exit(1);
  }
  return color.pixel;
}

// ---------------------------------------------------------------------------
// Reading the utterance

// Reads the first utterance of lnafile into lnaArray and returns its number
// of frames (lnaread.h).
static int readLna() { return readLnaUtterance(lnafile, nphone, lnaArray, maxFrames, verbose); }

// Sum of the probabilities that frame t's codes stand for.
static double probabilitySum(int t) {
  double total = 0;
  for (int j = 0; j < nphone; j++) total += std::exp(SlnaCodeToLog(lnaArray[t][j]));
  return total;
}

// Frames of netrun's output sum to one; when more than half of the n frames
// read are far from it (outside 0.5 to 1.5), the file is something else (a
// WAVE file, features) or was written for another phone set. Said once:
// the chart is redrawn often.
static void warnIfNotLna(int n) {
  static bool warned = false;
  if (warned || n == 0) return;
  int bad = 0, first = -1;
  double firstSum = 0;
  for (int t = 0; t < n; t++) {
    const double sum = probabilitySum(t);
    if (sum >= 0.5 && sum <= 1.5) continue;
    if (bad++ == 0) {
      first = t;
      firstSum = sum;
    }
  }
  if (2 * bad <= n) return;
  warned = true;
  fprintf(stderr,
          "%s: warning: %s does not look like phone probabilities (LNA frames of %d phones, "
          "netrun's output): in %d of its %d frames they do not sum to 1 (frame %d: %.3g); the "
          "chart shows nothing meaningful\n",
          ScommandName, lnafile, nphone, bad, n, first + 1, firstSum);
}

// ---------------------------------------------------------------------------
// Bar widths

// Line width for byte b on the log scale: the row height R at b = 0 down to
// nothing at b = 255.
static int widthLog(int b, int rowHeight) {
  float fraction = static_cast<float>(b) / 255.0f;
  return static_cast<int>(std::floor(rowHeight * (1.0 - fraction) + 0.5));
}

// Line width for byte b on the linear scale: the probability the byte codes
// (the centre of its interval), scaled so that a certain phone fills its row
// less one pixel.
static int widthLinear(int b, int rowHeight) {
  float probability = lnaCodeProbability(b);
  float scaled = static_cast<float>(2 * rowHeight - 2) * probability;
  return static_cast<int>(std::floor(static_cast<double>(scaled) + 0.5));
}

// ---------------------------------------------------------------------------
// Redraw

static void setUpDrawing() {
  draw.dataDisplay = XtDisplay(data);
  draw.dataWindow = XtWindow(data);
  draw.labelDisplay = XtDisplay(dataLabel);
  draw.labelWindow = XtWindow(dataLabel);
  draw.axisWindow = XtWindow(timeAxis);

  unsigned long black = assignColor("black");
  unsigned long red = assignColor("red");
  for (XGCValues* values : {&draw.blackValues, &draw.redValues}) {
    values->line_width = 0;
    values->line_style = LineSolid;
    values->cap_style = CapButt;
    values->join_style = JoinRound;
  }
  draw.blackValues.foreground = black;
  draw.redValues.foreground = red;

  // The font goes into the values the text context is asked for, as a
  // context from the toolkit's cache is shared and must not be changed.
  draw.font = XLoadQueryFont(draw.labelDisplay, labelFontName);
  if (draw.font == nullptr) {
    fprintf(stderr, "Can't open %s font\nUsing font \"fixed\".\n", labelFontName);
    draw.font = XLoadQueryFont(draw.labelDisplay, "fixed");
    if (draw.font == nullptr) Spanic("Can't even open fixed font - exiting\n");
  }
  XGCValues textValues = draw.blackValues;
  textValues.font = draw.font->fid;
  draw.textGC = XtGetGC(dataLabel, lineValueMask | GCFont, &textValues);
  draw.ready = true;
}

// Graphics context for one entry of a width table: a solid line of the given
// width, or for byte 255 a thin line dashed one on, one off.
static GC tableEntry(const XGCValues& base, int b, int width) {
  XGCValues values = base;
  unsigned long mask = lineValueMask;
  if (b == 255) {
    values.line_width = 0;
    values.line_style = LineOnOffDash;
    values.dashes = 1;
    values.dash_offset = 0;
    mask |= GCDashList | GCDashOffset;
  } else {
    values.line_width = width;
  }
  return XtGetGC(dataLabel, mask, &values);
}

// Makes the bar tables for `rowHeight`, releasing those of another height.
// A chart shrunk below one pixel per row gives the linear scale negative
// widths, which the server would take as huge ones: such bars are drawn thin.
static void makeBarTables(int rowHeight) {
  if (bars.rowHeight == rowHeight) return;
  if (bars.rowHeight >= 0)
    for (int scale = 0; scale < 2; scale++)
      for (int b = 0; b < 256; b++) {
        XtReleaseGC(dataLabel, bars.black[scale][b]);
        XtReleaseGC(dataLabel, bars.red[scale][b]);
      }
  for (int scale = 0; scale < 2; scale++)
    for (int b = 0; b < 256; b++) {
      int width = scale ? widthLog(b, rowHeight) : widthLinear(b, rowHeight);
      if (width < 0) width = 0;
      bars.black[scale][b] = tableEntry(draw.blackValues, b, width);
      bars.red[scale][b] = tableEntry(draw.redValues, b, width);
    }
  bars.rowHeight = rowHeight;
}

static Dimension widgetWidth(Widget w) {
  Dimension width = 0;
  XtVaGetValues(w, XtNwidth, &width, nullptr);
  return width;
}

static Dimension widgetHeight(Widget w) {
  Dimension height = 0;
  XtVaGetValues(w, XtNheight, &height, nullptr);
  return height;
}

// The time scale below the chart for n frames over chartWidth pixels, placed
// as the frames are: ticks every 0.01, 0.02, 0.05, 0.1, ... s, the first step
// that leaves room for the labels, and the unit "s" at the right end.
static void drawTimeAxis(int n, int chartWidth) {
  Display* display = draw.labelDisplay;
  Window window = draw.axisWindow;
  XClearWindow(display, window);
  if (n <= 0 || chartWidth < 20) return;
  const float step = static_cast<float>(chartWidth - 1) / static_cast<float>(n);
  const double pixelsPerSecond = step / frameSeconds;
  const int charWidth = draw.font->max_bounds.width;
  const int baseline = 4 + draw.font->max_bounds.ascent;
  static const double steps[] = {1, 2, 5};
  double tick = 0;
  for (double decade = 0.01; tick == 0 && decade < 1e6; decade *= 10)
    for (double s : steps)
      if (s * decade * pixelsPerSecond >= 8 * charWidth) {
        tick = s * decade;
        break;
      }
  const int unitLeft = chartWidth - 2 * charWidth;
  XDrawString(display, window, draw.textGC, unitLeft + charWidth, baseline, "s", 1);
  for (int k = 0;; k++) {
    const int x = static_cast<int>(std::floor(k * tick * pixelsPerSecond + 0.5));
    if (x >= chartWidth - 1) break;
    XDrawLine(display, window, draw.textGC, x, 0, x, 2);
    char text[32];
    snprintf(text, sizeof text, "%.3g", k * tick);
    const int len = static_cast<int>(strlen(text));
    const int left = k == 0 ? 0 : x - len * charWidth / 2;
    if (left + len * charWidth < unitLeft)
      XDrawString(display, window, draw.textGC, left, baseline, text, len);
  }
}

// The action "getLnaData": re-reads the file and redraws names and chart.
static void redrawChart(Widget, XEvent*, String*, Cardinal*) {
  if (!draw.ready) setUpDrawing();
  Display* display = draw.dataDisplay;
  Window window = draw.dataWindow;

  XClearWindow(draw.labelDisplay, draw.labelWindow);
  XClearWindow(display, window);

  // Name column, each name centred on its row.
  int labelWidth = widgetWidth(dataLabel);
  int labelHeight = widgetHeight(dataLabel);
  int ascent = draw.font->max_bounds.ascent;
  for (int j = 0; j < nphone; j++) {
    int y = static_cast<int>(std::floor((j + 0.5) * labelHeight / nphone + 0.5 * ascent + 0.5));
    XDrawString(draw.labelDisplay, draw.labelWindow, draw.textGC, labelWidth / 4, y, phones[j],
                static_cast<int>(strlen(phones[j])));
  }

  int chartWidth = widgetWidth(data);
  int chartHeight = widgetHeight(data);
  int rowHeight = chartHeight / nphone;
  auto rowCentre = [&](int j) {
    return static_cast<int>(std::floor((j + 0.5) * chartHeight / nphone + 0.5));
  };

  makeBarTables(rowHeight);
  const std::array<GC, 256>& blackTable = bars.black[logDomain ? 1 : 0];
  const std::array<GC, 256>& redTable = bars.red[logDomain ? 1 : 0];

  int n = readLna();
  warnIfNotLna(n);
  drawTimeAxis(n, chartWidth);

  // Dashed grid through every row centre.
  for (int j = 0; j < nphone; j++)
    XDrawLine(display, window, blackTable[255], 0, rowCentre(j), chartWidth, rowCentre(j));

  // Frame t spans x0 to x1: q = (W - 1) / n and its products in single
  // precision.
  float step = n > 0 ? static_cast<float>(chartWidth - 1) / static_cast<float>(n) : 0.0f;
  int previousBest = 0;
  for (int t = 0; t < n; t++) {
    int x0 = static_cast<int>(std::floor(step * static_cast<float>(t) + 0.5));
    int x1 = static_cast<int>(std::floor(step * static_cast<float>(t + 1) + 0.5));
    const unsigned char* frame = lnaArray[t];

    int best = 0;
    int bestByte = 256;
    for (int j = 0; j < nphone; j++) {
      int b = frame[j];
      if (b <= 254) XDrawLine(display, window, blackTable[b], x0, rowCentre(j), x1, rowCentre(j));
      if (b < bestByte) {
        bestByte = b;
        best = j;
      }
    }
    if (segment && best != previousBest) {
      XDrawLine(display, window, blackTable[255], x0, 0, x0, chartHeight);
      previousBest = best;
    }
    if (colour && frame[best] <= 254)
      XDrawLine(display, window, redTable[frame[best]], x0, rowCentre(best), x1, rowCentre(best));
  }

  XFlush(display);
}

// ---------------------------------------------------------------------------
// Callbacks

static void redrawCallback(Widget w, XtPointer, XtPointer) {
  redrawChart(w, nullptr, nullptr, nullptr);
}

// client data: the flag to flip
static void toggleCallback(Widget w, XtPointer flag, XtPointer) {
  int* value = static_cast<int*>(flag);
  *value = 1 - *value;
  redrawChart(w, nullptr, nullptr, nullptr);
}

static void quitCallback(Widget, XtPointer, XtPointer) {
  XtDestroyApplicationContext(appCon);
  exit(0);
}

// ---------------------------------------------------------------------------
// Start-up

static String fallbackResources[] = {
    "*bigBrother.background: \tblack",
    "*bigBrother.foreground: \twhite",
    "*majorControls.borderColor: \tblack",
    "*majorControls.background: \tblack",
    "*majorControls*background: \tdimgray",
    "*majorControls*foreground: \tmistyrose",
    "*majorControls*borderColor: \twhite",
    "*majorControls*width: \t100",
    "*getLna.label: \tRefresh",
    "*Segment.fromVert: \tgetLna",
    "*Segment.vertDistance: \t50",
    "*tog_log.fromVert: \tSegment",
    "*tog_log.label: \tLog-Domain",
    "*Colour.fromVert: \ttog_log",
    "*Quit.fromVert: \tColour",
    "*Quit.vertDistance: \t50",
    "*plotDataArea.fromHoriz: \tmajorControls",
    "*plotDataArea.background: \tblack",
    "*dataLabel.width: \t30",
    "*dataLabel.background: \twhite",
    "*dataLabel.borderColor: \twhite",
    "*data.background: \twhite",
    "*data.borderColor: \twhite",
    "*data.fromHoriz: \tdataLabel",
    "*data.horizDistance: \t0",
    "*timeAxis.height: \t16",
    "*timeAxis.background: \twhite",
    "*timeAxis.borderColor: \twhite",
    "*timeAxis.fromHoriz: \tdataLabel",
    "*timeAxis.horizDistance: \t0",
    "*timeAxis.vertDistance: \t0",
    nullptr,
};

static XtActionsRec actions[] = {
    {"getLnaData", redrawChart},
};

// The phone set installed with the programs: share/tarno/en40/phones.phi in
// the folder above the one that holds this program (bin/), in the build tree
// as in an install tree. Empty when the program's own path is unknown.
static std::string installedPhoneSet() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, static_cast<size_t>(n));
  for (int up = 0; up < 2; up++) {  // drop the program's name, then bin/
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    path.erase(slash);
  }
  return path + "/share/tarno/en40/phones.phi";
}

// Reads the row names from the phone-set file or the phone list.
static void readPhones() {
  // A phone list given on the command line wins over the phone-set file.
  if (phi != nullptr && phonemap != nullptr) phi = nullptr;
  // The installed phone set only counts when that file is there, and an
  // empty name names nothing: either way the user has not given a phone set.
  if (phi != nullptr && (phi[0] == '\0' || (phi == defaultPhi.data() && access(phi, R_OK) != 0)))
    phi = nullptr;

  if (phi != nullptr) {
    phitab = SreadPhi(phi, &nphone);
    phones = reinterpret_cast<char**>(Spoint1d(nphone));
    for (int i = 0; i < nphone; i++) phones[i] = phitab[i].name;
  } else if (phonemap == nullptr) {
    Spanic("Error: Must specify one of phonemap or phi\n");
  } else {
    phones = SreadList(phonemap, &nphone);
  }
  if (nphone <= 0) Spanic("Error: no phones in %s\n", phi ? phi : phonemap);
}

static Widget makeToggle(const char* name, Widget parent, int* flag) {
  Widget toggle = XtVaCreateManagedWidget(name, toggleWidgetClass, parent, XtNstate,
                                          (XtArgVal)(*flag != 0), nullptr);
  XtAddCallback(toggle, XtNcallback, toggleCallback, flag);
  return toggle;
}

int main(int argc, char** argv) {
  SplitCommandLine line = splitToolkitOptions(argc, argv);
  defaultPhi = installedPhoneSet();
  phi = defaultPhi.empty() ? nullptr : &defaultPhi[0];
  SgetArgs(line.programArgc(), line.program.data(), nullptr, nullptr, "-h", "-help", nullptr,
           "-info", "\nlnascope - utility to view the internals of tarno\n", "-version", "1.1",
           "-verbose", nullptr, &verbose, "be verbose", "-log", nullptr, &logDomain,
           "draw in log domain", "-colour", nullptr, &colour, "colour most likely channel",
           "-segment", nullptr, &segment, "segment display", "-phonemap", "%s", &phonemap,
           "list of phones", "-phi", "%s", &phi, "phi file", nullptr, "lna-file", "r", nullptr,
           &lnafile, "lna file to display from", nullptr);
  readPhones();

  int toolkitArgc = line.toolkitArgc();
  topLevel = XtAppInitialize(&appCon, "LNASCOPE", nullptr, 0, &toolkitArgc, line.toolkit.data(),
                             fallbackResources, nullptr, 0);
  if (toolkitArgc > 1)  // left by the toolkit
    Spanic("unknown toolkit option: %s\n", line.toolkit[1]);
  XtAppAddActions(appCon, actions, XtNumber(actions));
  lnaArray = Suchar2d(maxFrames, nphone);

  // Each row an exact whole number of pixels high and wide.
  Dimension chartHeight = static_cast<Dimension>(nphone * static_cast<int>(400.0 / nphone));
  Dimension chartWidth = static_cast<Dimension>(nphone * static_cast<int>(600.0 / nphone));

  Widget bigBrother = XtVaCreateManagedWidget("bigBrother", formWidgetClass, topLevel, nullptr);
  Widget majorControls =
      XtVaCreateManagedWidget("majorControls", formWidgetClass, bigBrother, nullptr);
  Widget getLna = XtVaCreateManagedWidget("getLna", commandWidgetClass, majorControls, nullptr);
  XtAddCallback(getLna, XtNcallback, redrawCallback, nullptr);
  makeToggle("Segment", majorControls, &segment);
  makeToggle("tog_log", majorControls, &logDomain);
  makeToggle("Colour", majorControls, &colour);
  Widget quit = XtVaCreateManagedWidget("Quit", commandWidgetClass, majorControls, nullptr);
  XtAddCallback(quit, XtNcallback, quitCallback, nullptr);

  Widget plotDataArea =
      XtVaCreateManagedWidget("plotDataArea", formWidgetClass, bigBrother, XtNbottom,
                              XawChainBottom, XtNtop, XawChainTop, nullptr);
  dataLabel = XtVaCreateManagedWidget("dataLabel", boxWidgetClass, plotDataArea, XtNheight,
                                      chartHeight, nullptr);
  // The time scale is made before the chart, so that the chart stays the
  // last window of the tree; it goes below the chart once that exists.
  XtTranslations redrawOnExpose = XtParseTranslationTable("<Expose>: getLnaData()");
  timeAxis = XtVaCreateManagedWidget("timeAxis", boxWidgetClass, plotDataArea, XtNwidth, chartWidth,
                                     XtNtranslations, redrawOnExpose, nullptr);
  data = XtVaCreateManagedWidget("data", boxWidgetClass, plotDataArea, XtNheight, chartHeight,
                                 XtNwidth, chartWidth, XtNtranslations, redrawOnExpose, nullptr);
  XtVaSetValues(timeAxis, XtNfromVert, data, nullptr);
  // The title names the file drawn.
  static std::string title = std::string("lnascope: ") + lnafile;
  XtVaSetValues(topLevel, XtNtitle, title.c_str(), XtNiconName, title.c_str(), nullptr);

  XtRealizeWidget(topLevel);
  XtAppMainLoop(appCon);
  return 0;
}
