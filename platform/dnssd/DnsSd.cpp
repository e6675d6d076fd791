#define PLATFORM_DNSSD_IMPLEMENTATION
#include "platform/dnssd/DnsSd.h"

#include <avahi-common/malloc.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/dnssd/DaemonPresence.h"

namespace {

// What an address lookup's record query calls back with.
struct AddrInfoAdapter {
  DNSServiceGetAddrInfoReply reply;
  void* context;
};

// The adapters of the lookups in progress, freed with their reference.
class AdapterTable {
 public:
  void Keep(DNSServiceRef ref, std::unique_ptr<AddrInfoAdapter> adapter) {
    std::lock_guard<std::mutex> lock(mutex_);
    adapters_[ref] = std::move(adapter);
  }
  std::unique_ptr<AddrInfoAdapter> Take(DNSServiceRef ref) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = adapters_.find(ref);
    if (found == adapters_.end()) {
      return nullptr;
    }
    std::unique_ptr<AddrInfoAdapter> adapter = std::move(found->second);
    adapters_.erase(found);
    return adapter;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<DNSServiceRef, std::unique_ptr<AddrInfoAdapter>> adapters_;
};

AdapterTable& Adapters() {
  static AdapterTable table;
  return table;
}

// The library warns on standard error at its first use in a process, TXT
// record helpers included; the service's log says what matters.
const bool kLibraryQuiet = setenv("AVAHI_COMPAT_NOWARN", "1", 0) == 0;

// A record query's reference leaves the browse reply unset, yet a daemon that
// leaves makes the library call the browse reply when it is not null: with
// memory handed out zeroed, it falls through to the query's own reply.
void* ZeroedAllocation(std::size_t size) { return std::calloc(1, size); }
const AvahiAllocator kZeroingAllocator = {ZeroedAllocation, std::free, std::realloc, std::calloc};
const bool kAllocatorSet = (avahi_set_allocator(&kZeroingAllocator), true);

DNSServiceErrorType ReachedDaemon(DNSServiceErrorType error) {
  if (error == kDNSServiceErr_Unknown && !platform::dnssd::DaemonPresent()) {
    return kDNSServiceErr_ServiceNotRunning;
  }
  return error;
}

void DNSSD_API AddressRecordReply(DNSServiceRef ref, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                  DNSServiceErrorType error, const char* fullName, std::uint16_t type,
                                  std::uint16_t recordClass, std::uint16_t length, const void* data, std::uint32_t ttl,
                                  void* context) {
  const auto* adapter = static_cast<const AddrInfoAdapter*>(context);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (error == kDNSServiceErr_NoError) {
    if (type != kDNSServiceType_A || recordClass != kDNSServiceClass_IN || length != sizeof(address.sin_addr) ||
        !data) {
      return;
    }
    std::memcpy(&address.sin_addr, data, sizeof(address.sin_addr));
  }
  // The reply may deallocate `ref`, which frees the adapter: nothing after it.
  adapter->reply(ref, flags, interfaceIndex, error, fullName, reinterpret_cast<const sockaddr*>(&address), ttl,
                 adapter->context);
}

}  // namespace

DNSServiceErrorType DNSServiceGetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                          DNSServiceProtocol protocol, const char* hostname,
                                          DNSServiceGetAddrInfoReply callBack, void* context) {
  if (!sdRef || !hostname || !callBack) {
    return kDNSServiceErr_BadParam;
  }
  if (protocol != kDNSServiceProtocol_IPv4) {
    return kDNSServiceErr_Unsupported;
  }
  auto adapter = std::make_unique<AddrInfoAdapter>(AddrInfoAdapter{callBack, context});
  const DNSServiceErrorType error =
      ReachedDaemon(::DNSServiceQueryRecord(sdRef, flags, interfaceIndex, hostname, kDNSServiceType_A,
                                            kDNSServiceClass_IN, AddressRecordReply, adapter.get()));
  if (error == kDNSServiceErr_NoError) {
    Adapters().Keep(*sdRef, std::move(adapter));
  }
  return error;
}

namespace platform::dnssd {

DNSServiceErrorType Browse(DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                           const char* regtype, const char* domain, DNSServiceBrowseReply callBack, void* context) {
  return ReachedDaemon(::DNSServiceBrowse(sdRef, flags, interfaceIndex, regtype, domain, callBack, context));
}

DNSServiceErrorType Resolve(DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                            const char* name, const char* regtype, const char* domain,
                            DNSServiceResolveReply callBack, void* context) {
  return ReachedDaemon(
      ::DNSServiceResolve(sdRef, flags, interfaceIndex, name, regtype, domain, callBack, context));
}

DNSServiceErrorType Register(DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                             const char* name, const char* regtype, const char* domain, const char* host,
                             std::uint16_t port, std::uint16_t txtLen, const void* txtRecord,
                             DNSServiceRegisterReply callBack, void* context) {
  return ReachedDaemon(::DNSServiceRegister(sdRef, flags, interfaceIndex, name, regtype, domain, host, port, txtLen,
                                            txtRecord, callBack, context));
}

void RefDeallocate(DNSServiceRef sdRef) {
  if (!sdRef) {
    return;
  }
  // Out of the table before the library can hand the address to a new
  // reference, and freed only once no reply can reach it.
  std::unique_ptr<AddrInfoAdapter> adapter = Adapters().Take(sdRef);
  ::DNSServiceRefDeallocate(sdRef);
}

}  // namespace platform::dnssd
