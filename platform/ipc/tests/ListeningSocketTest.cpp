/*
 * Checks who may take over or remove a listening socket's file: a live socket keeps its path, a
 * stale file gives way to a new listener, and a listener going away deletes only the file it made
 * itself.
 */
#include "platform/ipc/UnixSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/debug/tests/ScopedTestRoot.h"

namespace platform::ipc {
namespace {

class ListeningSocketTest : public testing::Test {
 protected:
  ScopedTestRoot root_;
  // Built from root_, which must therefore stay declared above it.
  std::filesystem::path path_ = root_.Path() / "control.sock";
};

TEST_F(ListeningSocketTest, ALiveSocketIsNeitherTakenOverNorRemoved) {
  ListeningSocket first = ListeningSocket::Listen(path_);
  ASSERT_TRUE(first.IsValid());
  ListeningSocket second = ListeningSocket::Listen(path_);
  EXPECT_FALSE(second.IsValid());
  EXPECT_EQ(errno, EADDRINUSE);
  // Discarding the failed attempt must not delete the file, which belongs to first.
  second = {};
  EXPECT_TRUE(ConnectUnixSocket(path_).IsValid()) << "the first still answers";
}

TEST_F(ListeningSocketTest, AStaleSocketIsReplaced) {
  {
    ListeningSocket dead = ListeningSocket::Listen(path_);
    ASSERT_TRUE(dead.IsValid());
    // A process that died leaves its socket file behind: keep the file, drop the listener.
    std::filesystem::rename(path_, root_.Path() / "kept.sock");
  }
  // With its file moved away, dead found nothing to remove at path_; moving it back leaves a
  // socket file nobody listens on.
  std::filesystem::rename(root_.Path() / "kept.sock", path_);
  ListeningSocket next = ListeningSocket::Listen(path_);
  EXPECT_TRUE(next.IsValid());
  EXPECT_TRUE(ConnectUnixSocket(path_).IsValid());
}

TEST_F(ListeningSocketTest, OnlyTheMakerRemovesItsSocketAndOnlyItsOwn) {
  {
    ListeningSocket mine = ListeningSocket::Listen(path_);
    ASSERT_TRUE(mine.IsValid());
  }
  EXPECT_FALSE(std::filesystem::exists(path_)) << "removed by its maker";

  ListeningSocket replaced = ListeningSocket::Listen(path_);
  ASSERT_TRUE(replaced.IsValid());
  // Another process has since put its own socket at the path.
  std::filesystem::remove(path_);
  ListeningSocket other = ListeningSocket::Listen(path_);
  ASSERT_TRUE(other.IsValid());
  // The path is the same but the file is now other's, so dropping replaced must leave it.
  replaced = {};
  EXPECT_TRUE(ConnectUnixSocket(path_).IsValid()) << "the other's socket stays";
}

}  // namespace
}  // namespace platform::ipc
