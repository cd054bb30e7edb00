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
// Installed only around XGetImage in grabImage; it records the failure and returns 0 so Xlib goes
// on instead of the program exiting.
int noteGrabError(Display*, XErrorEvent*) {
  grabFailed = true;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- drawClass

drawClass::drawClass(Widget w) : display(XtDisplay(w)), window(XtWindow(w)), widget(w) {
  XGCValues values;
  // A GC with no values set; derived views that need a foreground release it and fetch their own.
  gc = XtGetGC(w, 0, &values);
  Dimension wd = 0, ht = 0;
  XtVaGetValues(w, XtNwidth, &wd, XtNheight, &ht, nullptr);
  width = wd;
  height = ht;
  colormap = DefaultColormap(display, DefaultScreen(display));
}

drawClass::~drawClass() {
  // The copy is destroyed before the GC is released, since XtReleaseGC only drops this widget's
  // share of a GC that other widgets may also hold.
  dropImage();
  XtReleaseGC(widget, gc);
}

void drawClass::dropImage() {
  if (image) XDestroyImage(image);
  image = nullptr;
}

// The first XSync collects errors from earlier requests under the previous handler, so they are
// not taken for grab failures; the second makes any error from XGetImage arrive while
// noteGrabError is installed. Either way, a failed grab leaves image null.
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

// The cached size is compared with the widget's current size; on a change the copy no longer fits,
// so it is dropped and the window cleared, and a return of 1 tells the caller to draw the view
// again.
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

// Clips the exposed rectangle to the copy. Example: x = -5, w = 20 becomes x = 0, w = 15; with an
// image 100 wide, x = 90, w = 20 becomes w = 10.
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
  // valid = 0 makes plotSpect do nothing until setValid is called again.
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
  // flags is reused as the success mark: DoRed|DoGreen|DoBlue when allocated, 0 when not. drawSpec
  // reads it to learn which greys exist, and a parse failure only prints a message before
  // allocation is still tried.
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
  // On a one-bit screen white is used instead of an allocated colour; the base GC is then released
  // and replaced by one that carries this foreground.
  values.foreground = DefaultDepth(display, screen) <= 1 ? WhitePixel(display, screen)
                                                         : assignColor("green3").pixel;
  XtReleaseGC(widget, gc);
  gc = XtGetGC(w, GCForeground, &values);
}

namespace {

// Largest magnitude among n samples (-32768 counts as 32768).
int peakOf(const short* samples, int n) {
  int peak = 0;
  for (int i = 0; i < n; i++) {
    // The negation is done in int, so -32768 yields 32768 without overflowing a short.
    const int m = samples[i] < 0 ? -samples[i] : samples[i];
    if (m > peak) peak = m;
  }
  return peak;
}

// The smallest of 0.1, 0.2, 0.5, 1, 2, 5 ... 100 (per cent of full scale,
// 32768) that holds `peak`.
double amplitudeFor(int peak) {
  static const double steps[] = {1, 2, 5};
  // 327.68 sample units are one per cent of 32768, and 1e-9 absorbs rounding in the products.
  // Example peak 500: 0.1 % holds 32.8, 0.2 % 65.5, 0.5 % 163.8, 1 % 327.7, 2 % 655.4, so the
  // result is 2; any peak above 50 % (16384) falls through to 100.
  for (double decade = 0.1; decade < 100; decade *= 10)
    for (double step : steps)
      if (peak <= step * decade * 327.68 + 1e-9) return step * decade;
  return 100;
}

// A number as a label: "%g" with at most three significant digits.
void formatNumber(char* out, size_t size, double value, const char* unit) {
  snprintf(out, size, "%.3g%s", value, unit);
}

}  // namespace

void drawTime::plotTime(const short* samples, int n) {
  if (n <= 0) return;
  refreshWindow();
  const int mid = height / 2;
  amplitudePercent = amplitudeFor(peakOf(samples, n));
  // Pixels per sample unit: halfRange pixels for the amplitude.
  const double yscale = halfRange(height) / (amplitudePercent * 327.68);
  const double xscale = static_cast<double>(width) / n;
  // x is kept in 16.16 fixed point, step = width / n * 65536. decim = ceil(1 / (xscale * 10)):
  // with width 500 and n 50000 it is 10, so each pixel column gets about ten points.
  const int64_t step = static_cast<int64_t>(std::floor(xscale * 65536 + 0.5));
  int decim = static_cast<int>(std::floor(std::ceil(1.0 / (xscale * 10)) + 0.5));
  if (decim < 1) decim = 1;
  int count = 0;
  // count is also capped by points.size(), so samples beyond the buffer are not drawn.
  for (int i = 0; i < n && count < static_cast<int>(points.size()); i += decim, count++) {
    points[count].x = static_cast<short>((i * step) >> 16);
    points[count].y = static_cast<short>(mid - std::lround(samples[i] * yscale));
  }
  XFlush(display);
  // Never more points than were filled in.
  int drawn = n / decim;
  if (drawn > count) drawn = count;
  if (drawn > 0) XDrawLines(display, window, gc, points.data(), drawn, CoordModeOrigin);
  // The copy is taken after drawing, so Expose events repaint the finished waveform.
  grabImage();
}

