/*
 * Keeps firewall exceptions as string values in the registry store, behind COM-style objects. A
 * caller goes from the manager through policy and profile to a collection, then passes a filled-in
 * port or application to Add, which writes one value; Item builds a new object from such a value.
 * Setters change only the object in hand, so a change is stored only by Add.
 */
#include "platform/firewall/Firewall.h"

#include <cstring>
#include <optional>

#include "platform/registry/RegistryStore.h"
#include "platform/registry/RegistryString.h"
#include "platform/win32/WideString.h"

namespace {

using platform::registry::RegistryStore;
using platform::registry::RegistryValue;

constexpr const char* kEnabled = "Enabled";
constexpr const char* kDisabled = "Disabled";

std::string Narrow(BSTR text) { return text ? platform::win32::WideToUtf8(text) : std::string(); }

RegistryValue StringValue(const std::string& text) {
  return platform::registry::StringValue(platform::win32::Utf8ToWide(text));
}

// A missing value and one of another type both give nullopt, so callers see either as no rule.
std::optional<std::string> ReadString(const RegistryStore& store, const char* key, const std::string& name) {
  const std::optional<RegistryValue> value = store.GetValue(key, name);
  if (!value || value->type != platform::registry::kTypeString) {
    return std::nullopt;
  }
  return platform::win32::WideToUtf8(*platform::registry::StringOf(*value));
}

// Whatever is not UDP is named TCP.
const char* ProtocolName(NET_FW_IP_PROTOCOL protocol) { return protocol == NET_FW_IP_PROTOCOL_UDP ? "UDP" : "TCP"; }

// Port 80 over TCP gives "80:TCP", which serves both as the value's name and as the start of its
// text.
std::string PortRuleName(LONG port, NET_FW_IP_PROTOCOL protocol) {
  return std::to_string(port) + ":" + ProtocolName(protocol);
}

// A rule's text: "<key>:*:<state>:<name>", where the key is the value's name.
std::string RuleText(const std::string& key, const FirewallRule& rule) {
  // An enabled rule "Web" for "80:TCP" becomes "80:TCP:*:Enabled:Web".
  return key + ":*:" + (rule.enabled ? kEnabled : kDisabled) + ":" + rule.name;
}

// Reads the state and name of the rule `key` into `rule`; false when there is none.
bool ReadRule(const char* listKey, const std::string& key, FirewallRule& rule) {
  const std::optional<std::string> text = key.empty() ? std::nullopt : ReadString(RegistryStore(), listKey, key);
  const std::string scopePrefix = key + ":*:";
  // The whole prefix is compared rather than split at colons, because the key can hold colons
  // itself, as "80:TCP" does. A text with a scope other than "*" counts as no rule.
  if (!text || text->compare(0, scopePrefix.size(), scopePrefix) != 0) {
    return false;
  }
  const std::string rest = text->substr(scopePrefix.size());
  // Only the first colon separates, so "Enabled:Web: main" gives the name "Web: main". A state
  // other than exactly "Enabled" reads as disabled, and without a colon the name is empty.
  const std::size_t colon = rest.find(':');
  rule.enabled = rest.substr(0, colon) == kEnabled;
  rule.name = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
  return true;
}

HRESULT WriteRule(const char* listKey, const std::string& key, const FirewallRule& rule) {
  RegistryStore store;
  // The key is created before the value is set in it; a failure of either gives E_FAIL.
  return store.CreateKey(listKey) && store.SetValue(listKey, key, StringValue(RuleText(key, rule))) ? S_OK : E_FAIL;
}

// Hands out a new object with its one reference.
template <typename Object>
HRESULT HandOut(Object* object, Object** result) {
  if (!result) {
    // With nowhere to put the object, its only reference is dropped here, or it would leak.
    object->Release();
    return E_POINTER;
  }
  *result = object;
  return S_OK;
}

}  // namespace

BSTR SysAllocString(const WCHAR* text) {
  if (!text) {
    return nullptr;
  }
  const std::size_t length = platform::win32::WideLength(text);
  // One more character than the text, for the terminator that the copy includes. Unlike a Windows
  // BSTR, no length is stored in front. The memory comes from new[], so it must go back through
  // SysFreeString.
  auto* copy = new WCHAR[length + 1];
  std::memcpy(copy, text, (length + 1) * sizeof(WCHAR));
  return copy;
}

