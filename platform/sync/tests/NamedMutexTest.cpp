/*
 * Checks that a mutex name lives as long as some handle to it is open, within one process and
 * across processes. ExistsForAnotherProcess forks a child that tries to create the name and
 * reports through its exit code; the child's own handle ends with it, so the probe leaves no name
 * behind. Every test uses a scoped root.
 */
#include "platform/sync/NamedMutex.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/win32/Errors.h"
#include "platform/win32/HandleTable.h"

namespace {

// Whether a fresh process sees the name as existing.
bool ExistsForAnotherProcess(const char16_t* name) {
  const pid_t child = fork();
  if (child == 0) {
    HANDLE handle = CreateMutexW(nullptr, FALSE, name);
    // _exit skips the exit handlers and buffered output the child inherited from the test runner.
    // A creation that fails also gives 0 and so counts as not existing.
    _exit(handle != nullptr && GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(NamedMutexTest, SecondHandleSeesTheNameAndItGoesWithTheLastHandle) {
  platform::ScopedTestRoot root;
  HANDLE first = CreateMutexW(nullptr, FALSE, u"TessaroAudioService");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE second = CreateMutexW(nullptr, FALSE, u"TessaroAudioService");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The second handle holds a lock of its own, so the name outlives the handle that made it.
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(ExistsForAnotherProcess(u"TessaroAudioService"));
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_FALSE(ExistsForAnotherProcess(u"TessaroAudioService"));
}

TEST(NamedMutexTest, OtherProcessSeesTheName) {
  platform::ScopedTestRoot root;
  HANDLE handle = CreateMutexW(nullptr, FALSE, u"Local\\Sonoptic");
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(ExistsForAnotherProcess(u"Sonoptic"));
  EXPECT_FALSE(ExistsForAnotherProcess(u"Other"));
  CloseHandle(handle);
}

// Whether a program runs, asked without making its name: the program may start later and find it free.
TEST(NamedMutexTest, OpeningFindsANameOnlyWhileItIsHeldAndNeverMakesIt) {
  platform::ScopedTestRoot root;
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"TessaroAudioService"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The probe would see ERROR_ALREADY_EXISTS had the refused open left the name held.
  EXPECT_FALSE(ExistsForAnotherProcess(u"TessaroAudioService"));

  HANDLE held = CreateMutexW(nullptr, FALSE, u"TessaroAudioService");
  ASSERT_NE(held, nullptr);
  HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, u"Local\\TessaroAudioService");
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_TRUE(CloseHandle(held));
  EXPECT_TRUE(ExistsForAnotherProcess(u"TessaroAudioService")) << "the opened handle holds the name too";
  EXPECT_TRUE(CloseHandle(opened));
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"TessaroAudioService"), nullptr);
}

TEST(NamedMutexTest, BadNamesAndOwnershipAreRefused) {
  platform::ScopedTestRoot root;
  const char16_t* names[] = {u"", u"..", u"a/b", u"Global\\x", nullptr};
  for (const char16_t* name : names) {
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  }
  EXPECT_EQ(CreateMutexW(nullptr, TRUE, u"Owned"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
