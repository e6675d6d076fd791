/*
 * Browses for services of one type over DNS-SD and registers a service of its own, trying again
 * when the mDNS daemon is away. ZeroConfEngine has a thread: a browse answer opens a resolution
 * for the instance, its answer starts an IPv4 address lookup, and the instance is listed once an
 * address is known. mutex_ guards what that thread shares with GetResolvedServices, and the
 * listener is triggered when the list may have changed. ZeroConfRegistration takes no lock; it
 * works through items of the given work loop, with a SocketWatch telling it when to read.
 */
#include "HTTPServer/Util/ZeroConf.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>

#include "DriverCommon/Log/Log.h"
#include "DriverCommon/WorkLoop/WorkItem.h"
#include "HTTPServer/Util/SocketWatch.h"

namespace {

// How long one pass of the engine's thread waits for an answer, and so how
// late it notices that it is to end or browse again.
constexpr int kPassMilliseconds = 100;

// A TXT item holds its key, "=" and value in 255 bytes.
constexpr std::size_t kTxtItemBytes = 255;

// A TXT record built from items, each one checked: an item the record cannot
// carry is left out and logged, never cut.
class TxtRecord {
 public:
  explicit TxtRecord(const TxtItems& items) {
    // Given no buffer, the library allocates the record's memory itself, so the destructor has to
    // release it and copying is ruled out.
    TXTRecordCreate(&record_, 0, nullptr);
    for (const auto& [key, value] : items) {
      // The 1 is for the "=": with a 4-byte key, 250 bytes of value make 255 and fit, while 251 do
      // not. The check also keeps the value's length within the eight bits it is cast to below.
      if (key.size() + 1 + value.size() > kTxtItemBytes) {
        TESSARO_LOG(kLogWarn, "TXT item %s left out: %zu bytes of value do not fit\n", key.c_str(), value.size());
        continue;
      }
      const DNSServiceErrorType error =
          TXTRecordSetValue(&record_, key.c_str(), static_cast<std::uint8_t>(value.size()), value.data());
      if (error != kDNSServiceErr_NoError) {
        TESSARO_LOG(kLogWarn, "TXT item %s left out: err = %d\n", key.c_str(), error);
      }
    }
  }
  ~TxtRecord() { TXTRecordDeallocate(&record_); }
  TxtRecord(const TxtRecord&) = delete;
  TxtRecord& operator=(const TxtRecord&) = delete;

  std::uint16_t Length() const { return TXTRecordGetLength(&record_); }
  const void* Bytes() const { return TXTRecordGetBytesPtr(&record_); }

