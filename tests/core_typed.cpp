// Typed array files: round trips of every type in text and binary form, the
// header scanner's rules and messages, whole-file readers and conversions.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "slib/core/typed.h"
#include "testsupport.h"

namespace {

// A temporary read-write stream holding `bytes`, positioned at the start.
using tarno::contents;
using tarno::streamOf;

// Big-endian bytes of a value, built independently of the library.
template <typename T>
std::string bytesHL(T v) {
  // Copies the value's bytes and probes the host order with a 16-bit 1 (low byte stored first
  // means little-endian). On such a host it reverses the bytes, so a short 0x0102 always gives
  // "\x01\x02".
  unsigned char raw[sizeof(T)];
  memcpy(raw, &v, sizeof(T));
  uint16_t probe = 1;
  bool hostLH = *reinterpret_cast<unsigned char*>(&probe) == 1;
  std::string s(sizeof(T), '\0');
  for (size_t k = 0; k < sizeof(T); k++)
    s[k] = static_cast<char>(hostLH ? raw[sizeof(T) - 1 - k] : raw[k]);
  return s;
}

// The library's functions for one element type.
template <typename T>
struct Api {
  // The type word used in text headers.
  const char* word;
  // The code of a scalar item; an array item of the same type uses the next code (see arrayCode).
  int scalarCode;
  T (*read0)(FILE*);
  int (*read1)(FILE*, T*, int);
  int (*read2)(FILE*, T**, int, int);
  int (*read3)(FILE*, T***, int, int, int);
  T* (*mread1)(FILE*, int*);
  T** (*mread2)(FILE*, int*, int*);
  T*** (*mread3)(FILE*, int*, int*, int*);
  void (*readVec)(FILE*, int, T*, int);
  void (*print0)(const char*, T, FILE*);
  void (*print1)(const char*, const T*, int, FILE*);
  void (*print2)(const char*, T**, int, int, FILE*);
  void (*print3)(const char*, T***, int, int, int, FILE*);
  void (*printVec)(const T*, int, FILE*);
  void (*write0)(const char*, T, FILE*);
};
// Builds each Api by pasting the type name into the library's function names, in the same order as
// the struct's members, so a changed member order must be matched here.
#define API(Name, word, code)                                                                      \
  {                                                                                                \
    word, code, Sfread##Name, Sfread##Name##1d, Sfread##Name##2d, Sfread##Name##3d,                \
        Smfread##Name##1d, Smfread##Name##2d, Smfread##Name##3d, Sfread##Name##Vec, Sfprint##Name, \
        Sfprint##Name##1d, Sfprint##Name##2d, Sfprint##Name##3d, Sfprint##Name##Vec, Sfwrite##Name \
  }

// Text keeps six significant digits of a float; integers come back exactly.
template <typename T>
bool same(T got, T want, bool text) {
  // Floating values written as text may differ by a relative 1e-5: 1/3 printed as 0.333333 is off
  // by about 3.3e-7, under the allowed 3.3e-6. Every other comparison is bitwise through memcmp,
  // so even the sign of a zero must match.
  if (std::is_floating_point<T>::value && text)
    return std::fabs(static_cast<double>(got) - want) <=
           1e-5 * std::fabs(static_cast<double>(want));
  return memcmp(&got, &want, sizeof(T)) == 0;
}

// Writes a scalar, a 1-d, a 2-d (2x3) and a 3-d (2x1x3) item and a bare
// vector of the six values, in text or binary, and reads every item back with
// the fixed-size and the allocating readers.
template <typename T>
void roundTrip(const Api<T>& api, const std::vector<T>& v, bool text) {
  // Exactly six values are needed: they are viewed as 2x3 and as 2x1x3.
  ASSERT_EQ(v.size(), 6u);
  SCOPED_TRACE(std::string(api.word) + (text ? " text" : " binary"));
  const int arrayCode = api.scalarCode + 1;
  std::vector<T> flat(v);
  // These tables view the flat copy as rows and planes without copying it.
  T* rows2[2] = {&flat[0], &flat[3]};
  T* planeRows[2][1] = {{&flat[0]}, {&flat[3]}};
  T** rows3[2] = {planeRows[0], planeRows[1]};

  FILE* f = tmpfile();
  // A binary array item is its code byte followed by the values in big-endian order; it carries no
  // shape.
  std::string binArray(1, static_cast<char>(arrayCode));
  for (T x : v) binArray += bytesHL(x);
  if (text) {
    api.print0("a scalar", v[5], f);
    // Each array item is written twice: once for the fixed-size readers and once for the
    // allocating ones.
    for (int pass = 0; pass < 2; pass++) {  // once for each reader family
      api.print1("a vector", flat.data(), 6, f);
      api.print2(nullptr, rows2, 2, 3, f);
      api.print3("a cube", rows3, 2, 1, 3, f);
    }
    api.printVec(flat.data(), 6, f);
  } else {
    api.write0("a scalar", v[5], f);
    for (int pass = 0; pass < 2; pass++) {
      // A comment line before the binary items checks that comments are skipped ahead of a code
      // byte.
      fputs("# a binary array\n", f);
      for (int k = 0; k < 3; k++) fwrite(binArray.data(), 1, binArray.size(), f);
    }
    // The bare vector has no code byte and is read by readVec in binary mode.
    for (T x : v) fwrite(bytesHL(x).data(), 1, sizeof(T), f);
  }
  rewind(f);

  // The items must be read in the order they were written: scalar, 1-d, 2-d, 3-d, their second
  // copies, then the vector.
  EXPECT_TRUE(same(api.read0(f), v[5], text));
  std::vector<T> got1(6);
  std::vector<T> g2(6), g3(6);
  T* r2[2] = {&g2[0], &g2[3]};
  T* p3[2][1] = {{&g3[0]}, {&g3[3]}};
  T** r3[2] = {p3[0], p3[1]};
  // The fixed-size readers return the code of the item they read.
  EXPECT_EQ(api.read1(f, got1.data(), 6), arrayCode);
  EXPECT_EQ(api.read2(f, r2, 2, 3), arrayCode);
  EXPECT_EQ(api.read3(f, r3, 2, 1, 3), arrayCode);
  for (int i = 0; i < 6; i++) {
    EXPECT_TRUE(same(got1[i], v[i], text)) << "1d element " << i;
    EXPECT_TRUE(same(g2[i], v[i], text)) << "2d element " << i;
    EXPECT_TRUE(same(g3[i], v[i], text)) << "3d element " << i;
  }

  int n = 6;  // a binary item takes its count from here
  T* m1 = api.mread1(f, &n);
  ASSERT_EQ(n, 6);
  for (int i = 0; i < 6; i++) EXPECT_TRUE(same(m1[i], v[i], text)) << "m1d element " << i;
  Sfree(m1);
  if (text) {
    int n1 = 0, n2 = 0, n3 = 0;
    T** m2 = api.mread2(f, &n1, &n2);
    ASSERT_EQ(n1, 2);
    ASSERT_EQ(n2, 3);
    for (int i = 0; i < 6; i++) EXPECT_TRUE(same(m2[i / 3][i % 3], v[i], text)) << "m2d " << i;
    Sfree(m2);
    T*** m3 = api.mread3(f, &n1, &n2, &n3);
    // 2×100 + 1×10 + 3 = 213 encodes the three dimensions 2, 1 and 3 in one check.
    ASSERT_EQ(n1 * 100 + n2 * 10 + n3, 213);
    for (int i = 0; i < 6; i++) EXPECT_TRUE(same(m3[i / 3][0][i % 3], v[i], text)) << "m3d " << i;
    Sfree(m3);
  } else {
    // Binary items carry no dimensions: read them with the fixed readers.
    EXPECT_EQ(api.read2(f, r2, 2, 3), arrayCode);
    EXPECT_EQ(api.read3(f, r3, 2, 1, 3), arrayCode);
  }
  std::vector<T> vec(6);
  // The second argument selects text (0) or binary (1).
  api.readVec(f, text ? 0 : 1, vec.data(), 6);
  for (int i = 0; i < 6; i++) EXPECT_TRUE(same(vec[i], v[i], text)) << "vec element " << i;
  int binary = -1;
  // After the last item, typeSearch returns -1, so every item was consumed.
  EXPECT_EQ(typeSearch(f, nullptr, 0, 0, &binary), -1) << "items left over";
  fclose(f);

  if (!text) {
    // The scalar item is the code byte and the value HL, nothing more.
    FILE* g = tmpfile();
    // With a null title, a binary scalar has no comment in front of it.
    api.write0(nullptr, v[1], g);
    EXPECT_EQ(contents(g), std::string(1, static_cast<char>(api.scalarCode)) + bytesHL(v[1]));
    fclose(g);
  }
}

TEST(TypedFile, RoundTripEveryTypeTextAndBinary) {
  struct Case {
    const char* name;
    std::function<void(bool)> run;
  };
  // The scalar codes run from 128 to 142 in steps of 2; 141 in the tests below is the float array
  // code.
  const Api<char> apiChar = API(Char, "char", 128);
  const Api<unsigned char> apiUchar = API(Uchar, "uchar", 130);
  const Api<short> apiShort = API(Short, "short", 132);
  const Api<unsigned short> apiUshort = API(Ushort, "ushort", 134);
  const Api<int> apiInt = API(Int, "int", 136);
  const Api<unsigned int> apiUint = API(Uint, "uint", 138);
  const Api<float> apiFloat = API(Float, "float", 140);
  const Api<double> apiDouble = API(Double, "double", 142);
  Case cases[] = {
      {"char",
       [&](bool t) {
         // Each type's values include its extremes, to show that text and binary forms keep the
         // full range.
         roundTrip<char>(apiChar, {-128, -1, 0, 1, 42, 127}, t);
       }},
      {"uchar",
       [&](bool t) {
         roundTrip<unsigned char>(apiUchar, {0, 1, 127, 128, 200, 255}, t);
       }},
      {"short",
       [&](bool t) {
         roundTrip<short>(apiShort, {-32768, -1, 0, 1, 1234, 32767}, t);
       }},
      {"ushort",
       [&](bool t) {
         roundTrip<unsigned short>(apiUshort, {0, 1, 32767, 32768, 40000, 65535}, t);
       }},
      {"int",
       [&](bool t) {
         roundTrip<int>(apiInt, {INT_MIN, -1, 0, 1, 123456789, INT_MAX}, t);
       }},
      {"uint",
       [&](bool t) {
         roundTrip<unsigned int>(apiUint,
                                 {0u, 1u, 2147483647u, 2147483648u, 3000000000u, 4294967295u}, t);
       }},
      {"float",
       [&](bool t) {
         // 0.1 and 1/3 are not exact in text; 3e10 and -7e-5 need exponents.
         roundTrip<float>(apiFloat, {-1.5f, 0.0f, 0.1f, 3e10f, -7e-5f, 1.0f / 3}, t);
       }},
      {"double",
       [&](bool t) {
         // -1e300 lies outside float range, so a double must not pass through float.
         roundTrip<double>(apiDouble, {0.25, 0.001, -1e300, 0.0, 1.0 / 3, -2.5e-8}, t);
       }},
  };
  for (const Case& c : cases)
    for (bool text : {true, false}) c.run(text);
}

TEST(TypedFile, TextFormatsOfEachType) {
  struct Case {
    const char* name;
    std::function<void(FILE*)> write;
    const char* expected;
  } cases[] = {
      {"char",
       [](FILE* f) {
         const char a[] = {-5, 7};
         SfprintChar1d(nullptr, a, 2, f);
       },
       "char[2]\n  -5    7\n"},
      {"uchar",
       [](FILE* f) {
         const unsigned char a[] = {5, 255};
         SfprintUchar1d("c", a, 2, f);
       },
       "# c\nuchar[2]\n  5 255\n"},
      {"ushort vec",
       [](FILE* f) {
         const unsigned short a[] = {1, 2, 65535};
         SfprintUshortVec(a, 3, f);
       },
       "1\t2\t65535\n"},
      {"uint", [](FILE* f) { SfprintUint(nullptr, 4294967295u, f); }, "uint -1\n"},
      {"float 2d",
       [](FILE* f) {
         float r0[] = {0.5f, 1e10f}, r1[] = {-2, 0};
         float* rows[] = {r0, r1};
         SfprintFloat2d(nullptr, rows, 2, 2, f);
       },
       "float[2][2]\n0.5\t1e+10\n-2\t0\n"},
      {"int 3d",
       [](FILE* f) {
         // A 2x2x1 array: each plane prints its rows and then a blank line.
         int a[] = {1, 2, 3, 4};
         int* p0[] = {a, a + 1};
         int* p1[] = {a + 2, a + 3};
         int** planes[] = {p0, p1};
         SfprintInt3d(nullptr, planes, 2, 2, 1, f);
       },
       "int[2][2][1]\n1\n2\n\n3\n4\n\n"},
      {"planes without rows",
       [](FILE* f) {
         // Planes with zero rows still print their blank line each.
         int** planes[] = {nullptr, nullptr};
         SfprintInt3d(nullptr, planes, 2, 0, 1, f);
       },
       "int[2][0][1]\n\n\n"},
      {"empty last dimension",
       [](FILE* f) {
         // Rows of length zero print the header and nothing else.
         float* rows[] = {nullptr, nullptr};
         SfprintFloat2d(nullptr, rows, 2, 0, f);
       },
       "float[2][0]\n"},
      {"double scalar", [](FILE* f) { SfprintDouble("x", 0.001, f); }, "# x\ndouble 0.001\n"},
      {"strings",
       [](FILE* f) {
         char a[] = "one two", b[] = "";
         char* s[] = {a, b};
         // A title becomes a "# " line. A string scalar follows its type word on the same line,
         // and a string array gives one string per line, empty ones included.
         SfprintString("s", "hello world", f);
         SfprintString1d(nullptr, s, 2, f);
       },
       "# s\nstring hello world\nstring[2]\none two\n\n"},
  };
  for (const auto& c : cases) {
    FILE* f = tmpfile();
    c.write(f);
    EXPECT_EQ(contents(f), c.expected) << c.name;
    fclose(f);
  }
}

TEST(TypedFile, StringItems) {
  FILE* f = tmpfile();
  char a[] = "first line", b[] = "", c[] = "  third";
  char* list[] = {a, b, c};
  SfprintString1d("three strings", list, 3, f);
  SfprintString(nullptr, "text scalar", f);
  SfwriteString("binary", "binary scalar", f);
  SfwriteString(nullptr, "", f);
  // The type word and the value may also sit on separate lines.
  fputs("string\nvalue on the next line\n", f);
  rewind(f);
  int n = 0;
  // Leading spaces and empty strings are kept as they are.
  char** got = SmfreadString1d(f, &n);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(got[0], "first line");
  EXPECT_STREQ(got[1], "");
  EXPECT_STREQ(got[2], "  third");
  // Each string is freed on its own, then the array.
  for (int i = 0; i < n; i++) Sfree(got[i]);
  Sfree(got);
  for (const char* want : {"text scalar", "binary scalar", "", "value on the next line"}) {
    char* s = SfreadString(f);
    EXPECT_STREQ(s, want);
    Sfree(s);
  }
  fclose(f);

  // A binary string array takes its count from the caller.
  FILE* g = streamOf(std::string(1, '\x91') + "x\ny\n");
  n = 2;
  got = SmfreadString1d(g, &n);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(got[1], "y");
  Sfree(got[0]);
  Sfree(got[1]);
  Sfree(got);
  fclose(g);

  FILE* out = tmpfile();
  char bad[] = "two\nlines";
  char* badList[] = {a, bad};
  // A string holding a newline is refused, because it could not be read back as one string.
  EXPECT_EXIT(SfprintString(nullptr, bad, out), testing::ExitedWithCode(1),
              "^SfprintString: string contains a newline: two\nlines\n$");
  EXPECT_EXIT(SfprintString1d(nullptr, badList, 2, out), testing::ExitedWithCode(1),
              "^SfprintString: string contains a newline");
  EXPECT_EXIT(SfwriteString(nullptr, bad, out), testing::ExitedWithCode(1),
              "^SfwriteString: string contains a newline: two\nlines\n$");
  EXPECT_EQ(contents(out), "");  // nothing written by the refused calls
  fclose(out);
}

TEST(TypedFile, HeaderScanner) {
  int dims[3] = {7, 7, 7};
  int binary = -1;
  FILE* f = streamOf("# comment\n\n  \t# another\nfloat[2][3]\n");
  // Comments, blank lines and a comment after blanks are skipped. The float array code 141 comes
  // back with binary set to 0, and only the first two dims are filled.
  EXPECT_EQ(typeSearch(f, dims, 2, 0, &binary), 141);
  EXPECT_EQ(binary, 0);
  EXPECT_EQ(dims[0], 2);
  EXPECT_EQ(dims[1], 3);
  EXPECT_EQ(dims[2], 7);
  // At end of input, typeSearch returns -1 instead of ending the process.
  EXPECT_EQ(typeSearch(f, dims, 2, 0, &binary), -1);
  fclose(f);

  // A binary code byte is returned at once; dims are left alone.
  f = streamOf("#c\n\x8d");
  // Called with 1 as its fourth argument, typeSearch takes the byte 0x8d (141) after the comment
  // as a binary float-array code.
  EXPECT_EQ(typeSearch(f, dims, 2, 1, &binary), 141);
  EXPECT_EQ(binary, 1);
  EXPECT_EQ(dims[0], 2);
  fclose(f);

  // Fewer groups than the rank: the rest keep their values.
  f = streamOf("float[2] 1 2 3 4 5 6");
  float r0[3], r1[3];
  float* rows[] = {r0, r1};
  // Only one dimension is given, so only the first is checked; six values still fill 2x3.
  EXPECT_EQ(SfreadFloat2d(f, rows, 2, 3), 141);
  EXPECT_EQ(r1[2], 6.0f);
  fclose(f);

  // Integers in the %i conventions.
  f = streamOf("int[3] 0x10 010 -7 short 0x7fff");
  int v[3];
  // Integers follow %i: 0x10 is 16 and 010 is octal 8.
  SfreadInt1d(f, v, 3);
  EXPECT_EQ(v[0], 16);
  EXPECT_EQ(v[1], 8);
  EXPECT_EQ(v[2], -7);
  EXPECT_EQ(SfreadShort(f), 32767);
  fclose(f);

  // A 31-character header word is accepted; 32 characters are refused.
  std::string word31 = "float[" + std::string(23, '0') + "3]";
  // "float[" (6) + 23 zeros + "3]" (2) makes 31 characters.
  ASSERT_EQ(word31.size(), 31u);
  f = streamOf(word31 + " 0.5 1 2.5\n");
  int n = 0;
  float* a = SmfreadFloat1d(f, &n);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(a[2], 2.5f);
  Sfree(a);
  fclose(f);
  std::string word32 = "float[" + std::string(24, '0') + "3]";
  // One more zero makes the header too long, and the read ends with an EOF message.
  EXPECT_EXIT(
      {
        FILE* g = streamOf(word32 + " 0.5 1 2.5\n");
        SmfreadFloat1d(g, &n);
      },
      testing::ExitedWithCode(1), "^typeSearch: Unexpected EOF\n$");
}

TEST(TypedFile, ReaderErrors) {
  struct Case {
    const char* name;
    std::string input;
    std::function<void(FILE*)> read;
    const char* message;
  } cases[] = {
      {"int read as float", "int 42\n", [](FILE* f) { SfreadFloat(f); }, "^Wrong type\n$"},
      {"wrong dimension", "float[3] 1 2 3",
       [](FILE* f) {
         float b[4];
         SfreadFloat1d(f, b, 4);
       },
       "^typeSearch: required dimension 4 at position 0 and found float\\[3\\]\n$"},
      {"second dimension", "float[2][5]",
       [](FILE* f) {
         float* r[2];
         SfreadFloat2d(f, r, 2, 4);
       },
       "^typeSearch: required dimension 4 at position 1 and found float\\[2\\]\\[5\\]\n$"},
      {"rank too high", "int[3][4]",
       [](FILE* f) {
         int b[3];
         // A header of higher or lower rank than the reader fails with the rank the reader
         // expected.
         SfreadInt1d(f, b, 3);
       },
       "^typeSearch: failed to parse 1 dimensions in: int\\[3\\]\\[4\\]\n$"},
      {"scalar given array", "int[3] 1 2 3", [](FILE* f) { SfreadInt(f); },
       "^typeSearch: failed to parse 0 dimensions in: int\\[3\\]\n$"},
      {"garbage behind type", "intx 3", [](FILE* f) { SfreadInt(f); },
       "^typeSearch: failed to parse 0 dimensions in: intx\n$"},
      {"unknown type", "# c\nlong 3", [](FILE* f) { SfreadInt(f); },
       "^typeSearch: unknown type: long\n$"},
      {"eof", "# only\n", [](FILE* f) { SfreadInt(f); },
       "^Unexpected EOF whilst searching for data\n$"},
      {"allocating at eof", "",
       [](FILE* f) {
         int n;
         SmfreadInt1d(f, &n);
       },
       "^Wrong type\n$"},
      {"malformed value", "int[2] 1 x",
       [](FILE* f) {
         int b[2];
         SfreadInt1d(f, b, 2);
       },
       "^Sfscanf1\\(.*\"%i\", ...\\) = 0\n$"},
      {"short binary item", std::string("\x89\0\0\0\1\0", 6),
       [](FILE* f) {
         int b[2];
         SfreadInt1d(f, b, 2);
       },
       "^Sfread\\("},
      {"binary 2d allocating", "\x8d",
       [](FILE* f) {
         int a, b;
         SmfreadFloat2d(f, &a, &b);
       },
       "^SmfreadFloat2d: binary item carries no dimensions\n$"},
      {"binary 3d allocating", "\x85",
       [](FILE* f) {
         int a, b, c;
         SmfreadShort3d(f, &a, &b, &c);
       },
       "^SmfreadShort3d: binary item carries no dimensions\n$"},
      {"binary 1d negative count", "\x8d",
       [](FILE* f) {
         int n = -1;
         SmfreadFloat1d(f, &n);
       },
       "^SmfreadFloat1d: binary item needs its count in \\*n, found -1\n$"},
      {"missing dimension", "float[2] 1 2",
       [](FILE* f) {
         int a, b;
         SmfreadFloat2d(f, &a, &b);
       },
       "^SmfreadFloat2d: header gives no dimension 1\n$"},
      {"negative dimension", "double[2][-1][3]",
       [](FILE* f) {
         int a, b, c;
         SmfreadDouble3d(f, &a, &b, &c);
       },
       "^SmfreadDouble3d: bad dimensions in header\n$"},
      {"huge dimensions", "uchar[65536][65536]",
       [](FILE* f) {
         int a, b;
         SmfreadUchar2d(f, &a, &b);
       },
       "^SmfreadUchar2d: bad dimensions in header\n$"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          FILE* f = streamOf(c.input);
          c.read(f);
        },
        testing::ExitedWithCode(1), c.message)
        << c.name;
  }
}

