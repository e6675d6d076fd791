#pragma once

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/thread-watch.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace hardware::network {

// One "_http._tcp" service announced through the local avahi-daemon, on a
// thread of the client library's own. It follows the daemon: announced
// whenever the daemon runs, renamed on a name collision, withdrawn when
// destroyed.
class MdnsPublisher {
 public:
  MdnsPublisher(std::string name, std::uint16_t port, std::vector<std::string> txt);
  ~MdnsPublisher();
  MdnsPublisher(const MdnsPublisher&) = delete;
  MdnsPublisher& operator=(const MdnsPublisher&) = delete;

  // The name the daemon announces this computer by, as pages reach the
  // interface under it (say "studio.local", in lower case); empty until the
  // daemon answered.
  std::string HostName() const;

 private:
  static void ClientChanged(AvahiClient* client, AvahiClientState state, void* context);
  static void GroupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context);
  void Publish(AvahiClient* client);
  void Reconnect();

  std::string name_;
  std::uint16_t port_;
  std::vector<std::string> txt_;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  mutable std::mutex hostNameMutex_;  // guards hostName_, read by request threads
  std::string hostName_;
};

}  // namespace hardware::network
