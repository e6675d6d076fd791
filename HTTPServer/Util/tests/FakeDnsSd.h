/*
 * Lets tests run the DNS-SD objects without a daemon. FakeCalls() hands out a table of plain
 * functions that reach the installed FakeLibrary through Fake(), and the requests note what they
 * were given under its mutex. Browsing, registering, processing and deallocating also signal
 * `changed`, which is what WaitFor sleeps on. The reply functions passed in are dropped, so an
 * answer arrives only when the test calls an object's static callback with a recorded reference. A
 * ScopedFakeLibrary must exist before the first call and outlive the object under test, whose
 * cleanup calls land here too.
 */
#pragma once
// The dns_sd calls of the DNS-SD objects answered by the test: each request
// gets a fresh reference and is recorded; the test decides what registration
// answers and calls the objects' callbacks itself.

#include <arpa/inet.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "HTTPServer/Util/ZeroConf.h"
#include "platform/clock/Clock.h"

namespace zeroconf_testing {

// One registration attempt, refused or not; `ref` is null for a refused one, and `port` is back in
// host order.
struct Registered {
  DNSServiceRef ref;
  std::string name;
  std::string type;
  std::uint16_t port;
  TxtItems txt;
  platform::Ticks at;
};

// One address request; the test passes `ref` back to the engine's callback to answer exactly this
// lookup.
struct Lookup {
  DNSServiceRef ref;
  std::uint32_t interfaceIndex;
  std::string host;
};

// What the fake library saw and will answer. One per test, reached through
// Fake() by the plain functions the objects call.
struct FakeLibrary {
  std::mutex mutex;
  std::condition_variable changed;
  std::uintptr_t lastRef = 0;
  std::vector<DNSServiceRef> resolves;
  std::vector<Lookup> lookups;
  std::vector<Registered> registrations;
  std::vector<TxtItems> updates;
  std::vector<DNSServiceRef> deallocated;
  int browses = 0;
  // Requests that fail with kDNSServiceErr_ServiceNotRunning before one succeeds.
  int browsesRefused = 0;
  int registrationsRefused = 0;
  // The socket every reference reports (-1: none); processing answers this.
  int socket = -1;
  DNSServiceErrorType processAnswer = kDNSServiceErr_NoError;

  // Counts up from 1, so a reference is never null or reused within one fake. It points at nothing
  // and serves only for comparison. Callers hold the mutex.
  DNSServiceRef NewRef() { return reinterpret_cast<DNSServiceRef>(++lastRef); }
  bool WasDeallocated(DNSServiceRef ref) {
    std::lock_guard<std::mutex> lock(mutex);
    for (DNSServiceRef gone : deallocated) {
      if (gone == ref) return true;
    }
    return false;
  }
  // The condition runs with the mutex held, so it reads the fields directly; calling
  // WasDeallocated from it would lock the same mutex twice.
  template <typename Condition>
  void WaitFor(Condition condition) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, condition);
  }
};

// Returns the pointer by reference so that ScopedFakeLibrary can set and clear it.
inline FakeLibrary*& CurrentFake() {
  static FakeLibrary* fake = nullptr;
  return fake;
}
inline FakeLibrary& Fake() { return *CurrentFake(); }

inline TxtItems ItemsOf(std::uint16_t length, const void* bytes) {
  TxtItems items;
  // The record carries no item count to loop over here: the first index past the end makes the
  // library return an error, and that ends the loop.
  for (std::uint16_t index = 0;; ++index) {
    char key[256];
    std::uint8_t valueLength = 0;
    const void* value = nullptr;
    if (TXTRecordGetItemAtIndex(length, bytes, index, sizeof(key), key, &valueLength, &value) != 0) {
      return items;
    }
    items.emplace_back(key, std::string(static_cast<const char*>(value), valueLength));
  }
}

