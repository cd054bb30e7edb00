// The corpus maker's phone map, read from memory, then used to map a few
// segments of the synthesiser named on its first line.
#include <string>
#include <vector>

#include "corpus.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::guarded([&] {
    fuzz::MemStream in(data, size);
    corpus::PhoneMap map(in.stream(), "map");
    for (const char* synth : {"flite", "espeak", "x"})
      for (const char* name : {"pau", "aI@", ";", "#a", "t"})
        if (map.has(synth, name)) {
          const std::vector<corpus::Segment> segs =
              map.map(synth, {{name, 0.0, 0.1}, {name, 0.1, 0.3}}, "fuzz");
          for (const corpus::Segment& s : segs)
            if (corpus::phoneIndex(s.name) < 0 || !(s.start <= s.end)) abort();
        }
  });
  return 0;
}
