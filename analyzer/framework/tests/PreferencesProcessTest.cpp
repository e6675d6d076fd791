// The preferences across real processes: runs of a program one after the
// other in one system root, as the analysis program runs day after day.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>

#include "analyzer/framework/tests/HostileDocuments.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "testing/ChildProcess.h"

namespace {

const std::string kGolden =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "\n"
    "\n"
    "<resource_list>\n"
    "\t<XSET name=\"Quvo Sonoptic\">\n"
    "\t\t<XSET name=\"P\">\n"
    "\t\t\t<SINT name=\"a\" value=\"5\"/>\n"
    "\t\t\t<TEXT name=\"t\">XML_SPACE_ENCODE</TEXT>\n"
    "\t\t</XSET>\n"
    "\t\t<XSET name=\"Q\">\n"
    "\t\t\t<DBLE name=\"f\" value=\"0.100000\"/>\n"
    "\t\t</XSET>\n"
    "\t</XSET>\n"
    "</resource_list>";

// What the probe's read prints after its write; the brackets make the single space of P.t visible.
const std::string kReadBack = "P.a=5\nP.t=[ ]\nQ.f=0.100000\n";
const std::string kDefaults = "P.a=(absent)\nP.t=(absent)\nQ.f=(absent)\n";

struct RunResult {
  int exitCode;
  std::string output;
};

// GoogleTest builds a new fixture, and so a new root_, for each test. Within one test the runs
// hand their state on through the files below that root.
class PreferencesAcrossRuns : public ::testing::Test {
 protected:
  std::filesystem::path Folder() const { return root_.Path() / "Users/User/AppData/Local/Quvo/Quvo Sonoptic"; }
  std::filesystem::path File() const { return Folder() / "Preferences.xml"; }

  // A file that is missing or cannot be opened reads as an empty string, so a comparison with
  // expected text fails instead of throwing.
  static std::string Contents(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
  }
  // The folder is created first because a stream does not make directories and no run of the probe
  // may have made them yet. The temporary stream closes at the end of its statement, so the bytes
  // are in the file before a program starts.
  void Put(const std::string& text) {
    std::filesystem::create_directories(Folder());
    std::ofstream(File(), std::ios::binary) << text;
  }
  RunResult Start(const char* program, std::vector<std::string> arguments) {
    const std::filesystem::path output = root_.Path() / "output.txt";
    tessaro_testing::ChildProcess child(program, std::move(arguments), output);
    EXPECT_TRUE(child.Started());
    // The output is read after the child has ended; read earlier, it could be cut short.
    const int exitCode = child.Wait();
    return {exitCode, Contents(output)};
  }
  RunResult Probe(const char* command) { return Start(PREFERENCES_PROBE, {command}); }
  RunResult ItemTree(const char* command) { return Start(ITEMTREE_TOOL, {command, File().string()}); }