 private:
  TXTRecordRef record_;
};

TxtItems ReadTxt(std::uint16_t length, const unsigned char* bytes) {
  TxtItems items;
  if (length == 0 || !bytes) {
    return items;
  }
  // The library returns an error for the first index past the last item, which is how the loop
  // ends. Items read before an error are kept.
  for (std::uint16_t index = 0;; ++index) {
    // Room for a key that fills a whole 255-byte item, and its terminating NUL.
    char key[256];
    std::uint8_t valueLength = 0;
    const void* value = nullptr;
    if (TXTRecordGetItemAtIndex(length, bytes, index, sizeof(key), key, &valueLength, &value) !=
        kDNSServiceErr_NoError) {
      return items;
    }
    // A key without "=" comes with a null value and is stored with an empty string, the same as
    // "key=".
    items.emplace_back(key, value ? std::string(static_cast<const char*>(value), valueLength) : std::string());
  }
}

// "studio-pc.local." names the same host as "studio-pc.local", which is how
// pages address it; other names keep their final dot.
std::string WithoutLocalDot(std::string host) {
  constexpr std::string_view kLocal = ".local.";
  // The size is tested first because the subtraction would wrap around for a name shorter than the
  // ending.
  if (host.size() >= kLocal.size() && host.compare(host.size() - kLocal.size(), kLocal.size(), kLocal) == 0) {
    host.pop_back();
  }
  return host;
}

std::string Dotted(const std::array<std::uint8_t, 4>& address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
         std::to_string(address[3]);
}

// A std::string must not be built from a null pointer, so null becomes an empty string.
std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

// Returns the first item whose key matches exactly, case included. A missing key and an empty
// value both give an empty string.
std::string FindTxtValue(const ResolvedService& service, const std::string& key) {
  for (const auto& [itemKey, value] : service.txt) {
    if (itemKey == key) {
      return value;
    }
  }
  return {};
}

const DnsSdCalls& LibraryDnsSdCalls() {
  // The entries are matched to the fields of DnsSdCalls by position, so their order matters.
  static const DnsSdCalls calls{&DNSServiceBrowse,       &DNSServiceResolve,    &DNSServiceGetAddrInfo,
                                &DNSServiceRegister,     &DNSServiceUpdateRecord, &DNSServiceRefSockFD,
                                &DNSServiceProcessResult, &DNSServiceRefDeallocate};
  return calls;
}

// One browsed instance: its open resolution, its address lookup and what
// they answered.
struct ZeroConfEngine::Operation {
  // -1 stands for no socket; ServedReferences leaves such an entry out of the poll.
  int resolveSocket = -1;
  int addressSocket = -1;
  DNSServiceRef resolveRef = nullptr;
  DNSServiceRef addressRef = nullptr;
  std::uint32_t interfaceIndex = 0;
  std::string name;
  std::string type;
  std::string domain;
  std::string fullName;
  std::string hostTarget;
  TxtItems txt;
  std::uint16_t port = 0;
  // In network byte order, so the first byte is the first number of the dotted form.
  std::array<std::uint8_t, 4> address{};
  bool hasAddress = false;
};

ZeroConfEngine::ZeroConfEngine(WorkItem* listener, const DnsSdCalls& calls) : calls_(calls), listener_(listener) {}

ZeroConfEngine::~ZeroConfEngine() {
  // The thread notices this after at most about one pass. Once it is joined no callback can be
  // running, and the references can be released.
  running_ = false;
  if (thread_.joinable()) {
    thread_.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  DropEverything();
}

// Forgets all instances and the browse and releases their references at once. The caller holds
// mutex_ and must not be inside a DNS-SD callback, whose own reference would be freed under it.
void ZeroConfEngine::DropEverything() {
  for (const std::unique_ptr<Operation>& operation : operations_) {
    Retire(operation->resolveRef);
    Retire(operation->addressRef);
  }
  operations_.clear();
  Retire(browseRef_);
  browseSocket_ = -1;
  DeallocateRetired();
}

// Returns 0 when the browse began and 3 when it did not. The thread starts in both cases and keeps
// trying, so 3 means "not yet" rather than "given up".
int ZeroConfEngine::Start(const std::string& serviceType) {
  bool browsing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    serviceType_ = serviceType;
    browsing = TryBrowse();
  }
  // Set before the thread exists, as Run would otherwise end at its first test.
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return browsing ? 0 : 3;
}

// Replaces the contents of `services` with the instances that have an address now. One whose host
// has moved is missing until the new lookup answers.
int ZeroConfEngine::GetResolvedServices(std::vector<ResolvedService>& services) {
  std::lock_guard<std::mutex> lock(mutex_);
  services.clear();
  for (const std::unique_ptr<Operation>& operation : operations_) {
    if (operation->hasAddress) {
      services.push_back({operation->name, operation->type, operation->domain, operation->fullName,
                          operation->hostTarget, Dotted(operation->address), operation->port, operation->txt});
    }
  }
  return 0;
}

// Opens the browse, or sets the time of the next try. The caller holds mutex_. The callback does
// not run from here but from processResult on the engine's thread.
bool ZeroConfEngine::TryBrowse() {
  DNSServiceRef ref = nullptr;
  const DNSServiceErrorType error =
      calls_.browse(&ref, 0, 0, serviceType_.c_str(), nullptr, &ZeroConfEngine::BrowseCallback, this);
  if (error == kDNSServiceErr_NoError && ref) {
    browseRef_ = ref;
    browseSocket_ = calls_.sockFD(ref);
    backoff_.Reset();
    if (daemonMissing_) {
      TESSARO_LOG(kLogNote, "browsing %s again\n", serviceType_.c_str());
      daemonMissing_ = false;
    }
    return true;
  }
  // Failed tries wait 100, 200, 400 ms and so on up to 5000; ServeOnePass compares this time once
  // a pass, so a try can come a pass later.
  nextBrowse_ = platform::ProcessClock().Now() + backoff_.NextMilliseconds() * platform::kTicksPerMillisecond;
  // The flag limits the log to one warning per outage, however many tries fail, and to one note
  // when browsing works again.
  if (!daemonMissing_) {
    TESSARO_LOG(kLogWarn, "DNSServiceBrowse %s err = %d; trying again\n", serviceType_.c_str(), error);
    daemonMissing_ = true;
  }
  return false;
}

void ZeroConfEngine::Run() {
  while (running_) {
    try {
      ServeOnePass();
    } catch (const std::exception& exception) {
      TESSARO_LOG(kLogError, "exception in ZeroConfEngine::Run: %s\n", exception.what());
      // The state may be half changed after an exception, so everything is dropped and browsed
      // afresh instead of being carried on with.
      StartOver("exception");
    }
  }
}

// Copies the open sockets and references so that poll can wait without mutex_, which it takes
// itself. The browse goes last: ServeOnePass serves the first ready entry, so answers about known
// instances come before changes to the list.
std::vector<ZeroConfEngine::ServedReference> ZeroConfEngine::ServedReferences() {
  std::vector<ServedReference> served;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::unique_ptr<Operation>& operation : operations_) {
    if (operation->resolveSocket != -1 && operation->resolveRef) {
      served.push_back({operation->resolveSocket, operation->resolveRef});
    }
    if (operation->addressSocket != -1 && operation->addressRef) {
      served.push_back({operation->addressSocket, operation->addressRef});
    }
  }
  if (browseSocket_ != -1 && browseRef_) {
    served.push_back({browseSocket_, browseRef_});
  }
  return served;
}

