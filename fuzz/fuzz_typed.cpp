// Typed array files: every allocating reader, the scalar and fixed-size
// readers, strings, whole files and the magic check, on a regular file or on
// a stream of unknown size. First byte: bit 7 picks the stream kind, the rest
// the reader; the other bytes are the file.
#include "fuzz/fuzz.h"
#include "slib/core/typed.h"

namespace {

void readAll(FILE* f, int which) {
  int n = 7, n1 = 0, n2 = 0, n3 = 0;
  // Several items in a row, as a file of items holds them.
  for (int item = 0; item < 4; item++) {
    switch (which) {
      case 0:
        Sfree(SmfreadFloat1d(f, &n));
        break;
      case 1:
        Sfree(SmfreadDouble2d(f, &n1, &n2));
        break;
      case 2:
        Sfree(SmfreadInt3d(f, &n1, &n2, &n3));
        break;
      case 3:
        Sfree(SmfreadChar1d(f, &n));
        break;
      case 4:
        Sfree(SmfreadUshort2d(f, &n1, &n2));
        break;
      case 5:
        Sfree(SmfreadUchar3d(f, &n1, &n2, &n3));
        break;
      case 6: {
        char** s = SmfreadString1d(f, &n);
        for (int i = 0; i < n; i++) Sfree(s[i]);
        Sfree(s);
        break;
      }
      case 7:
        Sfree(SfreadString(f));
        break;
      case 8:
        SfreadInt(f);
        SfreadDouble(f);
        SfreadUint(f);
        SfreadShort(f);
        break;
      case 9: {
        float** a = Sfloat2d(3, 4);
        SfreadFloat2d(f, a, 3, 4);
        Sfree(a);
        break;
      }
      case 10: {
        int*** a = Sint3d(2, 2, 3);
        SfreadInt3d(f, a, 2, 2, 3);
        Sfree(a);
        break;
      }
      case 11: {
        int size;
        Sfree(SfreadFile(f, &size));
        return;
      }
      case 12:
        if (char* found = ScheckMagic(f, "PHI\n")) Sfree(found);
        break;
      default: {
        short v[5];
        SfreadShortVec(f, item & 1, v, 5);
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int which = (data[0] & 0x7f) % 14;
  const bool pipeLike = data[0] & 0x80;
  fuzz::guarded([&] {
    if (pipeLike) {
      fuzz::MemStream in(data + 1, size - 1);
      readAll(in.stream(), which);
    } else {
      fuzz::MemFile in(data + 1, size - 1);
      readAll(in.stream(), which);
    }
  });
  return 0;
}
