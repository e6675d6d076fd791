/*
 * Runs AsLogRecord over a table of texts and compares each result with the exact line expected.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/debug/LogRecord.h"

namespace platform {
namespace {

TEST(LogRecord, EveryTextBecomesOneLineWithColoursOnlyWhenKept) {
  struct Case {
    const char* text;
    bool keepColours;
    const char* record;
  };
  // In "two\r\nbreaks\n\n" the \r becomes a space and the \n adds none, as the record already ends
  // in one; the space left by the last breaks is trimmed before the closing break is added.
  const Case cases[] = {
      {"plain line\n", false, "plain line\n"},
      {"no break at the end", false, "no break at the end\n"},
      {"INFO: \033[0m \033[1mAVBASIO::init\n\033[0m (AVBASIO.cpp:47 )\n", false,
       "INFO:  AVBASIO::init (AVBASIO.cpp:47 )\n"},
      {"\33[22;33mWARN: \033[0m \033[1minit failed\n\033[0m (AVBASIO.cpp:103 )\n", true,
       "\33[22;33mWARN: \033[0m \033[1minit failed \033[0m (AVBASIO.cpp:103 )\n"},
      {"two\r\nbreaks\n\n", false, "two breaks\n"},
      {"an escape \033[ that is no colour code\n", false, "an escape \033[ that is no colour code\n"},
      {"100% done\n", false, "100% done\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(AsLogRecord(c.text, c.keepColours), c.record) << c.text;
}

}  // namespace
}  // namespace platform