void ZeroConfEngine::ServeOnePass() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!browseRef_ && platform::ProcessClock().Now() >= nextBrowse_) {
      TryBrowse();
    }
  }
  const std::vector<ServedReference> served = ServedReferences();
  std::vector<pollfd> sockets;
  for (const ServedReference& reference : served) {
    sockets.push_back({reference.socket, POLLIN, 0});
  }
  // With no browse open the list is empty and this is a plain 100 ms sleep, which keeps Run from
  // spinning between tries.
  const int ready = poll(sockets.data(), sockets.size(), kPassMilliseconds);
  if (!running_ || ready == 0) {
    return;
  }
  if (ready < 0) {
    if (errno != EINTR) {
      StartOver("wait failed");
    }
    return;
  }
  for (std::size_t index = 0; index < sockets.size(); ++index) {
    if (sockets[index].revents == 0) {
      continue;
    }
    // Called without mutex_, because the callbacks it runs on this thread lock it themselves and
    // std::mutex is not recursive.
    const DNSServiceErrorType error = calls_.processResult(served[index].ref);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The callbacks have returned, so the references they retired can now be released.
      DeallocateRetired();
    }
    if (error != kDNSServiceErr_NoError) {
      StartOver("processing failed");
      return;
    }
    // One reference per pass: its callbacks may have retired others in `served`, which are
    // released by now. Sockets still readable are found by the next poll, which takes a fresh
    // list.
    break;
  }
  bool lost;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lost = browseLost_;
  }
  if (lost) {
    StartOver("the mDNS service ended the browse");
  }
}

// Drops all that is known and sets the time for a new browse. It locks mutex_, so the caller must
// not hold it. After a browse that had opened, the wait is 100 ms, since TryBrowse reset the
// backoff.
void ZeroConfEngine::StartOver(const char* why) {
  std::lock_guard<std::mutex> lock(mutex_);
  DropEverything();
  browseLost_ = false;
  nextBrowse_ = platform::ProcessClock().Now() + backoff_.NextMilliseconds() * platform::kTicksPerMillisecond;
  if (!daemonMissing_) {
    TESSARO_LOG(kLogWarn, "browsing %s stopped (%s); browsing again\n", serviceType_.c_str(), why);
    daemonMissing_ = true;
  }
  // The list has just become empty, which the listener has to learn as well.
  listener_->Trigger();
}

// Clears the caller's reference and queues it for release. A callback may retire the very
// reference it was called for, which processResult is still using. The caller holds mutex_.
void ZeroConfEngine::Retire(DNSServiceRef& ref) {
  if (ref) {
    retired_.push_back(std::exchange(ref, nullptr));
  }
}