// ---------------------------------------------------------------- scales

drawScale::drawScale(Widget w) : drawClass(w) {
  // Static, so it is shared by every scale view and the font message appears once per process.
  static bool told = false;  // one message for the three scales
  font = XLoadQueryFont(display, "6x13");
  if (!font && !told) {
    fprintf(stderr, "Can't open 6x13 font: using default\n");
    told = true;
  }
  XGCValues values;
  values.foreground = assignColor("cyan").pixel;
  values.line_width = 0;
  values.line_style = LineSolid;
  values.cap_style = CapRound;
  values.join_style = JoinRound;
  // A line width of 0 asks the server for its thin lines.
  unsigned long mask = GCForeground | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle;
  if (font) {
    values.font = font->fid;
    mask |= GCFont;
  }
  XtReleaseGC(widget, gc);
  gc = XtGetGC(w, mask, &values);
  // Ascent and descent of the font in use: "6x13", else the GC's (server
  // default) font.
  if (font) {
    ascent = font->max_bounds.ascent;
    descent = font->max_bounds.descent;
  } else {
    // The default font's metrics come from the GC's gcontext and are freed straight away; if the
    // query fails, ascent and descent stay 0.
    XFontStruct* def = XQueryFont(display, XGContextFromGC(gc));
    if (def) {
      ascent = def->max_bounds.ascent;
      descent = def->max_bounds.descent;
      XFreeFontInfo(nullptr, def, 0);
    }
  }
}

drawScale::~drawScale() {
  if (font) XFreeFont(display, font);
}

int drawScale::baselineAt(int y) const {
  // Example ascent 11, descent 2: y = 0 gives 4, which is raised to 11 so the text is not cut at
  // the top; near the bottom the baseline stops at height - 3.
  int baseline = y + (ascent - descent) / 2;
  if (baseline > height - 1 - descent) baseline = height - 1 - descent;
  if (baseline < ascent) baseline = ascent;
  return baseline;
}

void drawScale::label(int x, int y, const char* text, Align align) {
  const int len = static_cast<int>(strlen(text));
  // Width uses the loaded font, else the queried default font, else 6 pixels a character. The
  // right clamp runs before the left one, so text wider than the window starts at 0.
  int textWidth = 6 * len;
  if (font) {
    textWidth = XTextWidth(font, text, len);
  } else {
    XFontStruct* def = XQueryFont(display, XGContextFromGC(gc));
    if (def) {
      textWidth = XTextWidth(def, text, len);
      XFreeFontInfo(nullptr, def, 0);
    }
  }
  int left = align == Left ? x : align == Centre ? x - textWidth / 2 : x - textWidth;
  if (left + textWidth > width) left = width - textWidth;
  if (left < 0) left = 0;
  XDrawString(display, window, gc, left, y, text, len);
}

void drawAxis::plotAxis() {
  refreshWindow();
  if (!window) return;
  XClearWindow(display, window);
  // The line sits 4 pixels in from the right, so ticks reaching x + 3 stay inside.
  const int x = width - 4;
  XDrawLine(display, window, gc, x, 0, x, height - 1);
  // Ticks every 2 kHz, 8 kHz (half the sampling rate) at the top.
  for (int i = 0; i <= 4; i++) {
    // Example height 201: ticks at 0, 50, 100, 150 and 200, labelled "8kHz", 6, 4, 2 and 0.
    const int y = static_cast<int>(std::floor(i * (height - 1) / 4.0 + 0.5));
    XDrawLine(display, window, gc, x - 3, y, x + 3, y);
    char text[16];
    formatNumber(text, sizeof text, (4 - i) * 2, i == 0 ? "kHz" : "");
    label(x - 5, baselineAt(y), text, Right);
  }
  grabImage();
}

void drawLevels::plotLevels(double percent) {
  refreshWindow();
  if (!window) return;
  XClearWindow(display, window);
  const int x = width - 4;
  const int mid = height / 2;
  // Uses drawTime's halfRange, so the ticks line up with the waveform's scaled range; percent 2
  // gives "2%", "0" and "-2".
  const int half = drawTime::halfRange(height);
  XDrawLine(display, window, gc, x, mid - half, x, mid + half);
  for (int sign : {1, 0, -1}) {
    const int y = mid - sign * half;
    XDrawLine(display, window, gc, x - 3, y, x + 3, y);
    char text[16];
    formatNumber(text, sizeof text, sign * percent, sign ? "%" : "");
    label(x - 5, baselineAt(y), text, Right);
  }
  grabImage();
}

