/*
 * Compares whole tables character by character, spaces included, and checks how an answer is split
 * into rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/command-line/TextTable.h"

namespace {

TEST(TextTableTest, EachColumnIsAsWideAsItsWidestWordAndTwoSpacesFromTheNext) {
  // With its quotes 'Tsro' is 6 wide, so "tag" is followed by 6 + 2 - 3 = 5 spaces.
  const std::string table = tools::AlignedTable({"tag", "allocations", "bytes"},
                                                {{"'Tsro'", "3", "12288"}, {"'Ab  '", "120", "7"}}, "(none)");
  EXPECT_EQ(table,
            "tag     allocations  bytes\n"
            "'Tsro'  3            12288\n"
            "'Ab  '  120          7\n");
}

TEST(TextTableTest, NoRowsSaySoUnderTheHeading) {
  EXPECT_EQ(tools::AlignedTable({"slot", "name"}, {}, "(no endpoint is registered)"),
            "slot  name\n(no endpoint is registered)\n");
}

TEST(TextTableTest, ARowShorterOrLongerThanTheHeadingKeepsItsWords) {
  // "extra" has no heading above it; "In" is still padded to the 4 of "name" and two more.
  EXPECT_EQ(tools::AlignedTable({"slot", "name"}, {{"1"}, {"2", "In", "extra"}}, ""),
            "slot  name\n"
            "1\n"
            "2     In    extra\n");
}

TEST(TextTableTest, AnAnswerGivesItsTabSeparatedLinesUpToItsEnd) {
  // The tab after "Tessaro Wave" makes no third word, and "after" lies beyond the end line.
  EXPECT_EQ(tools::TabSeparatedRows("1\tTessaroMidiIn\n2\tTessaro Wave\t\nend\nafter\n"),
            (std::vector<tools::TableRow>{{"1", "TessaroMidiIn"}, {"2", "Tessaro Wave"}}));
  EXPECT_TRUE(tools::TabSeparatedRows("end\n").empty());
}

}  // namespace
