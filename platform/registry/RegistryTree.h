#pragma once
// The in-memory form of the store file and its text format:
//   K <hex path>                       a key (parents listed before children)
//   V <hex path> <hex name> <type> <hex data>
// Hex keeps every name and datum on one line without escaping; lines that do
// not parse are skipped, so a damaged file never stops the reader.

#include "platform/registry/RegistryStore.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::registry {

struct RegistryKey {
  std::string name;
  std::vector<std::pair<std::string, RegistryValue>> values;
  std::vector<std::unique_ptr<RegistryKey>> subkeys;

  RegistryKey* FindSubkey(std::string_view child) const;
  RegistryValue* FindValue(std::string_view valueName);
};

// Splits "A\\B\\C" into its non-empty components; none when a component is too long.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path);

bool NamesEqual(std::string_view a, std::string_view b);

RegistryKey* FindKey(RegistryKey& root, const std::vector<std::string>& components);
// Finds or creates the key; sets `*created` when any key was added.
RegistryKey* CreatePath(RegistryKey& root, const std::vector<std::string>& components, bool* created);

std::string SerializeTree(const RegistryKey& root);
void ParseTree(std::string_view text, RegistryKey& root);

// One key as text, with or without its subtree.
std::string DescribeKey(const RegistryKey& key, bool subtree);

}  // namespace platform::registry
