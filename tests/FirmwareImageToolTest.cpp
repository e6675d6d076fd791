// The firmware-image tool as the rig uses it: a key pair, signed images, their
// checks as the web server makes them, the server's key setting, and the
// interface's own reading of what the tool made.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hardware/update/FirmwareImageFormat.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "testing/ChildProcess.h"
#include "testing/KernelHostProcess.h"

namespace {

namespace fs = std::filesystem;
using tessaro_testing::ChildProcess;

// TESSARO_BUILD_DIR must be set, as a path cannot be made from a null pointer.
fs::path Tool() { return fs::path(std::getenv("TESSARO_BUILD_DIR")) / "tools/firmware-image/firmware-image"; }

std::string ReadFile(const fs::path& path) {
  // Binary mode keeps an image's bytes as they are. A file that cannot be opened reads as an empty
  // string.
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

// Runs the real tool as a child process and judges it by its exit code, its printed words and the
// files it leaves. The suite's key pair lives in a root of its own; each test works in a fresh
// root on copies of it.
class FirmwareImageToolTest : public ::testing::Test {
 protected:
  // One key pair for the suite: making one is the slow part.
  static void SetUpTestSuite() {
    keys = new platform::ScopedTestRoot;
    ChildProcess keygen(Tool(),
                        {"keygen", (keys->Path() / "private.pem").string(), (keys->Path() / "public.pem").string()});
    ASSERT_EQ(keygen.Wait(), 0);
  }
  static void TearDownTestSuite() { delete keys; }

  void SetUp() override {
    // Copies, so that a test which writes over a key file leaves the suite's pair whole for the
    // next one.
    fs::copy_file(keys->Path() / "private.pem", Path("private.pem"));
    fs::copy_file(keys->Path() / "public.pem", Path("public.pem"));
  }

  // The tool's exit code; what it printed is in Output().
  int Run(std::vector<std::string> arguments) {
    // Each run writes to the same output.txt, so Output() tells of the latest run and must be read
    // before the next.
    ChildProcess tool(Tool(), std::move(arguments), Path("output.txt"));
    EXPECT_TRUE(tool.Started());
    return tool.Wait();
  }
  std::string Output() { return ReadFile(Path("output.txt")); }
  std::string Path(const std::string& name) { return (root.Path() / name).string(); }

  static platform::ScopedTestRoot* keys;
  platform::ScopedTestRoot root;  // the rig's registry too
};

// Null until SetUpTestSuite makes the root, which must outlive every test's SetUp.
platform::ScopedTestRoot* FirmwareImageToolTest::keys = nullptr;

TEST_F(FirmwareImageToolTest, AMadeImageVerifiesForItsKeyAndModel) {
  ASSERT_EQ(Run({"make", Path("private.pem"), "Tessaro 8", "2.5.0", Path("image.bin"), "--size", "10000"}), 0)
      << Output();
  // The body follows 256 + 384 = 640 bytes, so the whole file is 10640 bytes long.
  EXPECT_EQ(fs::file_size(Path("image.bin")), 256u + 384u + 10000u);
  EXPECT_EQ(Run({"verify", Path("image.bin"), "--key", Path("public.pem"), "--model", "Tessaro 8"}), 0) << Output();
  EXPECT_EQ(Output(), "signature: good\nmodel Tessaro 8: named\n");
  // A good signature alone is not enough: the exit code is 1 as soon as the model asked for is not
  // named.
  EXPECT_EQ(Run({"verify", Path("image.bin"), "--key", Path("public.pem"), "--model", "Tessaro 16"}), 1);
  EXPECT_EQ(Output(), "signature: good\nmodel Tessaro 16: not named\n");
}

TEST_F(FirmwareImageToolTest, AnotherKeyOrAChangedImageFailsTheCheck) {
  ASSERT_EQ(Run({"keygen", Path("other.pem"), Path("other-public.pem")}), 0);
  ASSERT_EQ(Run({"make", Path("other.pem"), "Tessaro 8", "2.5.0", Path("image.bin")}), 0);
  EXPECT_EQ(Run({"verify", Path("image.bin"), "--key", Path("public.pem")}), 1);
  EXPECT_EQ(Output(), "signature: bad\n");
  std::string changed = ReadFile(Path("image.bin"));
  // Flipping the lowest bit of the last byte changes the content but not the length.
  changed.back() = static_cast<char>(changed.back() ^ 1);
  // The unnamed stream closes at the end of this statement, so the bytes are in the file before
  // the tool reads it.
  std::ofstream(Path("changed.bin"), std::ios::binary) << changed;
  // Checked with the key that did sign the image, so the failure comes from the changed byte and
  // not from a wrong key.
  EXPECT_EQ(Run({"verify", Path("changed.bin"), "--key", Path("other-public.pem")}), 1);
}

TEST_F(FirmwareImageToolTest, KeygenWritesThePrivateKeyForItsOwnerOnly) {
  // The private key goes to a file that already exists and is open to all: setting the mode only
  // when a file is created would leave it so.
  std::ofstream(Path("old.pem")) << "readable by all";
  fs::permissions(Path("old.pem"), fs::perms::all);
  ASSERT_EQ(Run({"keygen", Path("old.pem"), Path("new-public.pem")}), 0) << Output();
  // The mask drops the bits beyond the nine permissions and the set-id and sticky ones. The
  // private key must end as 0600, the public one as 0644.
  EXPECT_EQ(fs::status(Path("old.pem")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(Path("new-public.pem")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_NE(ReadFile(Path("old.pem")).find("PRIVATE KEY"), std::string::npos);
}

TEST_F(FirmwareImageToolTest, TrustOnARootWithNoRigSaysSoAndWritesNothing) {
  // No kernel host is started in this test. The command line names no root, yet the message must
  // name the test's own.
  EXPECT_EQ(Run({"trust", Path("public.pem")}), 1);
  EXPECT_NE(Output().find("no rig runs in the root " + root.Path().string()), std::string::npos) << Output();
}

TEST_F(FirmwareImageToolTest, TrustingAKeyMakesTheServersSettingAcceptItsImages) {
  // The host has to be up before `trust` and stays up until the test ends, as `trust` refuses a
  // root with no rig.
  tessaro_testing::KernelHostProcess kernel(tessaro_testing::BuiltKernelHost(), root.Path(), {});
  ASSERT_TRUE(kernel.IsReady());
  ASSERT_EQ(Run({"make", Path("private.pem"), "Tessaro 8", "2.5.0", Path("image.bin")}), 0);
  EXPECT_EQ(Run({"verify", Path("image.bin")}), 1);  // the built-in key signs none of ours
  ASSERT_EQ(Run({"trust", Path("public.pem")}), 0) << Output();
  // The same image file as before, again without --key: only the setting has changed between the
  // two answers.
  EXPECT_EQ(Run({"verify", Path("image.bin")}), 0) << Output();
  EXPECT_EQ(Run({"trust", Path("private.pem")}), 1);  // only public keys are trust anchors
  // The refused private key has not displaced the public key trusted before it.
  EXPECT_EQ(Run({"verify", Path("image.bin")}), 0);
}

TEST_F(FirmwareImageToolTest, TheInterfaceReadsTheModelAndVersionOfAMadeImage) {
  std::ofstream(Path("body.bin"), std::ios::binary) << std::string(5000, 'b');
  ASSERT_EQ(Run({"make", Path("private.pem"), "Tessaro 16", "3.0.1", Path("image.bin"), "--body", Path("body.bin")}),
            0);
  const std::string image = ReadFile(Path("image.bin"));
  const auto header = hardware::update::ReadFirmwareImageHeader(image);
  // Fatal, because the lines below read through the header.
  ASSERT_TRUE(header);
  EXPECT_EQ(header->model, "Tessaro 16");
  EXPECT_EQ(header->version, "3.0.1");
  EXPECT_EQ(header->bodyBytes, 5000u);
  EXPECT_EQ(image.substr(256 + 384), std::string(5000, 'b'));
  EXPECT_TRUE(hardware::update::FirmwareImageSignedBy(image, ReadFile(Path("public.pem"))));
  // One byte cut off the end is enough to break the signature.
  EXPECT_FALSE(
      hardware::update::FirmwareImageSignedBy(image.substr(0, image.size() - 1), ReadFile(Path("public.pem"))));
  // The length must fit the header exactly: of this image's 5640 bytes, neither 5639 nor 5641 are
  // accepted.
  EXPECT_FALSE(hardware::update::ReadFirmwareImageHeader(image.substr(0, image.size() - 1)));
  EXPECT_FALSE(hardware::update::ReadFirmwareImageHeader(image + "x"));
}

TEST_F(FirmwareImageToolTest, NamesTooLongForTheirFieldsAndUsageErrorsAreRefused) {
  // 64 characters are already too many for a model, and 32 for a version.
  EXPECT_EQ(Run({"make", Path("private.pem"), std::string(64, 'm'), "1", Path("image.bin")}), 1);
  EXPECT_EQ(Run({"make", Path("private.pem"), "m", std::string(32, '1'), Path("image.bin")}), 1);
  EXPECT_FALSE(fs::exists(Path("image.bin")));
  EXPECT_EQ(Run({"make", Path("public.pem"), "m", "1", Path("image.bin")}), 1);
  // A command line the tool cannot take exits with 2; the long names and the wrong kind of key
  // above exit with 1.
  EXPECT_EQ(Run({"make", Path("private.pem"), "m", "1", Path("image.bin"), "--size", "-1"}), 2);
  EXPECT_EQ(Run({"sign"}), 2);
}

TEST_F(FirmwareImageToolTest, AnEmptyModelOrAVersionOfNoNumbersIsRefusedBeforeSigning) {
  struct Case {
    std::string model, version, words;
  };
  // The words are searched for within the output, so the last two cases give just the end of the
  // message, with the version it must quote.
  const Case cases[] = {{"", "2.5.0", "the model is empty"},
                        {"Tessaro 8 USB", "abc", "a version is numbers separated by dots, such as 2.5.0, not 'abc'"},
                        {"Tessaro 8 USB", "2..5", "not '2..5'"},
                        {"Tessaro 8 USB", "2.5.", "not '2.5.'"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Run({"make", Path("private.pem"), c.model, c.version, Path("image.bin")}), 2) << c.version;
    EXPECT_NE(Output().find(c.words), std::string::npos) << Output();
  }
  // All four runs name the same image path, so one look at the end shows that none left a file
  // there.
  EXPECT_FALSE(fs::exists(Path("image.bin")));
}

}  // namespace
