#pragma once
// One interface's datastore mirror kept in step with the interface: a read
// thread long-polls GET "/datastore" through the HTTP proxy and hands each body
// to the main loop, which applies it to the mirror; writes are queued and sent
// one after another as POST "/datastore/<path>" by a write thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "DriverCommon/DataStore/DataStore.h"
#include "HTTP/Processor.h"

class NetIOServiceClient;
class WorkLoop;

// The datastore version in an "ETag": an unsigned 64-bit decimal number,
// leading white space allowed, nothing after it.
bool ParseETag(std::string_view text, std::uint64_t& version);

class DataStoreService : public DataStore {
 public:
  class Impl;

  struct Options {
    // A poll that ends sooner than this without a fresh version (an error
    // answer, or a body without a usable "ETag") waits out the rest of this
    // time before the next poll, so an interface that answers at once is not
    // asked in a tight loop.
    std::uint32_t pollBackoffMilliseconds = 250;
  };

  DataStoreService() = default;
  explicit DataStoreService(Options options) : options_(options) {}
  // Stops reading and writing, then destroys the mirror.
  ~DataStoreService() override;

  // Starts polling through the interface's open client, which outlives Stop;
  // its HTTP-response blocks are to be passed to HandleResponse. Bodies are
  // applied and changes announced on `mainLoop`. Not for a service that is
  // already started.
  bool Start(NetIOServiceClient& client, WorkLoop* mainLoop);
  // The same over a road to the interface that the caller brings: requests go
  // to `forwarder` as they would to the proxy's.
  bool Start(std::shared_ptr<HTTP::Processor> forwarder, WorkLoop* mainLoop);
  // Once it returns nothing is applied to the mirror or sent through the
  // client any more, and the service's threads have ended. On the main loop's
  // thread, never from the mirror's own change delivery.
  void Stop();

  // Queues one write; dropped while not started. Any thread.
  void SetValue(const std::string& path, const std::string& value);
  // One block of the client's HTTP-response ring. Any thread.
  void HandleResponse(const void* block, std::size_t size);
  // The interface is going: nothing more will answer, so requests waiting for
  // an answer fail now and later ones at once, instead of each waiting out its
  // time-out while the interface's removal waits for them. Any thread.
  void InterfaceStopping();

 private:
  void StartImpl(std::shared_ptr<Impl> impl, WorkLoop* mainLoop);
  std::shared_ptr<Impl> CurrentImpl();

  Options options_;
  std::mutex implMutex_;
  std::shared_ptr<Impl> impl_;
};
