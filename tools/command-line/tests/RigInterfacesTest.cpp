// The rig's interfaces as every tool lists and names them, from a stand-in
// kernel host on the control socket of a root of the test's own.

#include "tools/command-line/RigInterfaces.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <thread>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/root/KernelHostSocket.h"

namespace {

// Gives each of `rounds` connections `answer` and closes it without reading,
// as a kernel host with no place left does.
class AnsweringHost {
 public:
  AnsweringHost(std::string answer, int rounds)
      : listener_(platform::ipc::ListeningSocket::Listen(platform::KernelHostSocketPath())) {
    thread_ = std::thread([this, answer = std::move(answer), rounds] {
      for (int round = 0; round < rounds; ++round) {
        platform::FileDescriptor client(accept(listener_.Get(), nullptr, nullptr));
        if (!client.IsValid()) return;
        platform::ipc::SendAll(client.Get(), std::as_bytes(std::span(answer.data(), answer.size())));
      }
    });
  }
  // A test that failed early leaves rounds unasked: the listener stops waiting for them.
  ~AnsweringHost() {
    shutdown(listener_.Get(), SHUT_RDWR);
    thread_.join();
  }

 private:
  platform::ipc::ListeningSocket listener_;
  std::thread thread_;
};

constexpr char kListing[] =
    "1\t0001f2fffd000001\tTessaro 8 USB\tUSB\tUSB\\VID_2B2B&PID_0101\n"
    "12\t0001f2fffe000002\tTessaro 16 Thunderbolt\tUSB (update mode)\tPCI\\VEN_2B2B&DEV_0009\n"
    "end\n";

constexpr char kTable[] =
    "slot  identifier        model                   bus\n"
    "1     0001f2fffd000001  Tessaro 8 USB           USB\n"
    "12    0001f2fffe000002  Tessaro 16 Thunderbolt  USB (update mode)\n";

TEST(RigInterfacesTest, TheListingShowsSlotIdentifierModelAndBusInColumns) {
  platform::ScopedTestRoot root;
  AnsweringHost host(kListing, 1);
  const tools::RigInterfaces rig = tools::ListRigInterfaces();
  ASSERT_EQ(rig.problem, "");
  EXPECT_EQ(tools::InterfaceTable(rig.interfaces), kTable);
  EXPECT_EQ(rig.interfaces.at(1).Describe(), "slot 12 (0001f2fffe000002, Tessaro 16 Thunderbolt on USB (update mode))");
  EXPECT_EQ(tools::InterfaceTable({}), "slot  identifier  model  bus\n(no interface is plugged in)\n");
}

TEST(RigInterfacesTest, AnInterfaceIsNamedByItsSlotOrItsIdentifierAndAMissingOneIsSaidWithWhatThereIs) {
  platform::ScopedTestRoot root;
  AnsweringHost host(kListing, 1);
  const tools::RigInterfaces rig = tools::ListRigInterfaces();
  struct Case {
    const char* name;
    int slot;  // 0: none
    std::string problem;
  };
  const std::string table(kTable, sizeof kTable - 2);
  const Case cases[] = {
      {"12", 12, ""},
      {"0001f2fffd000001", 1, ""},
      {"2", 0, "no interface is in slot 2; the rig has:\n" + table},
      {"0001f2fffd000009", 0, "no interface has the identifier '0001f2fffd000009'; the rig has:\n" + table},
  };
  for (const Case& c : cases) {
    std::string problem;
    const tools::RigInterface* named = tools::FindInterface(rig, c.name, &problem);
    EXPECT_EQ(named ? named->slot : 0, c.slot) << c.name;
    EXPECT_EQ(problem, c.problem) << c.name;
  }
}

// The host's close races the tool's send; enough rounds that both orders come.
TEST(RigInterfacesTest, ABusyKernelHostIsSaidEvenWhenItClosedBeforeTheCommandWasSent) {
  platform::ScopedTestRoot root;
  constexpr int kRounds = 40;
  const std::string busy = "error busy: every place of the kernel host's control socket is taken";
  AnsweringHost host(busy + "\n", kRounds);
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(tools::ListRigInterfaces().problem, "the kernel host did not list its interfaces: " + busy)
        << "round " << round;
  }
}

}  // namespace