TEST(TypedFile, WholeFilesAndMagic) {
  tarno::TempDir dir;
  std::string path = dir.file("data.bin");
  // 11 bytes with a zero byte inside, so the readers must go by counts and not by string ends.
  std::string bytes("PHI\nabc\0def", 11);
  tarno::writeFile(path, bytes);

  int size = -1;
  char* all = SfreadFileName(path.c_str(), &size);
  ASSERT_EQ(size, 11);
  EXPECT_EQ(std::string(all, size), bytes);
  Sfree(all);

  FILE* f = fopen(path.c_str(), "rb");
  // A match returns null and consumes the magic, leaving 7 bytes for SfreadFile.
  EXPECT_EQ(ScheckMagic(f, "PHI\n"), nullptr);
  char* rest = SfreadFile(f, &size);
  EXPECT_EQ(size, 7);
  EXPECT_EQ(std::string(rest, 3), "abc");
  Sfree(rest);
  rewind(f);
  // On a mismatch, ScheckMagic returns an allocated copy of the bytes actually found, which the
  // caller frees.
  char* found = ScheckMagic(f, "RNN\n");
  EXPECT_STREQ(found, "PHI\n");
  Sfree(found);
  fclose(f);

  // Records: measured from the current position, or a given count.
  f = fopen(path.c_str(), "rb");
  // After one byte is consumed, 10 remain: two records of 5 bytes, starting "HI\na".
  fgetc(f);
  int count = 0;
  char* recs = static_cast<char*>(SfreadVector(f, &count, 5));  // closes f
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::string(recs, 4), "HI\na");
  Sfree(recs);
  f = fopen(path.c_str(), "rb");
  // A given count of 3 records of 2 bytes reads 6 bytes.
  count = 3;
  recs = static_cast<char*>(SfreadVector(f, &count, 2));
  EXPECT_EQ(std::string(recs, 6), "PHI\nab");
  Sfree(recs);
  // 11 bytes do not split into whole 4-byte records.
  EXPECT_EXIT(
      {
        int c = 0;
        SfreadVector(fopen(path.c_str(), "rb"), &c, 4);
      },
      testing::ExitedWithCode(1), "^SfreadVector: non-integer number of records in file\n$");
}

