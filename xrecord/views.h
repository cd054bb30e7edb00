// The recorder's drawing areas: waveform (`drawTime`) with its amplitude
// scale (`drawLevels`), spectrogram (`drawSpec`) with its frequency scale
// (`drawAxis`), and the time scale below both (`drawSeconds`), all built on
// `drawClass`. Each draws into the window of an Athena Box widget and then
// keeps a client-side copy of the window (an XImage) from which Expose events
// are repainted; when the widget's size changes the copy is dropped and the
// view is drawn again. Views are made after the widgets are realised.
#ifndef XRECORD_VIEWS_H
#define XRECORD_VIEWS_H

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

#include "xrecord/spectrum.h"

// What a view reports to the window around it, with the window's own
// `context`: a progress mark for each step of a long computation, and a
// message for the window's error line.
struct ViewFeedback {
  void (*spin)(void* context);
  void (*printError)(void* context, const char* text);
  void* context;
};

class drawClass {
 public:
  explicit drawClass(Widget w);
  ~drawClass();
  drawClass(const drawClass&) = delete;
  drawClass& operator=(const drawClass&) = delete;

  // 1 when the widget's size changed since last seen (the copy is dropped
  // and the window cleared), else 0.
  int resize();
  // Repaints a rectangle of the window from the copy, if there is one.
  void redraw(int x, int y, int w, int h);
  void setValid() { valid = 1; }
  // Nothing to show: clears the window and drops the copy.
  void clearWin();
  // Parses and allocates a colour by name in the default colormap.
  XColor assignColor(const char* name);

 protected:
  void refreshWindow() { window = XtWindow(widget); }
  void dropImage();
  // Copies the whole window into `image`; leaves it null when the server
  // cannot give the contents (for instance a window partly off the screen).
  void grabImage();

  Display* display;
  Window window;
  GC gc;
  bool ownGc = false;  // gc made by a derived class with XtGetGC
  XImage* image = nullptr;
  uint16_t width, height;
  Widget widget;
  Colormap colormap;
  int valid = 0;
};

class drawTime : public drawClass {
 public:
  drawTime(Widget w, int maxSamples);
  // Draws n samples as one polyline, at most about ten points per column,
  // scaled to the signal: half the window's height stands for amplitude(),
  // the smallest step of 0.1%, 0.2%, 0.5%, 1%, ... 100% of full scale that
  // holds the largest sample. Positive samples go up.
  void plotTime(const short* samples, int n);
  // Half-height amplitude of the last drawing, in per cent of full scale.
  double amplitude() const { return amplitudePercent; }
  // Pixels from the middle line to the top and bottom of the scale.
  static int halfRange(int height) { return height / 2 - 2; }

 private:
  std::vector<XPoint> points;  // max_samp points
  double amplitudePercent = 100;
};

// A scale beside or below a drawing: cyan lines and labels in "6x13" (or
// the server's default font), drawn into the widget's window and kept as
// the window's copy.
class drawScale : public drawClass {
 public:
  explicit drawScale(Widget w);
  ~drawScale();

 protected:
  enum Align { Left, Centre, Right };
  // Draws `text` at baseline y, its left edge, centre or right edge at x,
  // kept inside the window.
  void label(int x, int y, const char* text, Align align);
  // Baseline that centres a text on y, kept inside the window.
  int baselineAt(int y) const;
  int ascent = 0, descent = 0;  // of the font in use

 private:
  XFontStruct* font = nullptr;  // "6x13", or null for the server's default
};

// The frequency scale beside the spectrogram: a vertical line, five ticks,
// labels 8kHz at the top, 6, 4, 2 and 0.
class drawAxis : public drawScale {
 public:
  explicit drawAxis(Widget w) : drawScale(w) {}
  void plotAxis();
};

// The amplitude scale beside the waveform: ticks at the top, the middle and
// the bottom of the waveform's range, labelled in per cent of full scale.
class drawLevels : public drawScale {
 public:
  explicit drawLevels(Widget w) : drawScale(w) {}
  void plotLevels(double percent);
};

// The time scale below the spectrogram: ticks every 10, 20, 50 ms, 0.1,
// 0.2, 0.5, 1, 2, 5 ... s, whichever first leaves room for the labels,
// across the n samples at `rate` samples per second that waveform and
// spectrogram show; the unit "s" at the right end.
class drawSeconds : public drawScale {
 public:
  explicit drawSeconds(Widget w) : drawScale(w) {}
  void plotSeconds(int n, int rate);
};

class drawSpec : public drawClass {
 public:
  drawSpec(Widget w, const ViewFeedback& feedback);
  // Computes the log power spectrogram of n samples (all of them).
  void compSpect(const short* samples, int n);
  // Paints the last computation as grey levels, high power light.
  void plotSpect();
  static int fastLog(int32_t p) { return ::fastLog(p); }

 private:
  ViewFeedback feedback;   // spinner and error line of the window
  int32_t window240[240];  // Hamming window in Q14
  int colourOK = 1;        // 0 on a monochrome screen
  int minLog = 0;
  int nframes = 0;
  int scale = 0;
  SpectrogramResult result;
  std::vector<int16_t> spec;        // nframes rows of 120, bin 119 first
  unsigned long grey[kGreyLevels];  // pixels of "gray0" .. "gray100"
};

#endif
