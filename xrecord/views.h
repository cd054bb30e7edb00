// The recorder's three drawing areas: waveform (`drawTime`), spectrogram
// (`drawSpec`) and the frequency scale beside it (`drawAxis`), all built on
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
  // Draws n samples as one polyline, at most about ten points per column.
  void plotTime(const short* samples, int n);

 private:
  std::vector<XPoint> points;  // max_samp points
};

class drawAxis : public drawClass {
 public:
  explicit drawAxis(Widget w);
  ~drawAxis();
  // The frequency scale: a vertical line, five ticks, labels 6, 4, 2 (kHz).
  void plotAxis();

 private:
  XFontStruct* font = nullptr;  // "6x13", or null for the server's default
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
