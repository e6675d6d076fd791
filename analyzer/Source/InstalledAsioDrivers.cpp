/*
 * Lists the ASIO drivers registered on the machine whose server file exists, and opens them by
 * index or by displayed name. The scan runs once, when the list is constructed, and the resulting
 * positions are the indices the other calls take. Open hands the driver pointer to the connection,
 * but the reference belongs to the list entry, which Close or the destructor releases.
 * VLFX_Asio::Init comes after Open, as it needs that pointer.
 */
#include "analyzer/Source/InstalledAsioDrivers.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "analyzer/Source/RegistryKey.h"
#include "platform/com/ComRuntime.h"
#include "platform/registry/Registry.h"
#include "platform/win32/Errors.h"
#include "platform/win32/FileAttributes.h"
#include "platform/win32/WideString.h"

namespace {

constexpr DWORD kDriverKeyName = 128;
constexpr DWORD kDriverValueBytes = 256;
constexpr DWORD kClassKeyName = 512;
constexpr DWORD kServerPathBytes = 512;
constexpr std::size_t kCutLength = 28;

// Folds ASCII letters only, which is enough for class identifiers made of hexadecimal digits and
// punctuation.
std::u16string Lowered(std::u16string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; });
  return text;
}

// Whether the class named by `classText` is registered with an in-process
// server whose file is there.
bool ServerFileExists(const std::u16string& classText) {
  const std::u16string wanted = Lowered(classText);
  RegistryKey classes(HKEY_CLASSES_ROOT, u"clsid");
  if (!classes) return false;
  // The first subkey that matches without regard to case decides the answer; a missing server key
  // or path there ends the search with false.
  for (const std::u16string& name : classes.SubkeyNames(kClassKeyName)) {
    if (Lowered(name) != wanted) continue;
    RegistryKey entry(classes.Get(), name.c_str());
    if (!entry) return false;
    RegistryKey server(entry.Get(), u"InprocServer32");
    auto path = server ? server.Text(u"", kServerPathBytes) : std::nullopt;
    if (!path) return false;
    OFSTRUCT record{};
    // OF_EXIST only tests for the file and leaves no handle open to close.
    return OpenFile(platform::win32::WideToUtf8(*path).c_str(), &record, OF_EXIST) != HFILE_ERROR;
  }
  return false;
}

std::unique_ptr<InstalledAsioDrivers>& ProcessList() {
  // Held by pointer so that ResetForTesting can destroy the list and the next Get scans again;
  // references from an earlier Get are then invalid.
  static std::unique_ptr<InstalledAsioDrivers> list;
  return list;
}

}  // namespace

std::int32_t VLFX_Asio::Init(ASIODriverInfo* info) {
  info->driverVersion = 0;
  std::strcpy(info->name, "No ASIO Driver");
  if (!driver) return ASE_NotPresent;
  // The driver's init returns a truth value, not an error code, so nonzero is success.
  if (driver->init(info->sysRef)) {
    std::strcpy(info->errorMessage, "No ASIO Driver Error");
    driver->getDriverName(info->name);
    info->driverVersion = driver->getDriverVersion();
    return ASE_OK;
  }
  driver->getErrorMessage(info->errorMessage);
  // Ends the text within the buffer whatever the driver wrote.
  info->errorMessage[sizeof info->errorMessage - 1] = '\0';
  // No Release here: the list entry still holds the reference, and the connection keeps its index
  // so that Close can give it up.
  driver = nullptr;
  return ASE_NotPresent;
}

InstalledAsioDrivers::InstalledAsioDrivers() { Scan(); }

InstalledAsioDrivers::~InstalledAsioDrivers() {
  for (Entry& entry : entries_) {
    if (entry.driver) entry.driver->Release();
  }
}

InstalledAsioDrivers& InstalledAsioDrivers::Get() {
  auto& list = ProcessList();
  if (!list) list = std::make_unique<InstalledAsioDrivers>();
  return *list;
}

