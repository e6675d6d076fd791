/*
 * Sends messages with file descriptors attached over a local socket pair and checks what arrives.
 * One test receives with a bare recvmsg, so that it sees how the bytes and descriptors reach the
 * socket; the other uses the matching receive function. Pipes serve as the descriptors passed,
 * because a byte sent through one shows that the received end works.
 */
#include "platform/ipc/DescriptorPassing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <numeric>

namespace platform::ipc {
namespace {

struct SocketPair {
  // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
  SocketPair() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    sender = FileDescriptor(ends[0]);
    receiver = FileDescriptor(ends[1]);
  }
  FileDescriptor sender, receiver;
};

struct Pipe {
  Pipe() {
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    readEnd = FileDescriptor(ends[0]);
    writeEnd = FileDescriptor(ends[1]);
  }
  FileDescriptor readEnd, writeEnd;
};

std::array<std::byte, 24> Message() {
  std::array<std::byte, 24> bytes;
  // The bytes run from 1 to 24, so none equals the zeroes of a fresh receive buffer and a shifted
  // or missing piece shows.
  std::iota(reinterpret_cast<unsigned char*>(bytes.data()), reinterpret_cast<unsigned char*>(bytes.data()) + 24, 1);
  return bytes;
}

// A reader woken by a message must find all of it: a message that arrived in
// pieces would cost it a wake-up per piece.
TEST(DescriptorPassingTest, AMessageAndItsDescriptorsArriveWholeForOneReceive) {
  SocketPair pair;
  Pipe pipe;
  const auto message = Message();
  const int passed[] = {pipe.writeEnd.Get()};
  ASSERT_TRUE(SendWithDescriptors(pair.sender.Get(), message, passed));

  // The buffer holds more than the 24 bytes sent and the receive does not wait, so a result of
  // exactly 24 means that one call found the whole message.
  std::array<std::byte, 64> received{};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors)] = {};
  iovec part{received.data(), received.size()};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  const ssize_t got = recvmsg(pair.receiver.Get(), &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  ASSERT_EQ(got, static_cast<ssize_t>(message.size()));
  EXPECT_EQ(std::memcmp(received.data(), message.data(), message.size()), 0);
  cmsghdr* rights = CMSG_FIRSTHDR(&header);
  ASSERT_NE(rights, nullptr);
  ASSERT_EQ(rights->cmsg_type, SCM_RIGHTS);
  int descriptor;
  std::memcpy(&descriptor, CMSG_DATA(rights), sizeof descriptor);
  // The kernel hands over a new descriptor for the same pipe end; wrapping it closes it when the
  // test ends.
  FileDescriptor passedWriteEnd(descriptor);
  ASSERT_EQ(write(passedWriteEnd.Get(), "x", 1), 1);
  char seen = 0;
  EXPECT_EQ(read(pipe.readEnd.Get(), &seen, 1), 1) << "the descriptor came through";
}

TEST(DescriptorPassingTest, TheReceiverTakesTheMessageAndItsDescriptorsWithOrWithoutAny) {
  SocketPair pair;
  Pipe pipe;
  const auto message = Message();
  const int passed[] = {pipe.writeEnd.Get(), pipe.readEnd.Get()};
  ASSERT_TRUE(SendWithDescriptors(pair.sender.Get(), message, passed));
  // Both messages are queued before either is read. The second carries no descriptors, so each
  // 24-byte receive must stop at its own message and give 2, then 0.
  ASSERT_TRUE(SendWithDescriptors(pair.sender.Get(), message, {}));

  for (std::size_t expected : {2u, 0u}) {
    std::array<std::byte, 24> received{};
    std::vector<FileDescriptor> descriptors;
    ASSERT_TRUE(ReceiveWithDescriptors(pair.receiver.Get(), received, descriptors));
    EXPECT_EQ(received, message);
    EXPECT_EQ(descriptors.size(), expected);
  }
}

}  // namespace
}  // namespace platform::ipc
