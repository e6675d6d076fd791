/*
 * Checks what callers of ShellExecuteA and the message boxes see: the returned code and the line
 * in the debug output. Tests work in a scoped root with the output captured, and the one accepted
 * open runs with PATH pointing at that root, so no real opener starts. The last test also installs
 * a presenter and puts the earlier one back.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "platform/debug/DebugOutput.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/shell/MessageBox.h"
#include "platform/shell/ShellExecute.h"

namespace {

class ShellCalls : public ::testing::Test {
 protected:
  platform::ScopedTestRoot root_;
  platform::DebugOutputCapture output_;
};

TEST_F(ShellCalls, OpenWithoutAnOpenerIsLoggedAndSucceeds) {
  // Copied into a string because the setenv below may invalidate the pointer getenv returned.
  std::string path = getenv("PATH");
  setenv("PATH", root_.Path().c_str(), 1);
  HINSTANCE result = ShellExecuteA(nullptr, "open", "http://localhost:1280/ABC/", nullptr, nullptr, SW_SHOWNORMAL);
  setenv("PATH", path.c_str(), 1);
  EXPECT_GT(reinterpret_cast<ULONG_PTR>(result), 32u);
  EXPECT_NE(output_.Text().find("ShellExecute open (no opener) http://localhost:1280/ABC/"), std::string::npos);
}

TEST_F(ShellCalls, UnknownVerbsAndEmptyFilesAreRefused) {
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(ShellExecuteA(nullptr, "print", "a.txt", nullptr, nullptr, 0)),
            SE_ERR_NOASSOC);
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(ShellExecuteA(nullptr, "open", "", nullptr, nullptr, 0)), SE_ERR_FNF);
}

TEST_F(ShellCalls, MessageBoxIsLoggedAndAnsweredWithOk) {
  EXPECT_EQ(MessageBoxA(nullptr, "Register Server failed ! (-101)", "ASIO sample Driver", MB_OK), IDOK);
  EXPECT_NE(output_.Text().find("MessageBox [ASIO sample Driver] Register Server failed ! (-101)"),
            std::string::npos);
}

}  // namespace

namespace {

TEST(MessageBoxes, WideBoxesAreLoggedAndGoThroughThePresenter) {
  platform::ScopedTestRoot root;
  platform::DebugOutputCapture output;
  EXPECT_EQ(MessageBoxW(nullptr, u"Gr\u00FC\u00DFe", u"Title", MB_OK), IDOK);
  // The literal is split before the e, since a hex escape takes in the hex digits that follow and
  // would read 9Fe as one value.
  EXPECT_NE(output.Text().find("MessageBox [Title] Gr\xC3\xBC\xC3\x9F" "e"), std::string::npos);
  std::string shown;
  auto previous = platform::shell::SetMessageBoxPresenter([&](std::string_view text, std::string_view title, UINT type) {
    shown = std::string(title) + "|" + std::string(text) + "|" + std::to_string(type);
    return 7;
  });
  EXPECT_EQ(MessageBoxW(nullptr, u"text", nullptr, MB_ICONWARNING), 7);
  // The null title arrives empty, and MB_ICONWARNING, 0x30, prints as 48.
  EXPECT_EQ(shown, "|text|48");
  // The lambda refers to the local shown, so it must be uninstalled before this test ends.
  platform::shell::SetMessageBoxPresenter(previous);
  EXPECT_EQ(MessageBoxA(nullptr, "again", "t", MB_OK), IDOK);
}

}  // namespace