void InstalledAsioDrivers::ResetForTesting() { ProcessList().reset(); }

void InstalledAsioDrivers::Scan() {
  RegistryKey list(HKEY_LOCAL_MACHINE, u"software\\asio");
  if (!list) return;
  for (const std::u16string& name : list.SubkeyNames(kDriverKeyName)) {
    RegistryKey driver(list.Get(), name.c_str());
    if (!driver) continue;
    auto classText = driver.Text(u"clsid", kDriverValueBytes);
    // Skipped drivers take no place in the list, so an index does not match the position of the
    // registry subkey.
    if (!classText || !ServerFileExists(*classText)) continue;
    Entry entry;
    if (CLSIDFromString(classText->c_str(), &entry.classId) != S_OK) entry.classId = CLSID{};
    entry.name = driver.Text(u"description", kDriverValueBytes).value_or(name);
    entries_.push_back(std::move(entry));
  }
  if (!entries_.empty()) CoInitialize(nullptr);
}

std::int32_t InstalledAsioDrivers::Open(std::int32_t index, VLFX_Asio& connection) {
  if (index < 0 || index >= Count()) return kAsioNoSuchDriver;
  Entry& entry = entries_[index];
  // One entry serves one connection at a time; a second Open is refused until Close clears the
  // entry.
  if (entry.driver) return kAsioDriverAlreadyOpen;
  void* object = nullptr;
  // ASIO drivers use their class identifier as the interface identifier too, hence the same value
  // twice.
  const HRESULT created = CoCreateInstance(entry.classId, nullptr, CLSCTX_INPROC_SERVER, entry.classId, &object);
  if (FAILED(created)) return created;
  entry.driver = static_cast<IASIO*>(object);
  connection.driver = entry.driver;
  connection.index = index;
  return ASE_OK;
}

std::int32_t InstalledAsioDrivers::Close(VLFX_Asio& connection) {
  if (connection.index >= 0 && connection.index < Count()) {
    Entry& entry = entries_[connection.index];
    if (entry.driver) {
      entry.driver->Release();
      entry.driver = nullptr;
    }
  }
  connection.index = -1;
  return ASE_OK;
}

std::int32_t InstalledAsioDrivers::GetName(std::int32_t index, char16_t* buffer) const {
  if (!buffer) return kAsioNoNameBuffer;
  if (index < 0 || index >= Count()) return kAsioNoSuchDriver;
  const UString& name = entries_[index].name;
  // A name that does not fit with its terminator is cut to 28 characters and three dots, 32 with
  // the terminator.
  std::u16string shown = name.size() < kNameBuffer ? std::u16string(name) : name.substr(0, kCutLength) + u"...";
  std::copy(shown.begin(), shown.end(), buffer);
  buffer[shown.size()] = u'\0';
  return ASE_OK;
}

std::int32_t InstalledAsioDrivers::GetNames(char16_t* const* buffers, std::int32_t count) const {
  const std::int32_t filled = std::min(count, Count());
  for (std::int32_t i = 0; i < filled; ++i) {
    // A null buffer is passed over but still counts in the returned number.
    if (buffers[i]) GetName(i, buffers[i]);
  }
  return std::max(filled, 0);
}

// Matches the name as GetName shows it, so a long name must be given in its cut form and in the
// same case. When nothing matches, the connection keeps the driver it had.
bool InstalledAsioDrivers::LoadByName(const char16_t* name, VLFX_Asio& connection) {
  const std::u16string wanted = name ? name : u"";
  for (std::int32_t i = 0; i < Count(); ++i) {
    char16_t shown[2 * kNameBuffer];
    GetName(i, shown);
    if (wanted != shown) continue;
    // Closing first lets the same driver be loaded again without being refused as already open. If
    // Open then fails, the earlier driver is gone as well.
    if (connection.index >= 0) Close(connection);
    return Open(i, connection) == ASE_OK;
  }
  return false;
}
