#pragma once
// The registry shared by every process of a rig (the kernel host included): one
// file <root>/registry/store, read under a shared lock and replaced atomically
// under an exclusive lock, so concurrent writers in different processes never
// lose each other's changes. Keys are addressed by UTF-8 paths whose first
// component is the hive ("HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet");
// names compare without regard to ASCII case and keep the case they were
// created with.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

// Value types, numbered as the programs know them.
inline constexpr std::uint32_t kTypeString = 1;
inline constexpr std::uint32_t kTypeExpandString = 2;
inline constexpr std::uint32_t kTypeBinary = 3;
inline constexpr std::uint32_t kTypeDword = 4;
inline constexpr std::uint32_t kTypeMultiString = 7;
inline constexpr std::uint32_t kTypeQword = 11;

struct RegistryValue {
  std::uint32_t type = kTypeBinary;
  std::vector<std::byte> data;
  bool operator==(const RegistryValue&) const = default;
};

// Longest value data and name the store keeps (as the system's own limits).
inline constexpr std::size_t kMaxValueData = 1 << 20;
inline constexpr std::size_t kMaxNameLength = 16383;

class RegistryStore {
 public:
  // The store of the current system root.
  RegistryStore();
  explicit RegistryStore(std::filesystem::path folder);

  const std::filesystem::path& StoreFile() const { return storeFile_; }

  bool KeyExists(std::string_view path) const;
  // Creates the key and its missing parents; false for an empty or bad path.
  bool CreateKey(std::string_view path, bool* created = nullptr);
  // Removes the key with everything below it; false when it does not exist.
  bool DeleteKey(std::string_view path);

  std::optional<RegistryValue> GetValue(std::string_view path, std::string_view name) const;
  // False when the key does not exist or the value is too large.
  bool SetValue(std::string_view path, std::string_view name, const RegistryValue& value);
  bool DeleteValue(std::string_view path, std::string_view name);

  // Names in creation order; none when the key does not exist.
  std::optional<std::vector<std::string>> SubkeyNames(std::string_view path) const;
  std::optional<std::vector<std::string>> ValueNames(std::string_view path) const;

  // A text that changes whenever the key (and, with `subtree`, any key below
  // it) changes; empty when the key does not exist.
  std::string Snapshot(std::string_view path, bool subtree) const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path storeFile_;
  std::filesystem::path lockFile_;

  template <typename Action>
  auto Read(Action action) const;
  template <typename Action>
  bool Modify(Action action);
  template <typename Names>
  std::optional<std::vector<std::string>> ReadNames(std::string_view path, Names names) const;
};

// Where the system keeps its classes (COM registrations); HKEY_CLASSES_ROOT
// names this key.
inline constexpr const char* kClassesRootKeyPath = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes";

// Joins a hive-relative path to a parent path with a backslash.
std::string JoinKeyPath(std::string_view parent, std::string_view child);

}  // namespace platform::registry
