/*
 * Announces the host under a random name and keeps its list of identifiers current. The
 * constructor registers name, type, port and TXT record once, and Update replaces only the TXT
 * record. Both build the record through MakeTxt, which cuts the list to what one item can hold.
 * The registration is only referred to, so it must outlive this object, which does not end it.
 */
#include "HTTPServer/HostAdvertisement.h"

#include <random>
#include <string_view>

#include "DriverCommon/Log/Log.h"

namespace {

constexpr std::string_view kNameAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr const char* kUidListKey = "uid_list";
// A TXT item holds key, "=" and value in 255 bytes.
constexpr std::size_t kUidListBytes = 255 - std::string_view(kUidListKey).size() - 1;

}  // namespace

std::string JoinUids(const std::set<std::string>& uids) {
  std::string joined;
  bool first = true;
  for (const std::string& uid : uids) {
    // A flag rather than a test for empty text, so that an empty first identifier still gets its
    // separator, just as MakeTxt counts it.
    if (!first) {
      joined += ":";
    }
    joined += uid;
    first = false;
  }
  return joined;
}

HostAdvertisement::HostAdvertisement(const std::set<std::string>& uids, ZeroConfRegistration& registration,
                                     std::uint16_t port)
    : registration_(registration) {
  registration_.Register(MakeInstanceName(), "_http._tcp", port, MakeTxt(uids));
}

void HostAdvertisement::Update(const std::set<std::string>& uids) { registration_.UpdateTxtRecord(MakeTxt(uids)); }

TxtItems HostAdvertisement::MakeTxt(const std::set<std::string>& uids) {
  std::set<std::string> carried;
  std::size_t bytes = 0;
  for (const std::string& uid : uids) {
    const std::size_t withSeparator = bytes + (carried.empty() ? 0 : 1) + uid.size();
    // "uid_list" and "=" leave 255 - 8 - 1 = 246 bytes. Identifiers of 4 characters cost 4 bytes
    // for the first and 5 for each further one: 49 take 244, and a 50th would need 249. The list
    // ends at the first that does not fit, so it is always the leading part of the ascending
    // order.
    if (withSeparator > kUidListBytes) {
      break;
    }
    bytes = withSeparator;
    carried.insert(uid);
  }
  if (carried.size() < uids.size()) {
    TESSARO_LOG(kLogWarn, "%zu of %zu identifiers do not fit in %s and are not advertised\n",
                uids.size() - carried.size(), uids.size(), kUidListKey);
  }
  return {{"quvo.mdns.type", "netiohost"}, {"apiversion", "0.0.0"}, {kUidListKey, JoinUids(carried)}};
}

std::string HostAdvertisement::MakeInstanceName() {
  std::random_device seed;
  std::mt19937 generator(seed());
  // Both bounds are inclusive, hence the last index and not the size.
  std::uniform_int_distribution<std::size_t> pick(0, kNameAlphabet.size() - 1);
  std::string name = kNamePrefix;
  for (std::size_t index = 0; index < kNameSuffixLength; ++index) {
    name += kNameAlphabet[pick(generator)];
  }
  return name;
}
