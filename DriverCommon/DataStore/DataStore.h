#pragma once
// The program's copy of one interface's datastore: entries by slash-separated
// path, each a string, an integer or a real, each change stamped with the next
// number of a 64-bit counter. Subscribers are told of changes through one work
// item, so a burst of changes makes one notification, and fetch exactly the
// entries changed since they last looked. Used only on the thread of the loop
// it is bound to; it has no locks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class WorkLoop;

class DataStore {
 public:
  // Bits 16 to 23 of an entry's flags.
  enum : std::uint32_t {
    kTypeString = 0x00,
    kTypeInteger = 0x10,
    kTypeReal = 0x20,
  };
  // Values that came from the interface carry these origin bits.
  static constexpr std::uint32_t kFromInterface = 0x81000000;
  static constexpr std::uint32_t kOriginMask = 0xFF000000;
  // Extra flag of string entries that the reader creates.
  static constexpr std::uint16_t kReaderString = 0x40;

  struct Entry {
    std::uint32_t flags = 0;
    std::uint64_t stamp = 0;
    const void* source = nullptr;
    std::string path;
    std::string text;
    std::int32_t intValue = 0;
    float realValue = 0;

    std::uint32_t Type() const { return (flags >> 16) & 0xFF; }
  };

  class Client {
   public:
    Client() = default;
    // Unsubscribes from the store it was attached to.
    virtual ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Subscribes (once; a second attach keeps the last-seen stamp).
    void Attach(DataStore* store);
    virtual void OnDataStoreChanged() = 0;

   protected:
    DataStore* store_ = nullptr;
    std::uint64_t lastSeenStamp_ = 0;

   private:
    friend class DataStore;
  };

  DataStore();
  virtual ~DataStore();
  DataStore(const DataStore&) = delete;
  DataStore& operator=(const DataStore&) = delete;

  void SetString(const void* source, const std::string& path, const std::string& value, std::uint32_t flags,
                 std::uint16_t extraFlags);
  void SetInt(const void* source, const std::string& path, std::int32_t value, std::uint32_t flags);
  void SetFloat(const void* source, const std::string& path, float value, std::uint32_t flags);

  // False, leaving `out` alone, for a missing path or one of another type.
  bool GetInt(const std::string& path, std::int32_t& out) const;
  bool GetString(const std::string& path, std::string& out) const;

  // The stamp of the latest change (0 before any).
  std::uint64_t GetStamp() const;
  // Entries stamped after `since`, oldest first, without those last set by
  // `skipSource` (when not null). The pointers live as long as the store.
  void ForEachChangedSince(const void* skipSource, std::uint64_t since, std::vector<const Entry*>& out) const;

  // Changes are announced on `loop` from now on.
  void SetWorkLoop(WorkLoop* loop);
  void RemoveClient(Client* client);
  // Drops a pending announcement and every subscriber.
  void StopDelivery();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};
