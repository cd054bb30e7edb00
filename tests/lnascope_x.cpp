// lnascope as a user sees it: each test starts its own Xvfb, runs the real
// program against small LNA files, takes screenshots of the root window
// (xwd, converted to PPM by ImageMagick) and checks pixels; buttons are
// clicked with xdotool. Every external command runs under `timeout`, and the
// servers and programs started here are stopped by their process ids.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"

using namespace tarno;

namespace {

constexpr uint32_t white = 0xFFFFFF;
constexpr uint32_t black = 0x000000;
constexpr uint32_t red = 0xFF0000;

// ---------------------------------------------------------------------------
// Processes

// Programs run beside the test as tarno::Process: output into files,
// stopped and reaped by process id.

// ---------------------------------------------------------------------------
// Screenshots and windows

struct Image {
  int width = 0, height = 0;
  std::string rgb;  // 3 bytes per pixel, rows top to bottom
  uint32_t at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFF;
    size_t i = 3 * (static_cast<size_t>(y) * width + x);
    return (static_cast<uint8_t>(rgb[i]) << 16) | (static_cast<uint8_t>(rgb[i + 1]) << 8) |
           static_cast<uint8_t>(rgb[i + 2]);
  }
};

Image parsePPM(const std::string& bytes) {
  Image image;
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  in >> magic >> std::ws;
  while (in.peek() == '#') {  // comment lines, such as xwd's name
    std::string comment;
    std::getline(in, comment);
  }
  in >> image.width >> image.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255 || !in) return Image{};
  size_t size = 3 * static_cast<size_t>(image.width) * image.height;
  size_t start = static_cast<size_t>(in.tellg());
  if (bytes.size() < start + size) return Image{};
  image.rgb = bytes.substr(start, size);
  return image;
}

struct WindowBox {
  int x, y, width, height;  // position on the root window, inside size
  std::string id;
};

// Every window on the display, from xwininfo's tree listing, whose lines end
// in "WxH+x+y  +absX+absY"; the position is that of the window's outer corner
// (its border's).
std::vector<WindowBox> windows(const std::string& display) {
  RunResult r = run("timeout 10 xwininfo -root -tree -display " + display);
  std::vector<WindowBox> found;
  std::istringstream in(r.out);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream line(text);
    std::vector<std::string> words;
    for (std::string w; line >> w;) words.push_back(w);
    if (words.size() < 3 || words[0].rfind("0x", 0) != 0) continue;
    const std::string& size = words[words.size() - 2];
    const std::string& at = words.back();
    int width, height, x, y;
    char sign;
    if (sscanf(size.c_str(), "%dx%d%c", &width, &height, &sign) == 3 &&
        (sign == '+' || sign == '-') && sscanf(at.c_str(), "%d%d", &x, &y) == 2)
      found.push_back({x, y, width, height, words[0]});
  }
  return found;
}

// ---------------------------------------------------------------------------
// Test data

std::string phoneList(int n) {
  std::string text = "# test phone list\n";
  for (int i = 0; i < n; i++) text += "p" + std::to_string(i) + "\n";
  return text;
}

// A phone-set file of n phones named q0, q1, ...
std::string phoneSet(int n) {
  std::string text = "PHI\n" + std::to_string(n) + "\n";
  for (int i = 0; i < n; i++) text += "q" + std::to_string(i) + " 1.0 3 0.5 0.5\n";
  return text;
}

// One LNA frame: flag byte, then one byte per phone; unlisted phones 255.
std::string frame(int nphone, const std::vector<std::pair<int, int>>& bytes, bool last = false) {
  std::string f(1 + nphone, static_cast<char>(255));
  f[0] = static_cast<char>(last ? 0x80 : 0);
  for (auto [phone, b] : bytes) f[1 + phone] = static_cast<char>(b);
  return f;
}

// ---------------------------------------------------------------------------
// Fixture: one Xvfb per test

