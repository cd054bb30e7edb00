// The stage records and their option tables (slib/core/options.h): every
// row points at its own field of the right type and holds the record's
// default within its range; featplp and featnorm show the tables' help texts
// beside the records' defaults; values set through a table are checked
// with the programs' messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "featnorm/norm_config.h"
#include "featplp/plp_config.h"
#include "netrun/options.h"
#include "testsupport.h"

using namespace tarno;

namespace {

struct Stage {
  const char* name;
  const Soption* table;
  int count;
  size_t recordBytes;
  void* (*fresh)();  // a default record (freed with operator delete)
};

const Stage kStages[] = {
    {"plp", kPlpOptions, kPlpOptionCount, sizeof(PlpConfig), [] { return (void*)new PlpConfig(); }},
    {"normalisation", kNormOptions, kNormOptionCount, sizeof(NormConfig),
     [] { return (void*)new NormConfig(); }},
    {"network", kRunOptionTable, kRunOptionCount, sizeof(RunOptions),
     [] { return (void*)new RunOptions(); }},
};

}  // namespace

// Setting a row to its least value changes exactly the four bytes of its
// field and reads back as that value: a wrong offset or type shows here.
TEST(StageOptions, EveryRowOwnsItsFieldAndHoldsItsDefault) {
  for (const Stage& s : kStages) {
    for (int i = 0; i < s.count; i++) {
      const Soption& o = s.table[i];
      SCOPED_TRACE(std::string(s.name) + " " + o.name);
      for (int j = 0; j < i; j++) EXPECT_STRNE(s.table[j].name, o.name);
      void* record = s.fresh();
      const double value = SoptionGet(&o, record);
      EXPECT_GE(value, o.min);
      EXPECT_LE(value, o.max);
      std::vector<unsigned char> before(s.recordBytes);
      std::memcpy(before.data(), record, s.recordBytes);
      const double least = o.type == SOPTION_INT ? o.min : static_cast<float>(o.min);
      SoptionSet(&o, record, least);
      EXPECT_EQ(SoptionGet(&o, record), least);
      const unsigned char* after = static_cast<const unsigned char*>(record);
      for (size_t b = 0; b < s.recordBytes; b++)
        if (b < o.offset || b >= o.offset + 4) {
          EXPECT_EQ(after[b], before[b]) << "byte " << b;
        }
      ::operator delete(record);
    }
  }
}

// The programs' command lines are fixed, their defaults from the records:
// each row's help text stands on the line of its option.
TEST(StageOptions, ProgramsShowTheTablesTexts) {
  struct Program {
    const char* name;
    const Soption* table;
    int count;
    std::vector<const char*> rows;  // the rows the program has (null: every one)
  };
  const Program programs[] = {
      {"featplp", kPlpOptions, kPlpOptionCount, {}},
      {"featnorm", kNormOptions, kNormOptionCount, {"ninp", "decay", "nobuffer"}},
  };
  for (const Program& p : programs) {
    RunResult r = run(bin(p.name) + " -help");
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < p.count; i++) {
      const std::string flag = std::string("    -") + p.table[i].name + " ";
      const size_t at = r.out.find(flag);
      ASSERT_NE(at, std::string::npos) << p.name << " " << flag;
      const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
      EXPECT_NE(line.find(p.table[i].help), std::string::npos) << line;
    }
  }
  EXPECT_NE(run(bin("featplp") + " -help").out.find("-frame      256 "), std::string::npos);
  EXPECT_NE(run(bin("featnorm") + " -help").out.find("-decay 0.001000 "), std::string::npos);
}

TEST(StageOptionsDeathTest, ValuesOutOfRangeOrUnknownEndTheProcess) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"nplp=0", "^-nplp must be between 1 and 65: 0\n$"},
      {"nplp=2.5", "^-nplp must be a whole number: 2.5\n$"},
      {"frame=512,window=x", "^plp option window: not a number: \"x\"\n$"},
      {"order=12",
       "^unknown plp option order; the options are: frame, window, samFreq, "
       "hiPassFreq, maxFreq, freqWarp, nplp\n$"},
      {"nplp", "^plp options: expected name=value, got \"nplp\"\n$"},
      {"samFreq=nan", "^-samFreq must be between 300 and 6.4e\\+11: nan\n$"},
  };
  for (const Case& c : cases) {
    PlpConfig cfg;
    EXPECT_EXIT(SoptionsParse(kPlpOptions, kPlpOptionCount, &cfg, c.text, "plp"),
                testing::ExitedWithCode(1), c.message)
        << c.text;
  }
  PlpConfig cfg;
  SoptionsParse(kPlpOptions, kPlpOptionCount, &cfg, "nplp=20,samFreq=8000,maxFreq=4000", "plp");
  EXPECT_EQ(cfg.nplp, 20);
  EXPECT_EQ(cfg.samFreq, 8000.0f);
  EXPECT_EQ(cfg.maxFreq, 4000.0f);
  EXPECT_EQ(cfg.frame, PlpConfig().frame);
}