void ZeroConfEngine::DeallocateRetired() {
  for (DNSServiceRef ref : retired_) {
    calls_.deallocate(ref);
  }
  retired_.clear();
}

void DNSSD_API ZeroConfEngine::BrowseCallback(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                              DNSServiceErrorType error, const char* name, const char* type,
                                              const char* domain, void* context) {
  // An exception must not unwind through the C library that calls this, so it ends here; the same
  // holds for the next two callbacks.
  try {
    static_cast<ZeroConfEngine*>(context)->OnBrowse(flags, interfaceIndex, error, name, type, domain);
  } catch (const std::exception&) {
    TESSARO_LOG(kLogError, "exception in BrowseCallback\n");
  }
}

void DNSSD_API ZeroConfEngine::ResolveCallback(DNSServiceRef ref, DNSServiceFlags, std::uint32_t interfaceIndex,
                                               DNSServiceErrorType error, const char* fullName,
                                               const char* hostTarget, std::uint16_t port, std::uint16_t txtLength,
                                               const unsigned char* txt, void* context) {
  try {
    static_cast<ZeroConfEngine*>(context)->OnResolve(ref, interfaceIndex, error, fullName, hostTarget, port,
                                                     txtLength, txt);
  } catch (const std::exception&) {
    TESSARO_LOG(kLogError, "exception in ResolveCallback\n");
  }
}

void ZeroConfEngine::GetAddrInfoCallback(DNSServiceRef ref, DNSServiceFlags flags, std::uint32_t,
                                         DNSServiceErrorType error, const char*, const sockaddr* address,
                                         std::uint32_t, void* context) {
  try {
    static_cast<ZeroConfEngine*>(context)->OnAddress(ref, flags, error, address);
  } catch (const std::exception&) {
    TESSARO_LOG(kLogError, "exception in GetAddrInfoCallback\n");
  }
}

void ZeroConfEngine::OnBrowse(DNSServiceFlags flags, std::uint32_t interfaceIndex, DNSServiceErrorType error,
                              const char* name, const char* type, const char* domain) {
  if (error != kDNSServiceErr_NoError) {
    // The library reports a daemon that went away through the browse.
    std::lock_guard<std::mutex> lock(mutex_);
    // Only noted here: starting over would release the browse whose callback is running.
    // ServeOnePass reads the flag once processResult has returned.
    browseLost_ = true;
    return;
  }
  if (!(flags & kDNSServiceFlagsAdd)) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto gone = std::find_if(operations_.begin(), operations_.end(),
                             [&](const std::unique_ptr<Operation>& operation) { return operation->name == Text(name); });
    if (gone == operations_.end()) {
      return;
    }
    // Retired before the entry is erased, since the Operation holds plain handles and its
    // destruction would not release them.
    Retire((*gone)->resolveRef);
    Retire((*gone)->addressRef);
    operations_.erase(gone);
    listener_->Trigger();
    return;
  }
  auto operation = std::make_unique<Operation>();
  operation->interfaceIndex = interfaceIndex;
  operation->name = Text(name);
  operation->type = Text(type);
  operation->domain = Text(domain);
  DNSServiceRef ref = nullptr;
  if (calls_.resolve(&ref, 0, interfaceIndex, name, type, domain, &ZeroConfEngine::ResolveCallback, this) !=
          kDNSServiceErr_NoError ||
      !ref) {
    return;
  }
  operation->resolveRef = ref;
  operation->resolveSocket = calls_.sockFD(ref);
  // The resolution is already open, but its answer is delivered by a later processResult on this
  // same thread, so it cannot arrive before the entry is stored.
  std::lock_guard<std::mutex> lock(mutex_);
  operations_.push_back(std::move(operation));
}