TEST(TypedFile, Conversions) {
  const float f[] = {40000.0f, -40000.0f, 12.9f, -12.9f, 32767.0f, -32768.0f};
  short s[6];
  // Values are cut toward zero (12.9 → 12, -12.9 → -12) and clipped to short range. The return
  // value counts the clipped ones: only ±40000, since 32767 and -32768 fit.
  EXPECT_EQ(Sfloat2short(f, s, 6), 2);
  EXPECT_EQ(std::vector<short>(s, s + 6),
            (std::vector<short>{32767, -32768, 12, -12, 32767, -32768}));

  const float g[] = {3e9f, -3e9f, 2147483648.0f, -2147483648.0f, -7.9f, NAN};
  int i[6];
  // 3e9, -3e9 and 2147483648 lie outside int range and are clipped; NaN becomes 0. Four values are
  // counted in all.
  EXPECT_EQ(Sfloat2int(g, i, 6), 4);
  EXPECT_EQ(std::vector<int>(i, i + 6),
            (std::vector<int>{INT_MAX, INT_MIN, INT_MAX, INT_MIN, -7, 0}));

  const short ss[] = {-32768, 5};
  const int ii[] = {16777217, -3};
  float out[2];
  Sshort2float(ss, out, 2);
  EXPECT_EQ(out[0], -32768.0f);
  Sint2float(ii, out, 2);
  // 16777217 has no exact float, so it becomes 16777216.
  EXPECT_EQ(out[0], 16777216.0f);
  EXPECT_EQ(out[1], -3.0f);
}

}  // namespace