  platform::ScopedTestRoot root_;
};

TEST_F(PreferencesAcrossRuns, TheNextRunReadsWhatTheFirstWrote) {
  EXPECT_EQ(Probe("write").exitCode, 0);
  EXPECT_EQ(Contents(File()), kGolden);
  const RunResult read = Probe("read");
  EXPECT_EQ(read.exitCode, 0);
  EXPECT_EQ(read.output, kReadBack);
  EXPECT_EQ(Contents(File()), kGolden);  // nothing changed, nothing written

  const RunResult printed = ItemTree("print");
  EXPECT_EQ(printed.exitCode, 0);
  EXPECT_EQ(printed.output,
            "XSET \"Quvo Sonoptic\"\n"
            "  XSET \"P\"\n"
            "    SINT \"a\" 5\n"
            "    TEXT \"t\" \" \"\n"
            "  XSET \"Q\"\n"
            "    DBLE \"f\" 0.100000\n");
  EXPECT_EQ(ItemTree("check").exitCode, 0);
}

TEST_F(PreferencesAcrossRuns, ARunKilledWhileWritingLeavesTheOldFile) {
  ASSERT_EQ(Probe("write").exitCode, 0);
  tessaro_testing::ChildProcess child(PREFERENCES_PROBE, {"stall"});
  int status = 0;
  // WUNTRACED makes waitpid return for a stopped child too; without it the call would wait for an
  // exit that a stopped process does not reach. The stopped state shows that the probe got as far
  // as its hook, just before the new file takes the old one's place.
  ASSERT_EQ(waitpid(child.Pid(), &status, WUNTRACED), child.Pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  // SIGKILL ends even a stopped process and gives it no chance to finish or tidy up. The Wait
  // after it lets the child be gone before the file is looked at, which must still hold P.a = 5,
  // not the 6 of the stalled change.
  kill(child.Pid(), SIGKILL);
  child.Wait();
  EXPECT_EQ(Contents(File()), kGolden);
  EXPECT_EQ(Probe("read").output, kReadBack);
}

TEST_F(PreferencesAcrossRuns, DamagedFilesGiveDefaultsAndAreKeptAside) {
  const std::filesystem::path secret = root_.Path() / "secret.txt";
  std::ofstream(secret) << "SECRET-CONTENT";
  const std::string bomb = Grandel::testing::ExpansionBombProlog() +
                           "<resource_list><XSET name=\"Quvo Sonoptic\"><XSET name=\"P\"><TEXT name=\"t\">&a11;"
                           "</TEXT></XSET></XSET></resource_list>";
  struct Case {
    const char* name;
    std::string content;
    const char* errorLine;
  };
  const Case cases[] = {
      {"truncated", kGolden.substr(0, kGolden.size() / 2), ":8: error:"},
      {"external entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secret.string() +
           "\">]>\n<resource_list><XSET name=\"Quvo Sonoptic\"><XSET name=\"P\"><TEXT name=\"t\">&s;</TEXT>"
           "</XSET></XSET></resource_list>",
       ":3: error:"},
      {"expansion bomb", bomb, ":16: error:"},
  };
  for (const Case& c : cases) {
    // The file kept aside by the case before is removed, so the one compared at the end of the
    // round comes from this case.
    std::filesystem::remove(Folder() / "Preferences.xml.bad");
    Put(c.content);
    // The check has to run before the probe, since the probe's run moves the damaged file aside
    // and puts a fresh one in its place.
    const RunResult check = ItemTree("check");
    EXPECT_EQ(check.exitCode, 1) << c.name;
    EXPECT_NE(check.output.find(File().string() + c.errorLine), std::string::npos) << c.name << ": " << check.output;
    // The text of secret.txt would turn up here if the external entity were loaded.
    EXPECT_EQ(check.output.find("SECRET"), std::string::npos) << c.name;

    const RunResult read = Probe("read");
    EXPECT_EQ(read.exitCode, 3) << c.name;  // reported
    const std::string report = "Preferences: " + File().string() + " cannot be read; it was kept as ";
    EXPECT_EQ(read.output.substr(0, report.size()), report) << c.name << ": " << read.output;
    // The report takes one line; after it the probe prints its values, all absent because nothing
    // of the damaged file is used.
    EXPECT_EQ(read.output.substr(read.output.find('\n') + 1), kDefaults) << c.name;
    EXPECT_EQ(read.output.find("SECRET"), std::string::npos) << c.name;
    EXPECT_EQ(Contents(Folder() / "Preferences.xml.bad"), c.content) << c.name;
    // The fresh tree took the file's place at once: the groups, nothing of the damaged file.
    EXPECT_EQ(Contents(File()).find("SECRET"), std::string::npos) << c.name;
    EXPECT_NE(Contents(File()).find("<XSET name=\"Q\"/>"), std::string::npos) << c.name;
  }
  // The next change writes a fresh file.
  EXPECT_EQ(Probe("write").exitCode, 0);
  EXPECT_EQ(Contents(File()), kGolden);
}

}  // namespace