void drawSeconds::plotSeconds(int n, int rate) {
  refreshWindow();
  if (!window) return;
  XClearWindow(display, window);
  // Below 20 pixels wide, or with nothing to measure, the window is left empty and the copy
  // dropped.
  if (n <= 0 || rate <= 0 || width < 20) {
    dropImage();
    return;
  }
  const double seconds = static_cast<double>(n) / rate;
  const double pixelsPerSecond = width / seconds;
  // Room for a label of five characters and a gap between ticks.
  static const double steps[] = {1, 2, 5};
  double tick = 0;
  // The first of 10, 20, 50 ms, 0.1 s ... whose spacing reaches 48 pixels. Example 32000 samples
  // at 16000 per second on 600 pixels: 300 px/s, 0.1 s gives 30 and 0.2 s gives 60, so the tick is
  // 0.2 s.
  for (double decade = 0.01; tick == 0 && decade < 1e6; decade *= 10)
    for (double step : steps)
      if (step * decade * pixelsPerSecond >= 48) {
        tick = step * decade;
        break;
      }
  if (tick == 0) tick = seconds;
  // The unit at the right end; labels stop short of it.
  const char unit[] = "s";
  label(width - 1, ascent + 5, unit, Right);
  // The unit's left edge is estimated at 6 pixels a character plus a gap, whatever font is in use.
  const int unitLeft = width - 1 - 6 * static_cast<int>(strlen(unit)) - 6;
  for (int k = 0;; k++) {
    const double t = k * tick;
    const int x = static_cast<int>(std::floor(t * pixelsPerSecond + 0.5));
    if (x >= width) break;
    XDrawLine(display, window, gc, x, 0, x, 3);
    char text[16];
    formatNumber(text, sizeof text, t, "");
    const int textWidth = 6 * static_cast<int>(strlen(text));
    // The first label is left-aligned at 0; later ones are centred and skipped when they would
    // reach the unit.
    if (k == 0)
      label(0, ascent + 5, text, Left);
    else if (x + textWidth / 2 < unitLeft)
      label(x, ascent + 5, text, Centre);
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
  // any records the last grey that could be allocated; it is tested only for being negative.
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
    // Searches outward and tries the lower neighbour first at each distance: if gray37 fails but
    // gray36 and gray38 succeed, level 37 uses gray36's pixel.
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
  // nframes = 0 makes plotSpect draw nothing.
  if (n <= 0) {
    feedback.printError(feedback.context, "No speech - cant show spectrogram");
    nframes = 0;
    return;
  }
  result = computeSpectrogram(samples, n, window240, spec, feedback.spin, feedback.context);
  nframes = result.nframes;
  minLog = result.minLog;
  scale = result.scale;
  // All log powers are 0 here, so scale is 0 and every cell would get grey level 0; the message is
  // shown but the result is kept.
  if (result.maxLog == result.minLog && result.maxLog == 0)
    feedback.printError(feedback.context, "Data too small to plot ...");
}

void drawSpec::plotSpect() {
  if (!valid || !colourOK || nframes == 0) return;
  refreshWindow();
  if (!window || width == 0 || height == 0) return;
  // The image is made once and reused. Because it is filled with the background first, pixels no
  // cell reaches show the background, and the same image serves as the copy for redraw.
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

  // Each bin is height / 120 rows high: at height 240 each bin gets 2 rows, with bin 119 at the
  // top. At width 300 with 100 frames, each frame gets 3 columns.
  const float xstep = static_cast<float>(width) / nframes;
  const float ystep = static_cast<float>(height + height) / 240;
  float xacc = 0;
  int x0 = 0;
  for (int f = 0; f < nframes; f++) {
    feedback.spin(feedback.context);
    xacc += xstep;
    // Edges come from a running sum rounded each time, so cells meet without gaps and rounding
    // does not build up across the picture.
    int x1 = static_cast<int>(std::floor(xacc + 0.5f));
    if (x1 > width) x1 = width;
    const int16_t* row = &spec[static_cast<size_t>(f) * kSpecBins];
    float yacc = 0;
    int y0 = 0;
    for (int r = 0; r < kSpecBins; r++) {
      yacc += ystep;
      int y1 = static_cast<int>(std::floor(yacc + 0.5f));
      if (y1 > height) y1 = height;
      // greyLevel clamps to 0..100, so the index always falls inside grey.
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
