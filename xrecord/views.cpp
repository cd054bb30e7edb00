// Waveform, spectrogram and frequency-scale views of the recorder.
#include "xrecord/views.h"

#include <X11/StringDefs.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// X errors while reading back a window (BadMatch when part of it is off the
// screen) must not end the program through the toolkit's default handler.
bool grabFailed = false;
int noteGrabError(Display*, XErrorEvent*) {
  grabFailed = true;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- drawClass

drawClass::drawClass(Widget w) : display(XtDisplay(w)), window(XtWindow(w)), widget(w) {
  XGCValues values;
  gc = XtGetGC(w, 0, &values);
  Dimension wd = 0, ht = 0;
  XtVaGetValues(w, XtNwidth, &wd, XtNheight, &ht, nullptr);
  width = wd;
  height = ht;
  colormap = DefaultColormap(display, DefaultScreen(display));
}

drawClass::~drawClass() {
  dropImage();
  XtReleaseGC(widget, gc);
}

void drawClass::dropImage() {
  if (image) XDestroyImage(image);
  image = nullptr;
}

void drawClass::grabImage() {
  dropImage();
  if (width == 0 || height == 0) return;
  XSync(display, False);
  grabFailed = false;
  XErrorHandler previous = XSetErrorHandler(noteGrabError);
  image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (grabFailed && image) dropImage();
}

int drawClass::resize() {
  Dimension wd = 0, ht = 0;
  XtVaGetValues(widget, XtNwidth, &wd, XtNheight, &ht, nullptr);
  if (wd == width && ht == height) return 0;
  width = wd;
  height = ht;
  dropImage();
  refreshWindow();
  if (window) XClearWindow(display, window);
  return 1;
}

void drawClass::redraw(int x, int y, int w, int h) {
  if (!image) return;
  // Keep the rectangle inside the copy.
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  if (x + w > image->width) w = image->width - x;
  if (y + h > image->height) h = image->height - y;
  if (w <= 0 || h <= 0) return;
  refreshWindow();
  XPutImage(display, window, gc, image, x, y, x, y, w, h);
}

void drawClass::clearWin() {
  valid = 0;
  refreshWindow();
  if (window) XClearWindow(display, window);
  dropImage();
}

XColor drawClass::assignColor(const char* name) {
  XColor colour{};
  if (!XParseColor(display, colormap, name, &colour)) {
    fprintf(stderr, "drawClass::assignColor : ");
    fprintf(stderr, "Color name %s is not in the database\n", name);
  }
  if (!XAllocColor(display, colormap, &colour))
    colour.flags = 0;  // not allocated
  else
    colour.flags = DoRed | DoGreen | DoBlue;
  return colour;
}

// ---------------------------------------------------------------- drawTime

drawTime::drawTime(Widget w, int maxSamples)
    : drawClass(w), points(maxSamples > 0 ? maxSamples : 1) {
  XGCValues values;
  const int screen = DefaultScreen(display);
  values.foreground = DefaultDepth(display, screen) <= 1 ? WhitePixel(display, screen)
                                                         : assignColor("green3").pixel;
  XtReleaseGC(widget, gc);
  gc = XtGetGC(w, GCForeground, &values);
}

void drawTime::plotTime(const short* samples, int n) {
  if (n <= 0) return;
  refreshWindow();
  const int mid = height / 2;
  const double xscale = static_cast<double>(width) / n;
  const int64_t step = static_cast<int64_t>(std::floor(xscale * 65536 + 0.5));
  int decim = static_cast<int>(std::floor(std::ceil(1.0 / (xscale * 10)) + 0.5));
  if (decim < 1) decim = 1;
  int count = 0;
  for (int i = 0; i < n && count < static_cast<int>(points.size()); i += decim, count++) {
    points[count].x = static_cast<short>((i * step) >> 16);
    points[count].y = static_cast<short>(mid + (samples[i] >> 5));
  }
  XFlush(display);
  int drawn = n / decim;
  if (drawn > count) drawn = count;
  if (drawn > 0) XDrawLines(display, window, gc, points.data(), drawn, CoordModeOrigin);
  grabImage();
}

// ---------------------------------------------------------------- drawAxis

drawAxis::drawAxis(Widget w) : drawClass(w) {
  font = XLoadQueryFont(display, "6x13");
  if (!font) fprintf(stderr, "Can't open 6x13 font: using default\n");
  XGCValues values;
  values.foreground = assignColor("cyan").pixel;
  values.line_width = 0;
  values.line_style = LineSolid;
  values.cap_style = CapRound;
  values.join_style = JoinRound;
  unsigned long mask = GCForeground | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle;
  if (font) {
    values.font = font->fid;
    mask |= GCFont;
  }
  XtReleaseGC(widget, gc);
  gc = XtGetGC(w, mask, &values);
}

drawAxis::~drawAxis() {
  if (font) XFreeFont(display, font);
}

void drawAxis::plotAxis() {
  refreshWindow();
  if (!window) return;
  const int x = width - 4;
  XDrawLine(display, window, gc, x, 0, x, height - 1);
  // Descent of the font in use: "6x13", else the GC's (server default) font.
  int descent = 0;
  if (font) {
    descent = font->max_bounds.descent;
  } else {
    XFontStruct* def = XQueryFont(display, XGContextFromGC(gc));
    if (def) {
      descent = def->max_bounds.descent;
      XFreeFontInfo(nullptr, def, 0);
    }
  }
  for (int i = 0; i <= 4; i++) {
    int y = static_cast<int>(std::floor(i * (height - 1) / 4.0 + 0.5));
    XDrawLine(display, window, gc, x - 3, y, x + 3, y);
    if (i >= 1 && i <= 3) {
      char label[16];
      snprintf(label, sizeof label, "%d", static_cast<int>(std::floor((4 - i) * 8 / 4.0 + 0.5)));
      XDrawString(display, window, gc, x - 10, y + descent, label, static_cast<int>(strlen(label)));
    }
  }
  grabImage();
}

// ---------------------------------------------------------------- drawSpec

drawSpec::drawSpec(Widget w, const ViewFeedback& feedback) : drawClass(w), feedback(feedback) {
  hammingWindow240(window240);
  const int screen = DefaultScreen(display);
  if (DefaultDepth(display, screen) <= 1) {
    fprintf(stderr, "Monochrome display -> no spectrogram ...\n");
    colourOK = 0;
  }
  // The 101 greys; one that cannot be allocated takes the nearest level that
  // could (black and white when none could).
  bool allocated[kGreyLevels];
  int any = -1;
  for (int i = 0; i < kGreyLevels; i++) {
    char name[16];
    snprintf(name, sizeof name, "gray%d", i);
    XColor c = assignColor(name);
    allocated[i] = c.flags != 0;
    grey[i] = c.pixel;
    if (allocated[i]) any = i;
  }
  for (int i = 0; i < kGreyLevels; i++) {
    if (allocated[i]) continue;
    if (any < 0) {
      grey[i] = i < 50 ? BlackPixel(display, screen) : WhitePixel(display, screen);
      continue;
    }
    for (int d = 1; d < kGreyLevels; d++) {
      if (i - d >= 0 && allocated[i - d]) {
        grey[i] = grey[i - d];
        break;
      }
      if (i + d < kGreyLevels && allocated[i + d]) {
        grey[i] = grey[i + d];
        break;
      }
    }
  }
}

void drawSpec::compSpect(const short* samples, int n) {
  if (!colourOK) return;
  if (n <= 0) {
    feedback.printError(feedback.context, "No speech - cant show spectrogram");
    nframes = 0;
    return;
  }
  result = computeSpectrogram(samples, n, window240, spec, feedback.spin, feedback.context);
  nframes = result.nframes;
  minLog = result.minLog;
  scale = result.scale;
  if (result.maxLog == result.minLog && result.maxLog == 0)
    feedback.printError(feedback.context, "Data too small to plot ...");
}

void drawSpec::plotSpect() {
  if (!valid || !colourOK || nframes == 0) return;
  refreshWindow();
  if (!window || width == 0 || height == 0) return;
  if (!image) {
    // A fresh image of the window's size and depth, filled with the
    // background, to paint every cell into.
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    image = XCreateImage(display, visual, depth, ZPixmap, 0, nullptr, width, height, 32, 0);
    if (!image) return;
    image->data =
        static_cast<char*>(calloc(static_cast<size_t>(image->bytes_per_line) * height, 1));
    if (!image->data) {
      XDestroyImage(image);
      image = nullptr;
      return;
    }
    Pixel background = 0;
    XtVaGetValues(widget, XtNbackground, &background, nullptr);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) XPutPixel(image, x, y, background);
  }

  const float xstep = static_cast<float>(width) / nframes;
  const float ystep = static_cast<float>(height + height) / 240;
  float xacc = 0;
  int x0 = 0;
  for (int f = 0; f < nframes; f++) {
    feedback.spin(feedback.context);
    xacc += xstep;
    int x1 = static_cast<int>(std::floor(xacc + 0.5f));
    if (x1 > width) x1 = width;
    const int16_t* row = &spec[static_cast<size_t>(f) * kSpecBins];
    float yacc = 0;
    int y0 = 0;
    for (int r = 0; r < kSpecBins; r++) {
      yacc += ystep;
      int y1 = static_cast<int>(std::floor(yacc + 0.5f));
      if (y1 > height) y1 = height;
      const unsigned long pixel = grey[greyLevel(row[r], result)];
      for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) XPutPixel(image, x, y, pixel);
      y0 = y1;
    }
    x0 = x1;
  }
  XPutImage(display, window, gc, image, 0, 0, 0, 0, width, height);
  XFlush(display);
}