class Lnascope : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv{"Xvfb",        "-displayfd", fd,    "-screen", "0",
                                  "1024x768x24", "-nolisten",  "tcp", "-noreset"};
    argv.insert(argv.end(), serverOptions_.begin(), serverOptions_.end());
    xvfb_ =
        std::make_unique<Process>(argv, "", dir_.file("xvfb.out"), dir_.file("xvfb.err"), fds[1]);
    close(fds[1]);
    struct pollfd p = {fds[0], POLLIN, 0};
    std::string number;
    char c;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start: " << readFile(dir_.file("xvfb.err"));
    display_ = ":" + number;
  }

  void TearDown() override {
    app_.reset();
    xvfb_.reset();  // kill and wait, by process id
  }

  std::string file(const std::string& name) const { return dir_.file(name); }

  // Writes the phone list of n phones and returns its name.
  std::string phones(int n) {
    std::string name = file("phones" + std::to_string(n) + ".txt");
    writeFile(name, phoneList(n));
    return name;
  }

  // Starts lnascope in the background with the given arguments.
  void start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{program_};
    argv.insert(argv.end(), args.begin(), args.end());
    app_ = std::make_unique<Process>(argv, display_, file("app.out"), file("app.err"));
  }

  // Runs lnascope to its end (it must stop by itself within 20 seconds).
  RunResult runToEnd(const std::string& args) {
    return run("DISPLAY=" + display_ + " timeout 20 " + quote(program_) + " " + args);
  }

  std::string appErrors() { return readFile(file("app.err")); }

  Image shot() {
    RunResult r = run("timeout 20 xwd -root -silent -display " + display_ +
                      " | timeout 20 convert xwd:- ppm:-");
    return parsePPM(r.out);
  }

  // Finds the chart area: the window of the given size. Its position is
  // moved inside the border, to the pixel the program draws at (0, 0).
  bool findChart(int width, int height, WindowBox* chart) {
    for (WindowBox w : windows(display_))
      if (w.width == width && w.height == height) {
        RunResult r = run("timeout 10 xwininfo -display " + display_ + " -id " + w.id);
        size_t at = r.out.find("Border width:");
        if (at == std::string::npos) return false;
        int border = atoi(r.out.c_str() + at + strlen("Border width:"));
        w.x += border;
        w.y += border;
        *chart = w;
        return true;
      }
    return false;
  }

  // Screenshots until `ready` holds for the chart (up to 20 seconds, for a
  // loaded machine); returns the last screenshot, on which the test then
  // makes its checks.
  Image waitForChart(const WindowBox& chart, const std::function<bool(const Image&)>& ready) {
    Image image;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      image = shot();
      if (image.width > chart.x + chart.width && ready(image)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    return image;
  }

  // Starts lnascope and waits for its chart area of the given size to appear
  // with its dashed grid drawn.
  WindowBox startAndFindChart(const std::vector<std::string>& args, int width, int height,
                              int nphone) {
    start(args);
    WindowBox chart{0, 0, 0, 0, ""};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!findChart(width, height, &chart) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (chart.width == 0) return chart;
    waitForChart(chart, [&](const Image& im) { return gridDrawn(im, chart, nphone); });
    return chart;
  }

  // Pixel inside the chart area.
  static uint32_t px(const Image& im, const WindowBox& c, int x, int y) {
    return im.at(c.x + x, c.y + y);
  }

  static int rowCentre(const WindowBox& c, int nphone, int j) {
    return static_cast<int>(std::floor((j + 0.5) * c.height / nphone + 0.5));
  }

  // True when the first stretch of row j's centre line is dashed one on,
  // one off, starting with a dot at x = 0.
  static bool dashedRow(const Image& im, const WindowBox& c, int nphone, int j, int from = 0,
                        int to = 40) {
    int y = rowCentre(c, nphone, j);
    for (int x = from; x < to; x++)
      if (px(im, c, x, y) != (x % 2 == 0 ? black : white)) return false;
    return true;
  }

  // The grid is drawn (the tests keep their bars off the last row).
  static bool gridDrawn(const Image& im, const WindowBox& c, int nphone) {
    return dashedRow(im, c, nphone, nphone - 1);
  }

  // Thickness of the bar through row j's centre at column x: the run of
  // non-white pixels in that column containing the centre, measured in two
  // neighbouring columns (one of which misses every grid dot). 0 when
  // either column is white at the centre: no bar, at most a grid dot.
  static int barThickness(const Image& im, const WindowBox& c, int nphone, int j, int x,
                          int* top = nullptr) {
    int y = rowCentre(c, nphone, j);
    int best = 1 << 30;
    for (int column : {x, x + 1}) {
      if (px(im, c, column, y) == white) return 0;
      int y0 = y, y1 = y;
      while (px(im, c, column, y0 - 1) != white && y0 > 0) y0--;
      while (px(im, c, column, y1 + 1) != white && y1 < c.height - 1) y1++;
      if (y1 - y0 + 1 < best) {
        best = y1 - y0 + 1;
        if (top) *top = y0;
      }
    }
    return best;
  }

  // Non-white pixels of column x of the chart that lie off every grid row.
  static int offGridPixels(const Image& im, const WindowBox& c, int nphone, int x) {
    int count = 0;
    for (int y = 0; y < c.height; y++) {
      bool gridRow = false;
      for (int j = 0; j < nphone; j++) gridRow |= y == rowCentre(c, nphone, j);
      if (!gridRow && px(im, c, x, y) != white) count++;
    }
    return count;
  }

  // The maximum character ascent and the cell width of the label font, as
  // the server reports them; 0 when it does not have the font.
  int labelFontMaxBound(int column) {
    RunResult r = run("timeout 10 xlsfonts -display " + display_ +
                      " -ll -fn '-misc-fixed-medium-*-normal-*-9-*-78-78-*-*-*-1'");
    std::istringstream in(r.out);
    for (std::string text; std::getline(in, text);) {
      std::istringstream line(text);
      std::vector<std::string> words;
      for (std::string w; line >> w;) words.push_back(w);
      // "max  width left right asc desc attr keysym"
      if (words.size() >= 6 && words[0] == "max") return atoi(words[column].c_str());
    }
    return 0;
  }
  int labelFontAscent() { return labelFontMaxBound(4); }
  int labelFontCellWidth() { return labelFontMaxBound(1); }

  // Clicks at a point of the root window (there is no window manager: the
  // application's top level sits at 0,0).
  void click(int x, int y) {
    run("DISPLAY=" + display_ + " timeout 10 xdotool mousemove " + std::to_string(x) + " " +
        std::to_string(y) + " click 1");
  }

  // The five buttons of the control column, top to bottom: Refresh, Segment,
  // Log-Domain, Colour, Quit (all 100 pixels wide, one text line high).
  std::vector<WindowBox> buttons() {
    std::vector<WindowBox> found;
    for (const WindowBox& w : windows(display_))
      if (w.width == 100 && w.height < 40) found.push_back(w);
    std::sort(found.begin(), found.end(),
              [](const WindowBox& a, const WindowBox& b) { return a.y < b.y; });
    return found;
  }

  void clickButton(const WindowBox& b) { click(b.x + b.width / 2, b.y + b.height / 2); }

  std::vector<std::string> serverOptions_;  // more options for Xvfb
  std::string program_ = bin("lnascope");   // the program start and runToEnd run
  TempDir dir_;
  std::string display_;
  std::unique_ptr<Process> xvfb_;
  std::unique_ptr<Process> app_;
};