void SysFreeString(BSTR text) { delete[] text; }

HRESULT FirewallRule::put_Name(BSTR value) {
  name = Narrow(value);
  return S_OK;
}

HRESULT FirewallRule::get_Enabled(VARIANT_BOOL* value) {
  if (!value) {
    return E_POINTER;
  }
  *value = enabled ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT FirewallRule::put_Enabled(VARIANT_BOOL value) {
  enabled = value != VARIANT_FALSE;
  return S_OK;
}

HRESULT INetFwOpenPort::put_Port(LONG value) {
  // Accepts 1 to 65535; a refused value leaves the earlier port in place.
  if (value <= 0 || value > 65535) {
    return E_INVALIDARG;
  }
  port = value;
  return S_OK;
}

HRESULT INetFwOpenPort::put_Protocol(NET_FW_IP_PROTOCOL value) {
  protocol = value;
  return S_OK;
}


HRESULT INetFwOpenPorts::Item(LONG port, NET_FW_IP_PROTOCOL protocol, INetFwOpenPort** openPort) {
  auto* found = new INetFwOpenPort;
  found->port = port;
  found->protocol = protocol;
  // The port and protocol come from the caller and form the key; ReadRule fills in only the state
  // and name. On a miss the object is released and `openPort` is not written.
  if (!ReadRule(platform::firewall::kOpenPortsKey, PortRuleName(port, protocol), *found)) {
    found->Release();
    return HRESULT_FILE_NOT_FOUND;
  }
  return HandOut(found, openPort);
}

HRESULT INetFwOpenPorts::Add(INetFwOpenPort* openPort) {
  // put_Port refuses 0, so a port of 0 means no valid one was set through it.
  if (!openPort || openPort->port == 0) {
    return E_INVALIDARG;
  }
  return WriteRule(platform::firewall::kOpenPortsKey, PortRuleName(openPort->port, openPort->protocol), *openPort);
}

HRESULT INetFwAuthorizedApplication::put_ProcessImageFileName(BSTR value) {
  // An empty or null path is stored even though the call fails, and Add then refuses the object.
  path = Narrow(value);
  return path.empty() ? E_INVALIDARG : S_OK;
}


HRESULT INetFwAuthorizedApplications::Item(BSTR path, INetFwAuthorizedApplication** application) {
  auto* found = new INetFwAuthorizedApplication;
  found->path = Narrow(path);
  // A null path narrows to an empty key, which ReadRule answers with false, so it is reported as
  // not found.
  if (!ReadRule(platform::firewall::kApplicationsKey, found->path, *found)) {
    found->Release();
    return HRESULT_FILE_NOT_FOUND;
  }
  return HandOut(found, application);
}

HRESULT INetFwAuthorizedApplications::Add(INetFwAuthorizedApplication* application) {
  if (!application || application->path.empty()) {
    return E_INVALIDARG;
  }
  return WriteRule(platform::firewall::kApplicationsKey, application->path, *application);
}

// Each call makes a new collection that the caller must release. The rules live in the registry
// store, not in the collection.
HRESULT INetFwProfile::get_GloballyOpenPorts(INetFwOpenPorts** ports) { return HandOut(new INetFwOpenPorts, ports); }

HRESULT INetFwProfile::get_AuthorizedApplications(INetFwAuthorizedApplications** applications) {
  return HandOut(new INetFwAuthorizedApplications, applications);
}

HRESULT INetFwPolicy::get_CurrentProfile(INetFwProfile** profile) { return HandOut(new INetFwProfile, profile); }

HRESULT INetFwMgr::get_LocalPolicy(INetFwPolicy** policy) { return HandOut(new INetFwPolicy, policy); }

HRESULT CreateNetFwMgr(INetFwMgr** manager) { return HandOut(new INetFwMgr, manager); }

HRESULT CreateNetFwOpenPort(INetFwOpenPort** openPort) { return HandOut(new INetFwOpenPort, openPort); }

HRESULT CreateNetFwAuthorizedApplication(INetFwAuthorizedApplication** application) {
  return HandOut(new INetFwAuthorizedApplication, application);
}