namespace {

// A read stream on a pipe that already holds `bytes` (under 64 KiB) and then
// ends: a stream whose size the readers cannot know in advance.
FILE* pipeOf(const std::string& bytes) {
  int fds[2];
  // Returns null if the pipe cannot be made or not all bytes can be written.
  if (pipe(fds) != 0) return nullptr;
  // All bytes are written before the read end is used, so they must fit in the pipe at once;
  // closing the write end lets the reader see EOF after them.
  if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    return nullptr;
  close(fds[1]);
  return fdopen(fds[0], "r");
}

// In the death-test child, caps the address space so that a reader that
// allocates what a header claims fails; sanitizer builds reserve far more
// address space than they use, so there the cap is left off.
void capMemory() {
#if !defined(__SANITIZE_ADDRESS__)
  // Caps the address space at 400 MiB, both soft and hard.
  struct rlimit r = {400u << 20, 400u << 20};
  setrlimit(RLIMIT_AS, &r);
#endif
}

}  // namespace

// Headers that promise more than the input holds are refused before any
// allocation; on a pipe, memory grows only with the values that arrive.
TEST(TypedFileDeathTest, MemoryFollowsTheInputNotTheHeader) {
  struct Case {
    const char* what;
    std::function<void()> read;
    const char* message;
  };
  // Each case exits with status 1 before allocating what its header claims; exit(0) after the read
  // marks a reader that returned instead.
  const Case cases[] = {
      {"zero elements, huge outer dimensions (3-d)",
       [] {
         int a, b, c;
         // The header has zero elements but 222222222 row pointers, and it is refused before those
         // pointers are allocated.
         SmfreadDouble3d(streamOf("double[222222222][0][2]\n"), &a, &b, &c);
       },
       "^SmfreadDouble3d: header has no elements but 222222222 row pointers\n$"},
      {"zero elements, huge outer dimension (2-d)",
       [] {
         int a, b;
         SmfreadFloat2d(streamOf("float[200000000][0]\n"), &a, &b);
       },
       "^SmfreadFloat2d: header has no elements but 200000000 row pointers\n$"},
      {"text header larger than the file",
       [] {
         int n;
         // After the header line only "1 2 3\n", 6 bytes, remain, and that is compared with the
         // promised count.
         SmfreadFloat1d(streamOf("float[500000000]\n1 2 3\n"), &n);
       },
       "^SmfreadFloat1d: header promises 500000000 values, more than the 6 bytes left in the "
       "file\n$"},
      {"3-d text header larger than the file",
       [] {
         int a, b, c;
         // 1000 × 1000 × 100 = 100000000 values against the 2 bytes of "1\n".
         SmfreadInt3d(streamOf("int[1000][1000][100]\n1\n"), &a, &b, &c);
       },
       "^SmfreadInt3d: header promises 100000000 values, more than the 2 bytes left"},
      {"binary count larger than the file",
       [] {
         int n = 100000000;
         // 0x85 (133) is the short array code. The count in n promises 100000000 shorts, but 2
         // bytes follow.
         SmfreadShort1d(streamOf(std::string(1, '\x85') + "\x01\x02"), &n);
       },
       "^SmfreadShort1d: header promises 100000000 values, more than the 2 bytes left"},
      {"string array larger than the file",
       [] {
         int n;
         SmfreadString1d(streamOf("string[200000000]\nab\n"), &n);
       },
       "^SmfreadString1d: header promises 200000000 values, more than the 3 bytes left"},
      {"pipe that ends early",
       [] {
         int n;
         // A pipe's size is unknown, so reading starts and fails at the first missing value. Under
         // the cap, 400000000 floats could not have been allocated up front.
         SmfreadFloat1d(pipeOf("float[400000000]\n1 2 3\n"), &n);
       },
       "^Sfscanf1\\(0x[0-9a-f]+, \"%f\", \\.\\.\\.\\) = -1\n$"},
      {"binary pipe that ends early",
       [] {
         int n = 200000000;
         // 0x8f (143) is the double array code. 200000000 doubles would far exceed the cap; the 8
         // bytes hold one value, then Sfread fails.
         SmfreadDouble1d(pipeOf(std::string(1, '\x8f') + "12345678"), &n);
       },
       "^Sfread\\("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          capMemory();
          c.read();
          exit(0);
        },
        testing::ExitedWithCode(1), c.message);
  }
}