// ---------------------------------------------------------------------------
// Tests

// The chart area is a whole number of pixels per phone: 13 by 8 for 45
// phones, 12 by 8 for 50. An empty file, and one of exactly nphone bytes,
// show the dashed grid through every row and nothing else; the name column
// shows the phone names.
TEST_F(Lnascope, ChartSizeAndGridForPhoneCounts) {
  struct Case {
    int nphone, width, height;
    size_t fileBytes;
  } cases[] = {{45, 585, 360, 0}, {50, 600, 400, 50}};
  for (const Case& k : cases) {
    SCOPED_TRACE("nphone " + std::to_string(k.nphone));
    std::string lna = file("grid.lna");
    writeFile(lna, std::string(k.fileBytes, '\0'));
    WindowBox chart =
        startAndFindChart({"-phonemap", phones(k.nphone), lna}, k.width, k.height, k.nphone);
    ASSERT_EQ(chart.width, k.width) << "no chart area of the expected size; " << appErrors();
    Image im = shot();
    for (int j = 0; j < k.nphone; j++)
      ASSERT_TRUE(dashedRow(im, chart, k.nphone, j, 0, k.width)) << "grid row " << j;
    for (int x : {1, k.width / 2, k.width - 2})
      EXPECT_EQ(offGridPixels(im, chart, k.nphone, x), 0) << "column " << x;
    // Names: some black text in the column left of the chart, in the first
    // and in the last row.
    auto textIn = [&](int j) {
      int y0 = chart.y + j * chart.height / k.nphone;
      int dark = 0;
      for (int y = y0; y < y0 + chart.height / k.nphone; y++)
        for (int x = chart.x - 30; x < chart.x; x++) dark += im.at(x, y) == black;
      return dark;
    };
    EXPECT_GT(textIn(0), 3);
    EXPECT_GT(textIn(k.nphone - 1), 3);

    // Placement of the names ("p0", "p1", ...) in the 30-pixel column: they
    // start at x = 30 / 4, and each sits on the baseline floor((j + 0.5) *
    // LH / nphone + 0.5 * ascent + 0.5), ascent being the font's maximum
    // character ascent. The digits (from the second character cell on) have
    // no descender, so the lowest of them in a row lies just above it.
    WindowBox label{0, 0, 0, 0, ""};
    ASSERT_TRUE(findChart(30, k.height, &label));
    // No distance between the column and the chart: only their two
    // one-pixel borders.
    EXPECT_EQ(chart.x - (label.x + label.width), 2);
    int ascent = labelFontAscent();
    ASSERT_GT(ascent, 0);
    int left = label.width;
    for (int y = 0; y < label.height; y++)
      for (int x = 0; x < label.width; x++)
        if (px(im, label, x, y) == black) left = std::min(left, x);
    EXPECT_EQ(left, 30 / 4);
    int cell = labelFontCellWidth();
    int rowHeight = label.height / k.nphone;
    for (int j : {0, 1, 17, k.nphone - 1}) {
      int baseline =
          static_cast<int>(std::floor((j + 0.5) * label.height / k.nphone + 0.5 * ascent + 0.5));
      int lowest = -1;
      for (int y = j * rowHeight; y < (j + 1) * rowHeight; y++)
        for (int x = left + cell; x < label.width; x++)
          if (px(im, label, x, y) == black) lowest = y;
      EXPECT_EQ(lowest, baseline - 1) << "name of row " << j;
    }
    app_.reset();
  }
}

