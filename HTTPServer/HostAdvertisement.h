#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "HTTPServer/Util/ZeroConf.h"

// The identifiers in ascending order with ":" between neighbours.
std::string JoinUids(const std::set<std::string>& uids);

// Announces this computer by DNS-SD as "_http._tcp" on the service's port,
// with a TXT record that says it is a host and lists the interfaces it
// serves. The registration is the owner's, who ends it with Unregister.
class HostAdvertisement {
 public:
  static constexpr const char* kNamePrefix = "Tessaro HTTP Host: ";
  static constexpr std::size_t kNameSuffixLength = 16;

  HostAdvertisement(const std::set<std::string>& uids, ZeroConfRegistration& registration, std::uint16_t port);

  // A new identifier list; name, type and port stay as registered.
  void Update(const std::set<std::string>& uids);

  // The three TXT items for `uids`. "uid_list" carries as many whole
  // identifiers as fit in one TXT item and logs how many were left out.
  static TxtItems MakeTxt(const std::set<std::string>& uids);
  // The prefix and 16 random letters and digits, drawn anew in each process,
  // so hosts on one link never ask for the same name.
  static std::string MakeInstanceName();

 private:
  ZeroConfRegistration& registration_;
};
