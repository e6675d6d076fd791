/*
 * Announces an HTTP service through Avahi and keeps it in step with the daemon. Once the
 * constructor has started the poll thread, the work is done by callbacks on it: ClientChanged
 * publishes, withdraws or reconnects as the daemon's state changes, and GroupChanged takes another
 * name on a collision and publishes again. Only hostName_ is read from other threads, so it alone
 * has a mutex.
 */
#include "hardware/network/MdnsPublisher.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace hardware::network {

MdnsPublisher::MdnsPublisher(std::string name, std::uint16_t port, std::vector<std::string> txt)
    : name_(std::move(name)), port_(port), txt_(std::move(txt)), poll_(avahi_threaded_poll_new()) {
  if (!poll_) {
    return;
  }
  int error = 0;
  // Without a daemon the client waits for one instead of failing.
  client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &MdnsPublisher::ClientChanged, this,
                             &error);
  if (!client_) {
    std::fprintf(stderr, "interface: no mDNS client: %s\n", avahi_strerror(error));
    return;
  }
  // Started last, when client_ is set. The first callback may already have run inside
  // avahi_client_new, so Publish works with the client it is handed.
  avahi_threaded_poll_start(poll_);
}

MdnsPublisher::~MdnsPublisher() {
  if (!poll_) {
    return;
  }
  // Has to come first: it waits for the thread to end, so no callback runs while the client is
  // freed.
  avahi_threaded_poll_stop(poll_);
  // Freeing the client withdraws its entry group.
  if (client_) {
    avahi_client_free(client_);
  }
  avahi_threaded_poll_free(poll_);
}

void MdnsPublisher::ClientChanged(AvahiClient* client, AvahiClientState state, void* context) {
  auto* self = static_cast<MdnsPublisher*>(context);
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      self->Publish(client);
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // Emptying the group, not freeing it, lets the next running state fill it again.
      if (self->group_) {
        avahi_entry_group_reset(self->group_);
      }
      break;
    case AVAHI_CLIENT_FAILURE:
      if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
        self->Reconnect();
      }
      break;
    default:
      break;
  }
}

void MdnsPublisher::Reconnect() {
  // The daemon went away: its groups went with it; a new client waits for it.
  avahi_client_free(client_);
  // Left as it was, Publish would use a group freed with the old client.
  group_ = nullptr;
  int error = 0;
  client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &MdnsPublisher::ClientChanged, this,
                             &error);
}

void MdnsPublisher::GroupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
  auto* self = static_cast<MdnsPublisher*>(context);
  if (state != AVAHI_ENTRY_GROUP_COLLISION) {
    return;
  }
  // Avahi counts up: "Studio" becomes "Studio #2", then "Studio #3". The new name stays in name_
  // for later announcements.
  char* alternative = avahi_alternative_service_name(self->name_.c_str());
  self->name_ = alternative;
  avahi_free(alternative);
  // Publish returns early on a group with entries, so it must be emptied first.
  avahi_entry_group_reset(group);
  self->Publish(avahi_entry_group_get_client(group));
}

std::string MdnsPublisher::HostName() const {
  std::lock_guard lock(hostNameMutex_);
  return hostName_;
}

void MdnsPublisher::Publish(AvahiClient* client) {
  if (const char* fqdn = avahi_client_get_host_name_fqdn(client)) {
    std::string name(fqdn);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::lock_guard lock(hostNameMutex_);
    hostName_ = std::move(name);
  }
  if (!group_) {
    group_ = avahi_entry_group_new(client, &MdnsPublisher::GroupChanged, this);
    if (!group_) {
      return;
    }
  }
  if (!avahi_entry_group_is_empty(group_)) {
    return;
  }
  AvahiStringList* txt = nullptr;
  // Avahi adds each string in front, so walking backwards keeps the order: for {a, b} it adds b,
  // then a.
  for (auto item = txt_.rbegin(); item != txt_.rend(); ++item) {
    txt = avahi_string_list_add(txt, item->c_str());
  }
  const int error =
      avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                           name_.c_str(), "_http._tcp", nullptr, nullptr, port_, txt);
  avahi_string_list_free(txt);
  if (error < 0 || avahi_entry_group_commit(group_) < 0) {
    std::fprintf(stderr, "interface: %s not announced: %s\n", name_.c_str(), avahi_strerror(error));
  }
}

}  // namespace hardware::network