TEST(TypedFile, PipesAndSmallEmptyArraysStillRead) {
  int n = 0, n1 = 0, n2 = 0, n3 = 0;
  // Pipes are read like files when the input is complete.
  float* v = SmfreadFloat1d(pipeOf("# from a pipe\nfloat[3]\n0.5 1 2.5\n"), &n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(v[0], 0.5f);
  EXPECT_EQ(v[2], 2.5f);
  Sfree(v);
  // Binary 2-byte values through a pipe, more than one piece of reading.
  std::string bin(1, '\x85');
  const int count = 20000;
  // 20000 shorts from -10000 to 9999 make 40001 bytes, under the pipe's 64 KiB, and take more than
  // one read.
  for (int i = 0; i < count; i++) bin += bytesHL(static_cast<short>(i - 10000));
  n = count;
  short* s = SmfreadShort1d(pipeOf(bin), &n);
  ASSERT_EQ(n, count);
  EXPECT_EQ(s[0], -10000);
  EXPECT_EQ(s[count - 1], 9999);
  Sfree(s);
  int** m = SmfreadInt2d(pipeOf("int[2][3]\n1 2 3\n4 5 6\n"), &n1, &n2);
  EXPECT_EQ(m[1][2], 6);
  EXPECT_EQ(m[0][0], 1);
  Sfree(m);
  // No elements: a few row pointers are fine, in a file as in a pipe.
  double*** d = SmfreadDouble3d(streamOf("double[4096][0][2]\n"), &n1, &n2, &n3);
  EXPECT_EQ(n1, 4096);
  Sfree(d);
  // The empty second line is read as an empty string.
  char** strs = SmfreadString1d(pipeOf("string[2]\nfirst line\n\n"), &n);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(strs[0], "first line");
  EXPECT_STREQ(strs[1], "");
  Sfree(strs[0]);
  Sfree(strs[1]);
  Sfree(strs);
}
