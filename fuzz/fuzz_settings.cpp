// Settings files of a model folder (settingsfile.h): the input read as the
// phone decoder's decode.txt and as a model's network.txt. What is accepted
// is written back by the same table and must read back as the same record.
#include <cstring>
#include <string>

#include "fuzz/fuzz.h"
#include "lnadecode/settings.h"
#include "slib/lna/modelfolder.h"
#include "slib/lna/settingsfile.h"

namespace {

// Reads the input into `record` (starting from `fresh`), then checks that
// the writer's text reads back as the same record.
template <typename Record>
void roundTrip(const SsettingTable* table, const uint8_t* data, size_t size, const Record& fresh) {
  Record record = fresh;
  {
    fuzz::MemFile in(data, size);
    SsettingsRead(table, in.name(), &record);
  }
  char* text = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&text, &length);
  if (!out) abort();
  SsettingsWrite(table, &record, out, "written back");
  fclose(out);
  const std::string written(text, length);
  free(text);
  Record back{};
  fuzz::MemFile again(reinterpret_cast<const uint8_t*>(written.data()), written.size());
  SsettingsRead(table, again.name(), &back);
  if (memcmp(&back, &record, sizeof record) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::guarded([&] { roundTrip(&kDecodeSettings, data, size, DecodeSettings()); });
  fuzz::guarded([&] { roundTrip(&SnetRunTable, data, size, SnetRun{}); });
  return 0;
}
