#pragma once
// The low-latency drivers installed on the computer, read once from the
// registry, and the driver objects created from them through COM. A driver
// is listed only when its class is registered with a server file that is
// there. GUI thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "analyzer/framework/UString.h"
#include "platform/asio/Asio.h"
#include "platform/base/Guid.h"

// Results of the host layer besides ASE_OK and ASE_NotPresent; a failed
// creation answers its HRESULT.
inline constexpr std::int32_t kAsioNoNameBuffer = -5001;
inline constexpr std::int32_t kAsioDriverAlreadyOpen = -5002;
inline constexpr std::int32_t kAsioNoSuchDriver = -5003;

// One host connection: the driver in use and its list index.
class VLFX_Asio {
 public:
  virtual ~VLFX_Asio() = default;

  // Initialises the driver: 0, or ASE_NotPresent without a driver or when it
  // refuses (its own text is then in the record's error message and the
  // connection drops its pointer; the list entry keeps its reference until
  // closed).
  std::int32_t Init(ASIODriverInfo* info);

  IASIO* driver = nullptr;
  std::int32_t index = -1;
};

class InstalledAsioDrivers {
 public:
  // Characters of the name buffers the list fills, terminator included.
  static constexpr std::size_t kNameBuffer = 32;

  // Reads the list from the registry.
  InstalledAsioDrivers();
  // Releases the drivers still open.
  ~InstalledAsioDrivers();
  InstalledAsioDrivers(const InstalledAsioDrivers&) = delete;
  InstalledAsioDrivers& operator=(const InstalledAsioDrivers&) = delete;

  // The process's list, read on first use and kept.
  static InstalledAsioDrivers& Get();
  // Tests read the registry again; no connection may be open.
  static void ResetForTesting();

  std::int32_t Count() const { return static_cast<std::int32_t>(entries_.size()); }
  // Creates the driver object of entry `index` for the connection.
  std::int32_t Open(std::int32_t index, VLFX_Asio& connection);
  // Releases the connection's driver object; 0 always.
  std::int32_t Close(VLFX_Asio& connection);
  // Writes the entry's name into a buffer of kNameBuffer characters, a long
  // name cut to its first 28 characters and "...".
  std::int32_t GetName(std::int32_t index, char16_t* buffer) const;
  // Fills buffers[i] (when not null) for i below min(count, Count()); answers that minimum.
  std::int32_t GetNames(char16_t* const* buffers, std::int32_t count) const;
  // Opens the first entry whose cut name equals `name` exactly, closing the
  // connection's driver first; false when none matches or the open fails.
  bool LoadByName(const char16_t* name, VLFX_Asio& connection);

 private:
  struct Entry {
    CLSID classId{};
    UString name;
    IASIO* driver = nullptr;
  };
  void Scan();

  std::vector<Entry> entries_;
};