// Bars: thickness by byte value in the linear scale, then, after a click on
// the Log-Domain toggle, in the log scale. Byte 254 still draws a thin solid
// line, byte 255 none; only the first utterance of the file is drawn.
TEST_F(Lnascope, BarThicknessInBothScales) {
  const int n = 45;  // rows 8 pixels high
  std::string lna;
  for (int t = 0; t < 4; t++)
    lna += frame(n, {{3, 0}, {10, 24}, {15, 6}, {20, 254}, {30, 100}}, t == 3);
  lna += frame(n, {{40, 0}}, true);  // a second utterance: not shown
  writeFile(file("bars.lna"), lna);

  WindowBox chart = startAndFindChart({"-phonemap", phones(n), file("bars.lna")}, 585, 360, n);
  ASSERT_EQ(chart.width, 585) << appErrors();

  // Expected widths with rows of 8 pixels: linear floor(14 * exp(-(b +
  // 0.5) / 24) + 0.5), log floor(8 * (1 - b / 255) + 0.5); width 0 draws a
  // one-pixel line.
  struct Bar {
    int phone, linear, log;
  } bars[] = {{3, 14, 8}, {10, 5, 7}, {15, 11, 8}, {20, 1, 1}, {30, 1, 5}};
  const int x = 300;  // inside frame 2 of 4

  Image im =
      waitForChart(chart, [&](const Image& i) { return barThickness(i, chart, n, 3, x) > 0; });
  for (const Bar& bar : bars) {
    int top = 0;
    EXPECT_EQ(barThickness(im, chart, n, bar.phone, x, &top), bar.linear)
        << "linear, phone " << bar.phone;
    // Centred on its row: it starts half its thickness above the centre.
    EXPECT_NEAR(top, rowCentre(chart, n, bar.phone) - bar.linear / 2, 1);
  }
  for (int j : {0, 2, 4, 19, 21, 40, 44}) {
    EXPECT_EQ(barThickness(im, chart, n, j, x), 0) << "phone " << j;
    EXPECT_TRUE(dashedRow(im, chart, n, j, 0, 584)) << "phone " << j;
  }
  EXPECT_FALSE(dashedRow(im, chart, n, 20, 0, 584));  // byte 254 is solid

  std::vector<WindowBox> b = buttons();
  ASSERT_EQ(b.size(), 5u);
  clickButton(b[2]);  // Log-Domain
  im = waitForChart(chart, [&](const Image& i) { return barThickness(i, chart, n, 3, x) == 8; });
  for (const Bar& bar : bars)
    EXPECT_EQ(barThickness(im, chart, n, bar.phone, x), bar.log) << "log, phone " << bar.phone;

  clickButton(b[2]);  // and back
  im = waitForChart(chart, [&](const Image& i) { return barThickness(i, chart, n, 3, x) == 14; });
  EXPECT_EQ(barThickness(im, chart, n, 10, x), 5);
}

