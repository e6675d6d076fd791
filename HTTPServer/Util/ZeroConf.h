#pragma once
// DNS-SD for the web server service: browsing one service type with every
// instance resolved and its IPv4 address looked up (ZeroConfEngine), and this
// computer's one registered service (ZeroConfRegistration). Both keep trying
// while the mDNS daemon is missing and start again when it comes back.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HTTP/CppWorkItem.h"
#include "HTTPServer/Util/RetryBackoff.h"
#include "platform/clock/Clock.h"
#include "platform/dnssd/DnsSd.h"

class SocketWatch;
class WorkItem;
class WorkLoop;

using TxtItems = std::vector<std::pair<std::string, std::string>>;

// One browsed, resolved and located service.
struct ResolvedService {
  std::string name;
  std::string type;
  std::string domain;
  std::string fullName;
  std::string hostTarget;  // a name in ".local." without its final dot
  std::string address;     // dotted decimal IPv4
  std::uint16_t port = 0;  // host order
  TxtItems txt;            // in record order
};

// The value of the first item whose key is exactly `key`; empty when none.
std::string FindTxtValue(const ResolvedService& service, const std::string& key);

// The library calls the DNS-SD objects make; tests put their own in place.
struct DnsSdCalls {
  decltype(&DNSServiceBrowse) browse;
  decltype(&DNSServiceResolve) resolve;
  decltype(&DNSServiceGetAddrInfo) getAddrInfo;
  decltype(&DNSServiceRegister) registerService;
  decltype(&DNSServiceUpdateRecord) updateRecord;
  decltype(&DNSServiceRefSockFD) sockFD;
  decltype(&DNSServiceProcessResult) processResult;
  decltype(&DNSServiceRefDeallocate) deallocate;
};
const DnsSdCalls& LibraryDnsSdCalls();

// Browses one service type on a thread of its own and triggers `listener`
// whenever the resolved list changes. Resolutions stay open, so a changed TXT
// record, port or host arrives. When the daemon is missing, leaves, or its
// connection fails, the list empties and browsing starts again, backing off.
class ZeroConfEngine {
 public:
  explicit ZeroConfEngine(WorkItem* listener, const DnsSdCalls& calls = LibraryDnsSdCalls());
  virtual ~ZeroConfEngine();
  ZeroConfEngine(const ZeroConfEngine&) = delete;
  ZeroConfEngine& operator=(const ZeroConfEngine&) = delete;

  // Starts browsing; 0 when the first browse request went through, 3 when
  // not (it is tried again). Called once.
  int Start(const std::string& serviceType);
  // Every service with an address, in the order they were found; returns 0.
  int GetResolvedServices(std::vector<ResolvedService>& services);

  // The library's answers; `context` is the engine.
  static void DNSSD_API BrowseCallback(DNSServiceRef ref, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                       DNSServiceErrorType error, const char* name, const char* type,
                                       const char* domain, void* context);
  static void DNSSD_API ResolveCallback(DNSServiceRef ref, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                        DNSServiceErrorType error, const char* fullName, const char* hostTarget,
                                        std::uint16_t port, std::uint16_t txtLength, const unsigned char* txt,
                                        void* context);
  static void GetAddrInfoCallback(DNSServiceRef ref, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                  DNSServiceErrorType error, const char* hostName, const sockaddr* address,
                                  std::uint32_t ttl, void* context);

 private:
  struct Operation;
  struct ServedReference {
    int socket;
    DNSServiceRef ref;
  };

  void Run();
  void ServeOnePass();
  std::vector<ServedReference> ServedReferences();
  // Under mutex_.
  bool TryBrowse();
  // Drops the browse and every operation, then browses again after a wait.
  void StartOver(const char* why);
  // Under mutex_: lets go of the browse, every operation and their references.
  void DropEverything();
  void DeallocateRetired();
  void Retire(DNSServiceRef& ref);

  void OnBrowse(DNSServiceFlags flags, std::uint32_t interfaceIndex, DNSServiceErrorType error, const char* name,
                const char* type, const char* domain);
  void OnResolve(DNSServiceRef ref, std::uint32_t interfaceIndex, DNSServiceErrorType error, const char* fullName,
                 const char* hostTarget, std::uint16_t port, std::uint16_t txtLength, const unsigned char* txt);
  void OnAddress(DNSServiceRef ref, DNSServiceFlags flags, DNSServiceErrorType error, const sockaddr* address);

  const DnsSdCalls& calls_;
  std::thread thread_;
  int browseSocket_ = -1;
  DNSServiceRef browseRef_ = nullptr;
  std::string serviceType_;
  std::atomic<bool> running_{false};
  WorkItem* listener_;
  std::mutex mutex_;  // guards the operations, the browse and the fields below
  std::vector<std::unique_ptr<Operation>> operations_;
  // References to let go once the library has returned from the answer in
  // progress: a reference is never freed inside its own callback.
  std::vector<DNSServiceRef> retired_;
  bool browseLost_ = false;
  bool daemonMissing_ = false;
  RetryBackoff backoff_;
  platform::Ticks nextBrowse_ = 0;
};

// This computer's one registered service, used from one work loop's thread.
// While the daemon is missing, or after it has dropped the registration, it
// registers again on that loop with the latest TXT record, backing off.
class ZeroConfRegistration {
 public:
  explicit ZeroConfRegistration(WorkLoop* loop, const DnsSdCalls& calls = LibraryDnsSdCalls());
  ~ZeroConfRegistration();
  ZeroConfRegistration(const ZeroConfRegistration&) = delete;
  ZeroConfRegistration& operator=(const ZeroConfRegistration&) = delete;

  void Register(const std::string& name, const std::string& type, std::uint16_t port, const TxtItems& txt);
  void UpdateTxtRecord(const TxtItems& txt);
  // Withdraws the service and stops trying.
  void Unregister();

  // Whether the daemon holds the registration now.
  bool IsRegistered() const { return ref_ != nullptr; }
  const std::string& Name() const { return name_; }

  static void DNSSD_API RegisterCallback(DNSServiceRef ref, DNSServiceFlags flags, DNSServiceErrorType error,
                                         const char* name, const char* type, const char* domain, void* context);

 private:
  bool Attempt();
  void Drop();
  void ServeEvents();

  const DnsSdCalls& calls_;
  DNSServiceRef ref_ = nullptr;
  std::string name_;
  std::string type_;
  std::uint16_t port_ = 0;
  TxtItems txt_;
  bool wanted_ = false;
  // The error the registration's reply reported; it is lost then.
  DNSServiceErrorType lost_ = kDNSServiceErr_NoError;
  bool waitingForDaemon_ = false;
  RetryBackoff backoff_;
  CppWorkItem retryItem_;
  CppWorkItem eventsItem_;
  std::unique_ptr<SocketWatch> watch_;
};
