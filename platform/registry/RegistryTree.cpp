/*
 * Holds the registry as a tree of keys and turns it into lines of hex fields and back. Writing
 * goes depth first and gives each line the full path of its key; reading splits that path and
 * creates whatever part of it is missing. Lookups go through one comparison that ignores ASCII
 * case, so a name keeps the spelling it was first created with. The root passed in is only a
 * container: the hives are its subkeys, and it gets no line itself.
 */
#include "platform/registry/RegistryTree.h"

#include <sstream>

namespace platform::registry {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2 + 1);
  out += '-';  // keeps empty fields visible
  // Unsigned, because a byte from 0x80 up could otherwise be negative and index before the digits.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Takes only what ToHex writes: a dash and pairs of lower-case digits. "-41" gives "A", "-" gives
// an empty string, and an empty field gives none.
std::optional<std::string> FromHex(std::string_view text) {
  if (text.empty() || text[0] != '-' || (text.size() - 1) % 2 != 0) {
    return std::nullopt;
  }
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 1; i < text.size(); i += 2) {
    int high = digit(text[i]);
    int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

std::string_view AsText(const std::vector<std::byte>& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

void SerializeKey(const RegistryKey& key, const std::string& path, std::string& out) {
  out += "K " + ToHex(path) + "\n";
  for (const auto& [name, value] : key.values) {
    out += "V " + ToHex(path) + " " + ToHex(name) + " " + std::to_string(value.type) + " " + ToHex(AsText(value.data)) +
           "\n";
  }
  for (const auto& subkey : key.subkeys) {
    SerializeKey(*subkey, JoinKeyPath(path, subkey->name), out);
  }
}

}  // namespace

// The tree keeps ownership. The pointer survives the adding of siblings, since each key has its
// own allocation.
RegistryKey* RegistryKey::FindSubkey(std::string_view child) const {
  for (const auto& subkey : subkeys) {
    if (NamesEqual(subkey->name, child)) return subkey.get();
  }
  return nullptr;
}

// The pointer leads into the vector itself, so adding or removing values can invalidate it.
RegistryValue* RegistryKey::FindValue(std::string_view valueName) {
  for (auto& [name, value] : values) {
    if (NamesEqual(name, valueName)) return &value;
  }
  return nullptr;
}

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  // The end of the text closes the last component, and start then becomes size + 1, which ends the
  // loop. An empty path gives an empty list, not none.
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      if (end - start > kMaxNameLength) return std::nullopt;
      components.emplace_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return components;
}

// `*created` is only ever set to true, so the caller must clear it first; it may be null. An empty
// list gives the root.
RegistryKey* CreatePath(RegistryKey& root, const std::vector<std::string>& components, bool* created) {
  RegistryKey* key = &root;
  for (const auto& component : components) {
    RegistryKey* next = key->FindSubkey(component);
    if (!next) {
      key->subkeys.push_back(std::make_unique<RegistryKey>());
      next = key->subkeys.back().get();
      next->name = component;
      if (created) *created = true;
    }
    key = next;
  }
  return key;
}

RegistryKey* FindKey(RegistryKey& root, const std::vector<std::string>& components) {
  RegistryKey* key = &root;
  for (const auto& component : components) {
    key = key->FindSubkey(component);
    if (!key) return nullptr;
  }
  return key;
}

std::string SerializeTree(const RegistryKey& root) {
  std::string out;
  for (const auto& hive : root.subkeys) {
    SerializeKey(*hive, hive->name, out);
  }
  return out;
}

void ParseTree(std::string_view text, RegistryKey& root) {
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string kind, pathHex;
    fields >> kind >> pathHex;
    auto path = FromHex(pathHex);
    auto components = path ? SplitKeyPath(*path) : std::nullopt;
    // An empty path would otherwise address the root container.
    if (!components || components->empty()) continue;
    // Made before the value fields are checked, so a V line with a rejected value still creates
    // its key.
    RegistryKey* key = CreatePath(root, *components, nullptr);
    if (kind != "V") continue;
    std::string nameHex, dataHex;
    std::uint32_t type = 0;
    fields >> nameHex >> type >> dataHex;
    auto name = FromHex(nameHex);
    auto data = FromHex(dataHex);
    if (!fields || !name || !data || data->size() > kMaxValueData) continue;
    RegistryValue value{type, std::vector<std::byte>(reinterpret_cast<const std::byte*>(data->data()),
                                                     reinterpret_cast<const std::byte*>(data->data()) + data->size())};
    // For a repeated name the later line wins, under the first spelling.
    if (RegistryValue* existing = key->FindValue(*name)) {
      *existing = std::move(value);
    } else {
      key->values.emplace_back(std::move(*name), std::move(value));
    }
  }
}

// Without the subtree, children appear by name only: adding one alters the text, a change inside
// one does not. The K line makes the result non-empty even for a bare key.
std::string DescribeKey(const RegistryKey& key, bool subtree) {
  if (subtree) {
    std::string out;
    SerializeKey(key, key.name, out);
    return out;
  }
  std::string out = "K " + ToHex(key.name) + "\n";
  for (const auto& [name, value] : key.values) {
    out += "V " + ToHex(name) + " " + std::to_string(value.type) + " " + ToHex(AsText(value.data)) + "\n";
  }
  for (const auto& subkey : key.subkeys) {
    out += "S " + ToHex(subkey->name) + "\n";
  }
  return out;
}

}  // namespace platform::registry