// -segment draws a dashed vertical line at the start of every frame whose most
// likely phone differs from the previous frame's (none at x = 0 when the first
// frame's winner is phone 0; a frame of nothing but 255 counts as phone 0);
// -colour paints the winner's bar red, at its full thickness. Both toggles
// start in the state the options gave and switch their drawing off.
TEST_F(Lnascope, SegmentLinesAndRedWinner) {
  const int n = 45;
  std::string lna = frame(n, {{0, 2}, {5, 30}}) +  // winner phone 0
                    frame(n, {{0, 30}, {5, 2}}) +  // phone 5: line at 117
                    frame(n, {{5, 1}, {8, 1}}) +   // tie: phone 5 again
                    frame(n, {{9, 3}, {5, 20}}) +  // phone 9: line at 350
                    frame(n, {}, true);            // all 255: phone 0, line at 467
  writeFile(file("seg.lna"), lna);
  WindowBox chart = startAndFindChart(
      {"-segment", "-colour", "-phonemap", phones(n), file("seg.lna")}, 585, 360, n);
  ASSERT_EQ(chart.width, 585) << appErrors();
  // Frames start at floor(116.8 * t + 0.5): q = 584 / 5.
  Image im = waitForChart(
      chart, [&](const Image& i) { return px(i, chart, 60, rowCentre(chart, n, 0)) == red; });
  // Rows 20 to 40 hold no bar: there, off the grid rows, a column crossed
  // by a segment line alternates black (even y) and white; any other column
  // is white.
  auto column = [&](int x) {
    bool dashed = true, blank = true;
    for (int y = rowCentre(chart, n, 20); y < rowCentre(chart, n, 40); y++) {
      if ((y - 4) % 8 == 0) continue;  // a grid row
      uint32_t p = px(im, chart, x, y);
      dashed &= p == (y % 2 == 0 ? black : white);
      blank &= p == white;
    }
    return dashed ? "dashed" : blank ? "blank" : "other";
  };
  EXPECT_STREQ(column(117), "dashed");
  EXPECT_STREQ(column(350), "dashed");
  EXPECT_STREQ(column(467), "dashed");  // all 255: back to phone 0
  EXPECT_STREQ(column(0), "blank");     // first winner is phone 0: no line
  EXPECT_STREQ(column(234), "blank");   // tie: the lower phone, 5, wins again
  EXPECT_STREQ(column(118), "blank");

  struct Winner {
    int x, phone, loser;
  } winners[] = {{60, 0, 5}, {175, 5, 0}, {290, 5, 8}, {410, 9, 5}};
  for (const Winner& w : winners) {
    int y = rowCentre(chart, n, w.phone);
    EXPECT_EQ(px(im, chart, w.x, y), red) << "x " << w.x;
    // The red bar is as thick as the black one (12 or more pixels here).
    EXPECT_EQ(px(im, chart, w.x, y + 5), red) << "x " << w.x;
    EXPECT_EQ(px(im, chart, w.x, y - 4), red) << "x " << w.x;
    EXPECT_EQ(px(im, chart, w.x, rowCentre(chart, n, w.loser)), black) << "x " << w.x;
  }
  // The all-255 frame draws nothing over phone 0's grid row, not even red.
  EXPECT_TRUE(dashedRow(im, chart, n, 0, 470, 584));

  // A set toggle shows the control column's foreground colour (mistyrose)
  // as its background, an unset one dimgray.
  const uint32_t setColour = 0xFFE4E1, unsetColour = 0x696969;
  std::vector<WindowBox> b = buttons();
  ASSERT_EQ(b.size(), 5u);
  auto toggleColour = [&](const Image& i, int k) { return i.at(b[k].x + 3, b[k].y + 3); };
  EXPECT_EQ(toggleColour(im, 1), setColour);    // Segment
  EXPECT_EQ(toggleColour(im, 2), unsetColour);  // Log-Domain
  EXPECT_EQ(toggleColour(im, 3), setColour);    // Colour
  // One column of equal buttons, Segment and Quit set 50 pixels lower than
  // they would stand by default, on the controls' black background.
  auto gap = [&](int k) { return b[k + 1].y - (b[k].y + b[k].height); };
  EXPECT_EQ(gap(0) - gap(1), 46);
  EXPECT_EQ(gap(1), gap(2));
  EXPECT_EQ(gap(3) - gap(2), 46);
  for (int k = 1; k < 5; k++) EXPECT_EQ(b[k].x, b[0].x);
  EXPECT_EQ(im.at(b[0].x + 50, b[0].y + b[0].height + 25), black);

  clickButton(b[3]);  // Colour off: the winners' bars turn black
  im = waitForChart(
      chart, [&](const Image& i) { return px(i, chart, 60, rowCentre(chart, n, 0)) == black; });
  for (const Winner& w : winners)
    EXPECT_EQ(px(im, chart, w.x, rowCentre(chart, n, w.phone)), black) << "x " << w.x;
  EXPECT_EQ(toggleColour(im, 3), unsetColour);
  EXPECT_STREQ(column(117), "dashed");  // segment lines stay

  clickButton(b[1]);  // Segment off: the lines go
  im = waitForChart(chart, [&](const Image& i) {
    return px(i, chart, 117, rowCentre(chart, n, 30) + 2) == white;
  });
  for (int x : {117, 350, 467}) EXPECT_STREQ(column(x), "blank") << x;
  EXPECT_EQ(toggleColour(im, 1), unsetColour);
}

// Refresh re-reads the file; Quit ends the program with status 0.
TEST_F(Lnascope, RefreshShowsRewrittenFileAndQuitExits) {
  const int n = 45;
  std::string lna = file("live.lna");
  writeFile(lna, frame(n, {{2, 0}}, true));
  WindowBox chart = startAndFindChart({"-phonemap", phones(n), lna}, 585, 360, n);
  ASSERT_EQ(chart.width, 585) << appErrors();
  Image im =
      waitForChart(chart, [&](const Image& i) { return barThickness(i, chart, n, 2, 300) == 14; });
  EXPECT_EQ(barThickness(im, chart, n, 2, 300), 14);
  EXPECT_EQ(barThickness(im, chart, n, 30, 300), 0);

  writeFile(lna, frame(n, {{30, 0}}) + frame(n, {{30, 0}}, true));
  std::vector<WindowBox> b = buttons();
  ASSERT_EQ(b.size(), 5u);
  clickButton(b[0]);  // Refresh
  im =
      waitForChart(chart, [&](const Image& i) { return barThickness(i, chart, n, 30, 300) == 14; });
  EXPECT_EQ(barThickness(im, chart, n, 30, 300), 14);
  EXPECT_EQ(barThickness(im, chart, n, 2, 300), 0);

  clickButton(b[4]);  // Quit
  EXPECT_EQ(app_->wait(10), 0);
}

