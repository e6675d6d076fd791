// A kernel host with every place of its endpoint socket taken answers a new
// client "busy" and closes at once, often before the client's request is sent.
// The client still reads that answer: a busy host is told from a missing one.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/portcls/EndpointClient.h"
#include "platform/portcls/EndpointWire.h"
#include "platform/portcls/MidiClient.h"

namespace {

namespace endpoint = platform::portcls::endpoint;

// Answers each of `rounds` connections "busy" and closes it without reading.
class BusyHost {
 public:
  explicit BusyHost(int rounds) : listener_(platform::ipc::ListeningSocket::Listen(endpoint::SocketPath())) {
    thread_ = std::thread([this, rounds] {
      const endpoint::ReplyHeader busy{STATUS_DEVICE_BUSY, 0};
      for (int round = 0; round < rounds; ++round) {
        platform::FileDescriptor client(accept(listener_.Get(), nullptr, nullptr));
        if (!client.IsValid()) return;
        platform::ipc::SendAll(client.Get(), std::as_bytes(std::span(&busy, 1)));
      }
    });
  }
  // A test that failed early leaves rounds unasked: the listener stops waiting for them.
  ~BusyHost() {
    shutdown(listener_.Get(), SHUT_RDWR);
    thread_.join();
  }
  bool IsListening() const { return listener_.IsValid(); }

 private:
  platform::ipc::ListeningSocket listener_;
  std::thread thread_;
};

struct Request {
  const char* name;
  std::function<NTSTATUS()> send;
};

// Each way the client library starts a conversation with the kernel host.
const Request kRequests[] = {
    {"list endpoints",
     [] {
       std::vector<endpoint::EndpointInfo> endpoints;
       return endpoint::ListEndpoints(&endpoints);
     }},
    {"open an endpoint",
     [] {
       std::unique_ptr<endpoint::EndpointStream> stream;
       return endpoint::EndpointStream::Open({"TessaroWaveOutStereoSRC1", 0, 48000, 2, 0}, &stream);
     }},
    {"list MIDI ports",
     [] {
       std::vector<endpoint::MidiPortInfo> ports;
       return endpoint::ListMidiPorts(&ports);
     }},
    {"open a MIDI port",
     [] {
       std::unique_ptr<endpoint::MidiConnection> connection;
       return endpoint::MidiConnection::Open("TessaroMidiIn", 0, &connection);
     }},
};

// The host's close races the client's send; enough rounds that both orders come.
constexpr int kRounds = 40;

TEST(EndpointClientBusyTest, EveryRequestToAHostWithNoPlaceLeftReadsTheBusyAnswer) {
  platform::ScopedTestRoot root;
  BusyHost host(kRounds * static_cast<int>(std::size(kRequests)));
  ASSERT_TRUE(host.IsListening());
  for (const Request& request : kRequests) {
    for (int round = 0; round < kRounds; ++round) {
      ASSERT_EQ(request.send(), STATUS_DEVICE_BUSY) << request.name << ", round " << round;
    }
  }
}

}  // namespace