void ZeroConfEngine::OnResolve(DNSServiceRef ref, std::uint32_t interfaceIndex, DNSServiceErrorType error,
                               const char* fullName, const char* hostTarget, std::uint16_t port,
                               std::uint16_t txtLength, const unsigned char* txt) {
  if (error != kDNSServiceErr_NoError) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The reference identifies the instance. An answer for one that has since been removed matches
  // nothing and is ignored.
  auto found = std::find_if(operations_.begin(), operations_.end(), [ref](const std::unique_ptr<Operation>& operation) {
    return operation->resolveRef == ref || operation->addressRef == ref;
  });
  if (found == operations_.end()) {
    return;
  }
  Operation& operation = **found;
  const std::string host = WithoutLocalDot(Text(hostTarget));
  // A host that moved needs its address looked up again; otherwise the
  // answer only brings a new TXT record or port.
  const bool moved = host != operation.hostTarget || (!operation.hasAddress && !operation.addressRef);
  operation.fullName = Text(fullName);
  operation.hostTarget = host;
  operation.port = ntohs(port);
  operation.txt = ReadTxt(txtLength, txt);
  // On the first answer hostTarget is still empty, so a named host counts as moved and its first
  // lookup starts here. A later answer with the same host and a known address keeps that address.
  if (moved) {
    operation.hasAddress = false;
    // A lookup still running is for the old host; with its reference retired, OnAddress can no
    // longer match a late answer to this instance.
    Retire(operation.addressRef);
    operation.addressSocket = -1;
    DNSServiceRef lookup = nullptr;
    if (calls_.getAddrInfo(&lookup, 0, interfaceIndex, kDNSServiceProtocol_IPv4, Text(hostTarget).c_str(),
                           &ZeroConfEngine::GetAddrInfoCallback, this) == kDNSServiceErr_NoError &&
        lookup) {
      operation.addressRef = lookup;
      operation.addressSocket = calls_.sockFD(lookup);
    }
  }
  listener_->Trigger();
}

void ZeroConfEngine::OnAddress(DNSServiceRef ref, DNSServiceFlags flags, DNSServiceErrorType error,
                               const sockaddr* address) {
  if (error != kDNSServiceErr_NoError) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::find_if(operations_.begin(), operations_.end(),
                            [ref](const std::unique_ptr<Operation>& operation) { return operation->addressRef == ref; });
  if (found == operations_.end()) {
    return;
  }
  Operation& operation = **found;
  if ((flags & kDNSServiceFlagsAdd) && address && address->sa_family == AF_INET) {
    const auto* inet = reinterpret_cast<const sockaddr_in*>(address);
    std::memcpy(operation.address.data(), &inet->sin_addr, operation.address.size());
    operation.hasAddress = true;
  } else {
    // A withdrawn address or one that is not IPv4 takes the instance off the list. With the lookup
    // retired below, the next resolution answer starts another.
    operation.hasAddress = false;
  }
  // One answer per lookup.
  Retire(operation.addressRef);
  operation.addressSocket = -1;
  listener_->Trigger();
}

// Both items run on `loop`, and no lock guards the fields they share with Register,
// UpdateTxtRecord and Unregister, so those calls belong on the loop's thread too.
ZeroConfRegistration::ZeroConfRegistration(WorkLoop* loop, const DnsSdCalls& calls)
    : calls_(calls),
      retryItem_(loop,
                 [this] {
                   // A retry that runs after Unregister, or once a registration is in place, has
                   // nothing to do.
                   if (wanted_ && !ref_) {
                     Attempt();
                   }
                   return true;
                 }),
      eventsItem_(loop, [this] {
        ServeEvents();
        return true;
      }) {}

ZeroConfRegistration::~ZeroConfRegistration() { Unregister(); }

// Replaces any registration held or awaited. The old reference goes first and a pending retry is
// cancelled, so the first attempt is made at once with the new values.
void ZeroConfRegistration::Register(const std::string& name, const std::string& type, std::uint16_t port,
                                    const TxtItems& txt) {
  Drop();
  name_ = name;
  type_ = type;
  port_ = port;
  txt_ = txt;
  wanted_ = true;
  backoff_.Reset();
  retryItem_.Cancel();
  Attempt();
}

void ZeroConfRegistration::UpdateTxtRecord(const TxtItems& txt) {
  // A registration still to come carries the latest record.
  txt_ = txt;
  if (!ref_) {
    // While a registration is awaited, having no reference is normal; only an update with none
    // wanted is logged.
    if (!wanted_) {
      TESSARO_LOG(kLogInfo, "TxtRecord err %08x\n", static_cast<unsigned>(kDNSServiceErr_BadReference));
    }
    return;
  }
  TxtRecord record(txt_);
  // A null record reference means the service's own TXT record, and a lifetime of 0 leaves the
  // choice to the daemon.
  const DNSServiceErrorType error = calls_.updateRecord(ref_, nullptr, 0, record.Length(), record.Bytes(), 0);
  if (error != kDNSServiceErr_NoError) {
    TESSARO_LOG(kLogInfo, "TxtRecord err %08x\n", static_cast<unsigned>(error));
  }
}