inline DNSServiceErrorType Browse(DNSServiceRef* ref, DNSServiceFlags, std::uint32_t, const char*, const char*,
                                  DNSServiceBrowseReply, void*) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  // Refused requests count too: with browsesRefused at 2, the first success brings this to 3.
  ++Fake().browses;
  Fake().changed.notify_all();
  if (Fake().browsesRefused > 0) {
    --Fake().browsesRefused;
    return kDNSServiceErr_ServiceNotRunning;
  }
  *ref = Fake().NewRef();
  return kDNSServiceErr_NoError;
}

inline DNSServiceErrorType Resolve(DNSServiceRef* ref, DNSServiceFlags, std::uint32_t, const char*, const char*,
                                   const char*, DNSServiceResolveReply, void*) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  *ref = Fake().NewRef();
  Fake().resolves.push_back(*ref);
  return kDNSServiceErr_NoError;
}

inline DNSServiceErrorType GetAddrInfo(DNSServiceRef* ref, DNSServiceFlags, std::uint32_t interfaceIndex,
                                       DNSServiceProtocol, const char* host, DNSServiceGetAddrInfoReply, void*) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  *ref = Fake().NewRef();
  Fake().lookups.push_back({*ref, interfaceIndex, host});
  return kDNSServiceErr_NoError;
}

inline DNSServiceErrorType Register(DNSServiceRef* ref, DNSServiceFlags, std::uint32_t, const char* name,
                                    const char* type, const char*, const char*, std::uint16_t port,
                                    std::uint16_t txtLength, const void* txt, DNSServiceRegisterReply, void*) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  // Kept in a variable because the countdown below changes the number, while the record and the
  // return value still need the original decision.
  const bool refused = Fake().registrationsRefused > 0;
  if (refused) {
    --Fake().registrationsRefused;
  } else {
    *ref = Fake().NewRef();
  }
  // The time comes from the process clock, so under a test clock it is the test's own time.
  Fake().registrations.push_back({refused ? nullptr : *ref, name, type, ntohs(port), ItemsOf(txtLength, txt),
                                  platform::ProcessClock().Now()});
  Fake().changed.notify_all();
  return refused ? kDNSServiceErr_ServiceNotRunning : kDNSServiceErr_NoError;
}

inline DNSServiceErrorType UpdateRecord(DNSServiceRef, DNSRecordRef, DNSServiceFlags, std::uint16_t length,
                                        const void* bytes, std::uint32_t) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  Fake().updates.push_back(ItemsOf(length, bytes));
  return kDNSServiceErr_NoError;
}

inline int SockFD(DNSServiceRef) { return Fake().socket; }

inline DNSServiceErrorType ProcessResult(DNSServiceRef) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  std::uint64_t drained;
  // Empties the eventfd's 8-byte counter; otherwise the descriptor would stay readable and the
  // same event would be served again and again.
  [[maybe_unused]] const ssize_t got = read(Fake().socket, &drained, sizeof(drained));
  Fake().changed.notify_all();
  return Fake().processAnswer;
}

inline void Deallocate(DNSServiceRef ref) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  // There is nothing to free, so a reference freed twice simply appears twice, which lets tests
  // compare counts.
  Fake().deallocated.push_back(ref);
  Fake().changed.notify_all();
}

inline const DnsSdCalls& FakeCalls() {
  // The order has to match the members of DnsSdCalls. The table is static because the objects keep
  // a reference to it.
  static const DnsSdCalls calls{&Browse, &Resolve, &GetAddrInfo, &Register, &UpdateRecord, &SockFD, &ProcessResult,
                                &Deallocate};
  return calls;
}

// Installs a fresh fake for the test's lifetime.
class ScopedFakeLibrary {
 public:
  ScopedFakeLibrary() { CurrentFake() = &library_; }
  ~ScopedFakeLibrary() { CurrentFake() = nullptr; }
  FakeLibrary& operator*() { return library_; }
  FakeLibrary* operator->() { return &library_; }

 private:
  FakeLibrary library_;
};

}  // namespace zeroconf_testing