// Below the chart a time scale in seconds, a frame every 16 ms: 125 frames
// (2 s) over 584 pixels give 292 pixels a second, ticks every 0.2 s (0.1 s
// would leave no room for the labels) where the frames at those times start,
// and labels below them. The title names the file.
TEST_F(Lnascope, TimeScaleInSecondsAndFileNameInTitle) {
  const int n = 45;
  std::string lna;
  for (int t = 0; t < 125; t++) lna += frame(n, {{1, 0}}, t == 124);
  writeFile(file("two seconds.lna"), lna);
  WindowBox chart =
      startAndFindChart({"-phonemap", phones(n), file("two seconds.lna")}, 585, 360, n);
  ASSERT_EQ(chart.width, 585) << appErrors();
  WindowBox axis{0, 0, 0, 0, ""};
  ASSERT_TRUE(findChart(585, 16, &axis));
  EXPECT_EQ(axis.x, chart.x);
  EXPECT_GT(axis.y, chart.y + chart.height);
  Image im = waitForChart(axis, [&](const Image& i) { return px(i, axis, 58, 0) == black; });
  const std::vector<int> ticks{0, 58, 117, 175, 234, 292, 350, 409, 467, 526};
  for (int x = 0; x < 585; x++) {
    const bool tick = std::find(ticks.begin(), ticks.end(), x) != ticks.end();
    EXPECT_EQ(px(im, axis, x, 1), tick ? black : white) << "x " << x;
  }
  // A label under every tick: black in the text rows below it.
  for (int x : ticks) {
    int dark = 0;
    for (int y = 4; y < 16; y++)
      for (int dx = -6; dx <= 6; dx++) dark += px(im, axis, x + dx, y) == black;
    EXPECT_GT(dark, 2) << "label at " << x;
  }
  RunResult r =
      run("DISPLAY=" + display_ +
          " timeout 10 sh -c 'xdotool getwindowname $(xdotool search --name \"^lnascope\" "
          "| head -1)'");
  EXPECT_EQ(r.out, "lnascope: " + file("two seconds.lna") + "\n");
  EXPECT_EQ(appErrors(), "");  // probabilities that sum to one: no warning
}

