/*
 * Checks how the options common to the tools are taken out of argv in place, and how numbers are
 * read from text. The option tests hand the count and pointers of an Arguments to TakeCommon,
 * which changes both. A value in its result is the exit code to end with; nullopt means the tool
 * goes on with what is left.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tools/command-line/CommandLine.h"
#include "tools/command-line/RigCheck.h"

namespace tools {
namespace {

// argv as a program gets it, with room for the list to shrink.
class Arguments {
 public:
  // The pointers lead into the strings of words_, so that vector is filled first and must not
  // change afterwards.
  explicit Arguments(std::vector<std::string> words) : words_(std::move(words)) {
    for (auto& word : words_) pointers_.push_back(word.data());
    // argv ends with a null pointer that the count leaves out.
    pointers_.push_back(nullptr);
  }
  int* Count() { return &count_; }
  char** Values() { return pointers_.data(); }
  // Skips the program's name and stops at the current count, so pointers left beyond a shortened
  // list are not compared.
  std::vector<std::string> Left() const { return {pointers_.begin() + 1, pointers_.begin() + count_}; }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
  // Declared after words_ and so initialised after it, when the words have already been moved in.
  int count_ = static_cast<int>(words_.size());
};

const CommandLine kTool("tool", "usage: tool list\n");

TEST(CommandLineTest, HelpAnywherePrintsTheUsageOnStandardOutputAndEndsWithZero) {
  for (const char* help : {"--help", "-h"}) {
    // The unknown option after the help word must not turn the outcome into a refusal.
    Arguments arguments({"tool", "list", help, "--bogus"});
    testing::internal::CaptureStdout();
    const auto ending = kTool.TakeCommon(arguments.Count(), arguments.Values());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "usage: tool list\n") << help;
    EXPECT_EQ(ending, 0) << help;
  }
}

TEST(CommandLineTest, RootAndVerbosityAreTakenOutAndTheRestKeepTheirOrder) {
  // Of eight words, --root, its folder and -v go; five stay, the program's name among them.
  Arguments arguments({"tool", "play", "--root", "/somewhere", "x.wav", "-v", "--seconds", "3"});
  EXPECT_EQ(kTool.TakeCommon(arguments.Count(), arguments.Values()), std::nullopt);
  EXPECT_EQ(arguments.Left(), (std::vector<std::string>{"play", "x.wav", "--seconds", "3"}));
  EXPECT_STREQ(std::getenv("TESSARO_ROOT"), "/somewhere");
  EXPECT_EQ(DescribeRoot(), "the root /somewhere (from --root)") << "not from TESSARO_ROOT, though it is set";
  // The null pointer has to follow the shortened list, here at index 5.
  EXPECT_EQ(arguments.Values()[*arguments.Count()], nullptr);
}

TEST(CommandLineTest, RootWithoutAFolderIsRefusedWithExitTwo) {
  Arguments arguments({"tool", "list", "--root"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(kTool.TakeCommon(arguments.Count(), arguments.Values()), kExitUsage);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tool: --root needs a folder (tool --help shows the usage)\n");
}

TEST(CommandLineTest, NumbersAreWholeArgumentsOrNothing) {
  struct Case {
    const char* text;
    std::optional<double> number;
    std::optional<long long> whole;
  };
  // "2.5" is a number but not a whole one, so the two parsers differ there alone. Text after the
  // digits refuses the argument rather than being dropped.
  const Case cases[] = {{"48000", 48000, 48000},
                        {"-3", -3, -3},
                        {"2.5", 2.5, std::nullopt},
                        {"", std::nullopt, std::nullopt},
                        {"12x", std::nullopt, std::nullopt},
                        {"abc", std::nullopt, std::nullopt},
                        {"0x10", std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParseNumber(c.text), c.number) << c.text;
    EXPECT_EQ(ParseWholeNumber(c.text), c.whole) << c.text;
  }
}

TEST(CommandLineTest, UnsignedNumbersAreDecimalOrHexAfter0x) {
  EXPECT_EQ(ParseUnsigned("3"), 3u);
  EXPECT_EQ(ParseUnsigned("0x3F"), 0x3Fu);
  EXPECT_EQ(ParseUnsigned("0X10"), 16u);
  // "0x" has no digit after its prefix, and "3a" has a hex digit without one.
  for (const char* refused : {"zz", "-1", "", "0x", "3a", "0xG"})
    EXPECT_EQ(ParseUnsigned(refused), std::nullopt) << refused;
}

}  // namespace
}  // namespace tools