void ZeroConfRegistration::Unregister() {
  // Cleared along with the cancel, so that a retry that runs all the same does not register again.
  wanted_ = false;
  retryItem_.Cancel();
  Drop();
}

void ZeroConfRegistration::Drop() {
  // The watch goes first: its destructor joins the thread polling this reference's socket, which
  // the release closes. The other way round, that thread could be polling a closed or reused
  // descriptor.
  watch_.reset();
  if (ref_) {
    calls_.deallocate(std::exchange(ref_, nullptr));
  }
}

// Tries once to register, and true means that a reference is held. The library's later verdict on
// the name comes through RegisterCallback.
bool ZeroConfRegistration::Attempt() {
  TxtRecord record(txt_);
  DNSServiceRef ref = nullptr;
  // The port is passed in network byte order, hence htons, the counterpart of ntohs in OnResolve.
  const DNSServiceErrorType error =
      calls_.registerService(&ref, 0, 0, name_.c_str(), type_.c_str(), nullptr, nullptr, htons(port_),
                             record.Length(), record.Bytes(), &ZeroConfRegistration::RegisterCallback, this);
  if (error == kDNSServiceErr_NoError && ref) {
    ref_ = ref;
    // Clears the error of an earlier registration, which ServeEvents would otherwise take for a
    // loss of this one.
    lost_ = kDNSServiceErr_NoError;
    backoff_.Reset();
    if (const int socket = calls_.sockFD(ref); socket >= 0) {
      watch_ = std::make_unique<SocketWatch>(socket, &eventsItem_);
    }
    if (waitingForDaemon_) {
      TESSARO_LOG(kLogNote, "mDNS service is running: registered %s\n", name_.c_str());
      waitingForDaemon_ = false;
    }
    return true;
  }
  // Only a missing daemon is waited for. After another error no retry is scheduled, and the next
  // attempt comes with the next Register.
  if (error != kDNSServiceErr_ServiceNotRunning) {
    TESSARO_LOG(kLogWarn, "DNSServiceRegister %s err = %d\n", name_.c_str(), error);
    return false;
  }
  if (!waitingForDaemon_) {
    TESSARO_LOG(kLogWarn, "mDNS service is not running; registering %s once it is\n", name_.c_str());
    waitingForDaemon_ = true;
  }
  retryItem_.Loop()->ScheduleAfter(&retryItem_, backoff_.NextMilliseconds(), false);
  return false;
}

void ZeroConfRegistration::ServeEvents() {
  // A trigger raised before Drop may still be delivered afterwards, when there is nothing left to
  // read.
  if (!ref_) {
    return;
  }
  DNSServiceErrorType error = calls_.processResult(ref_);
  if (error == kDNSServiceErr_NoError) {
    // processResult can succeed in delivering bad news: RegisterCallback ran inside it and left
    // the daemon's error here.
    error = lost_;
  }
  if (error == kDNSServiceErr_NoError) {
    if (watch_) {
      // Only after the read, as the data still waiting would otherwise trigger the watch again.
      watch_->Rearm();
    }
    return;
  }
  TESSARO_LOG(kLogWarn, "mDNS service dropped %s (err = %d); registering again\n", name_.c_str(), error);
  Drop();
  // The loss has just been logged, so failed retries stay quiet and the next success logs that the
  // service is back.
  waitingForDaemon_ = true;
  backoff_.Reset();
  retryItem_.Loop()->ScheduleAfter(&retryItem_, backoff_.NextMilliseconds(), false);
}

void DNSSD_API ZeroConfRegistration::RegisterCallback(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error,
                                                      const char*, const char*, const char*, void* context) {
  // Only stored, because the reference is still in use by processResult; ServeEvents drops it
  // after that call returns.
  static_cast<ZeroConfRegistration*>(context)->lost_ = error;
}