// A file that is plainly not phone probabilities (a WAVE file) is drawn
// after a warning that names it; the warning comes once, not at every
// redraw.
TEST_F(Lnascope, WarnsOnceOnAFileThatIsNotLna) {
  std::string wave =
      "RIFF\x24\x10\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0"
      "\0\x7d\0\0\x02\0\x10\0data\0\x10\0\0";
  for (int i = 0; i < 2048; i++) {
    const int v = static_cast<int>(3000 * std::sin(i * 0.3));
    wave += static_cast<char>(v & 0xFF);
    wave += static_cast<char>((v >> 8) & 0x7F);  // no end-of-utterance flag by chance
  }
  writeFile(file("speech.wav"), wave);
  WindowBox chart = startAndFindChart({"-phonemap", phones(45), file("speech.wav")}, 585, 360, 45);
  ASSERT_EQ(chart.width, 585) << appErrors();
  std::vector<WindowBox> b = buttons();
  ASSERT_EQ(b.size(), 5u);
  clickButton(b[0]);  // Refresh: no second warning
  waitForChart(chart, [&](const Image&) { return true; });
  const std::string err = appErrors();
  const std::string head = "lnascope: warning: " + file("speech.wav") +
                           " does not look like phone probabilities (LNA frames of 45 phones, "
                           "netrun's output): in ";
  EXPECT_EQ(err.rfind(head, 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(app_->wait(0.2), -1) << err;  // still running
}

// A window shrunk below one pixel per phone still draws thin bars: the
// linear widths, negative there, must not reach the server as huge ones.
TEST_F(Lnascope, ShrunkenChartDrawsThinBars) {
  const int n = 45;
  writeFile(file("s.lna"), frame(n, {{2, 0}, {20, 0}, {40, 0}}, true));
  WindowBox chart = startAndFindChart({"-phonemap", phones(n), file("s.lna")}, 585, 360, n);
  ASSERT_EQ(chart.width, 585) << appErrors();
  RunResult r = run("DISPLAY=" + display_ + " timeout 10 xdotool search --name '^lnascope: '");
  ASSERT_EQ(r.status, 0);
  run("DISPLAY=" + display_ + " timeout 10 xdotool windowsize " +
      r.out.substr(0, r.out.find('\n')) + " 300 25");
  // The chart is the program's last window; wait for it to shrink.
  WindowBox small{0, 0, 0, 0, ""};
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    small = windows(display_).back();
  } while (small.height >= n && std::chrono::steady_clock::now() < end);
  ASSERT_LT(small.height, n);
  ASSERT_GT(small.width, 100);
  Image im = waitForChart(small, [&](const Image& i) {
    return i.at(small.x + small.width / 2, small.y + small.height / 2) != 0xFFFFFFFF;
  });
  int dark = 0;
  for (int y = 1; y <= small.height; y++)
    for (int x = 1; x <= small.width; x++) dark += im.at(small.x + x, small.y + y) == black;
  // Every row holds grid dots (half black) and some a thin bar; the fault
  // turned all of it black.
  EXPECT_LT(dark, small.width * small.height * 9 / 10);
  EXPECT_EQ(app_->wait(0.2), -1) << appErrors();  // still running
}

// The file is read front to back, so a gzip-compressed file is drawn too;
// a phone-set file labels the rows; a phone list given as well wins.
TEST_F(Lnascope, CompressedFileAndPhoneSetFile) {
  writeFile(file("set50.phi"), phoneSet(50));
  // Only the first utterance is read: gzip is left with the second one,
  // more than a pipe holds, when the program closes the stream.
  std::string second;
  for (int t = 0; t < 3000; t++) second += frame(50, {{9, 0}}, t == 2999);
  writeFile(file("z.lna"), frame(50, {{7, 0}}, true) + second);
  ASSERT_EQ(run("gzip -f " + quote(file("z.lna"))).status, 0);

  WindowBox chart = startAndFindChart({"-phi", file("set50.phi"), file("z.lna.gz")}, 600, 400, 50);
  ASSERT_EQ(chart.width, 600) << appErrors();
  Image im =
      waitForChart(chart, [&](const Image& i) { return barThickness(i, chart, 50, 7, 300) > 1; });
  EXPECT_EQ(barThickness(im, chart, 50, 7, 300), 14);  // rows 8 high
  EXPECT_EQ(barThickness(im, chart, 50, 9, 300), 0);
  EXPECT_EQ(app_->wait(0.5), -1) << appErrors();  // still running
  app_.reset();

  // Both given: the 45-phone list decides the rows.
  writeFile(file("y.lna"), frame(45, {{7, 0}}, true));
  chart = startAndFindChart({"-phi", file("set50.phi"), "-phonemap", phones(45), file("y.lna")},
                            585, 360, 45);
  EXPECT_EQ(chart.width, 585) << appErrors();
}

// Utterance length: 4999 frames are drawn; 5000 stop the program. A file
// without an end-of-utterance flag is drawn, with a warning under -verbose.
TEST_F(Lnascope, UtteranceLengthLimitAndMissingFlag) {
  const int n = 45;
  auto utterance = [&](int frames) {
    std::string body;
    for (int t = 0; t < frames; t++) body += frame(n, {{1, 0}}, t == frames - 1);
    return body;
  };
  writeFile(file("long.lna"), utterance(4999));
  WindowBox chart = startAndFindChart({"-phonemap", phones(n), file("long.lna")}, 585, 360, n);
  ASSERT_EQ(chart.width, 585) << appErrors();
  Image im =
      waitForChart(chart, [&](const Image& i) { return barThickness(i, chart, n, 1, 300) == 14; });
  EXPECT_EQ(barThickness(im, chart, n, 1, 300), 14);
  EXPECT_EQ(app_->wait(0.5), -1) << appErrors();  // still running
  app_.reset();

  writeFile(file("long.lna"), utterance(5000));
  RunResult r = runToEnd("-phonemap " + quote(phones(n)) + " " + quote(file("long.lna")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lnascope: Error: sentence too long.\n");

  // A file that ends inside a frame (after its flag byte) stops the program
  // at the short read, naming the file and the frame.
  writeFile(file("cut.lna"), frame(n, {{6, 0}}) + frame(n, {{6, 0}}, true).substr(0, 10));
  r = runToEnd("-phonemap " + quote(phones(n)) + " " + quote(file("cut.lna")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lnascope: " + file("cut.lna") +
                       ": input ends inside frame 1 (10 of 46 bytes for 45 phones)\n");

  writeFile(file("open.lna"), frame(n, {{6, 0}}) + frame(n, {{6, 0}}));
  chart = startAndFindChart({"-verbose", "-phonemap", phones(n), file("open.lna")}, 585, 360, n);
  ASSERT_EQ(chart.width, 585) << appErrors();
  im = waitForChart(chart, [&](const Image& i) { return barThickness(i, chart, n, 6, 300) == 14; });
  EXPECT_EQ(barThickness(im, chart, n, 6, 300), 14);
  EXPECT_EQ(appErrors().rfind(
                "Warning: end-of-utterance flag not observed: " + file("open.lna") + ": ", 0),
            0u)
      << appErrors();
}

// Command-line errors end the program with status 1 and a message;
// -version and -help answer and exit.
TEST_F(Lnascope, CommandLineErrors) {
  writeFile(file("a.lna"), frame(3, {{0, 0}}, true));
  writeFile(file("empty.txt"), "");
  struct Case {
    std::string args, message;
  } cases[] = {
      {"-phi '' " + quote(file("a.lna")), "lnascope: Error: Must specify one of phonemap or phi\n"},
      {"-phonemap " + quote(phones(3)),
       "lnascope: file argument not specified: lna-file\n"
       "lnascope: use \"-h\" for more information\n"},
      {"-phonemap " + quote(file("empty.txt")) + " " + quote(file("a.lna")),
       "lnascope: Error: no phones in " + file("empty.txt") + "\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args);
    RunResult r = runToEnd(k.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, k.message);
  }
  // The toolkit leaves the program's own flags alone.
  RunResult version = runToEnd("-version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "lnascope: version 1.1 (from release 1.4.1)\n");
  RunResult help = runToEnd("-help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("-phonemap"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("lna file to display from"), std::string::npos);
}

// Without -phi and -phonemap the phone set installed with the programs is
// used: share/tarno/en40/phones.phi above the program's bin folder, wherever
// that tree lies (here a copy of the program in a temporary tree).
TEST_F(Lnascope, DefaultPhoneSetBesideTheProgram) {
  const std::string tree = file("inst");
  const std::string installed = tree + "/share/tarno/en40/phones.phi";
  ASSERT_EQ(run("mkdir -p " + quote(tree + "/bin") + " " + quote(tree + "/share/tarno/en40") +
                " && cp " + quote(bin("lnascope")) + " " + quote(tree + "/bin/"))
                .status,
            0);
  program_ = tree + "/bin/lnascope";
  writeFile(file("a.lna"), frame(50, {{7, 0}}, true));

  // Nothing installed: the user has to name a phone set.
  RunResult r = runToEnd(quote(file("a.lna")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lnascope: Error: Must specify one of phonemap or phi\n");

  // Installed: -help shows it as the default, and its 50 phones give the rows.
  writeFile(installed, phoneSet(50));
  RunResult help = runToEnd("-help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("-phi      " + installed + "\n"), std::string::npos) << help.out;
  WindowBox chart = startAndFindChart({file("a.lna")}, 600, 400, 50);
  EXPECT_EQ(chart.width, 600) << appErrors();
  EXPECT_EQ(app_->wait(0.5), -1) << appErrors();  // still running
}

// -help, -info, -version and command-line errors are answered without a
// display: DISPLAY unset, no server anywhere.
TEST(LnascopeWithoutDisplay, HelpInfoVersionAndErrors) {
  TempDir dir;
  writeFile(dir.file("a.lna"), std::string(4, '\x80'));
  struct Case {
    std::string args;
    int status;
    std::string out, err;
  } cases[] = {
      {"-version", 0, "lnascope: version 1.1 (from release 1.4.1)\n", ""},
      {"-info", 0, "\nlnascope - utility to view the internals of tarno\n", ""},
      {"-phi '' " + quote(dir.file("a.lna")), 1, "",
       "lnascope: Error: Must specify one of phonemap or phi\n"},
      {"-nosuchflag " + quote(dir.file("a.lna")), 1, "",
       "lnascope: unknown flag or too many file arguments at: -nosuchflag\n"
       "lnascope: use \"-h\" for more information\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = run("env -u DISPLAY timeout 20 " + quote(bin("lnascope")) + " " + c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  RunResult help = run("env -u DISPLAY timeout 20 " + quote(bin("lnascope")) + " -help");
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out.rfind("syntax: lnascope {options} [lna-file]\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("lna file to display from"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
}

// A server with only its built-in fonts ("fixed" and the cursor font): the
// label font is missing, the names are drawn in "fixed" after a message.
class LnascopeBuiltinFonts : public Lnascope {
 protected:
  LnascopeBuiltinFonts() { serverOptions_ = {"-fp", "built-ins"}; }
};

TEST_F(LnascopeBuiltinFonts, LabelFontFallsBackToFixed) {
  writeFile(file("f.lna"), frame(45, {{2, 0}}, true));
  WindowBox chart = startAndFindChart({"-phonemap", phones(45), file("f.lna")}, 585, 360, 45);
  ASSERT_EQ(chart.width, 585) << appErrors();
  Image im =
      waitForChart(chart, [&](const Image& i) { return barThickness(i, chart, 45, 2, 300) == 14; });
  EXPECT_EQ(appErrors(),
            "Can't open -misc-fixed-medium-*-normal-*-9-*-78-78-*-*-*-1 font\n"
            "Using font \"fixed\".\n");
  int dark = 0;  // names in the column left of the chart
  for (int y = chart.y; y < chart.y + chart.height; y++)
    for (int x = chart.x - 30; x < chart.x; x++) dark += im.at(x, y) == black;
  EXPECT_GT(dark, 100);
}

}  // namespace
