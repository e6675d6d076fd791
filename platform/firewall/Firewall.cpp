#include "platform/firewall/Firewall.h"

#include <cstring>
#include <optional>

#include "platform/registry/RegistryStore.h"
#include "platform/win32/WideString.h"

namespace {

using platform::registry::RegistryStore;
using platform::registry::RegistryValue;

constexpr const char* kEnabled = "Enabled";
constexpr const char* kDisabled = "Disabled";

std::string Narrow(BSTR text) { return text ? platform::win32::WideToUtf8(text) : std::string(); }

// Registry strings are UTF-16 with their terminating zero, as the registry calls store them.
RegistryValue StringValue(const std::string& text) {
  std::u16string wide = platform::win32::Utf8ToWide(text);
  wide.push_back(0);
  RegistryValue value{platform::registry::kTypeString, std::vector<std::byte>(wide.size() * sizeof(char16_t))};
  std::memcpy(value.data.data(), wide.data(), value.data.size());
  return value;
}

std::optional<std::string> ReadString(const RegistryStore& store, const char* key, const std::string& name) {
  const std::optional<RegistryValue> value = store.GetValue(key, name);
  if (!value || value->type != platform::registry::kTypeString) {
    return std::nullopt;
  }
  std::u16string wide(value->data.size() / sizeof(char16_t), 0);
  std::memcpy(wide.data(), value->data.data(), wide.size() * sizeof(char16_t));
  while (!wide.empty() && wide.back() == 0) {
    wide.pop_back();
  }
  return platform::win32::WideToUtf8(wide);
}

const char* ProtocolName(NET_FW_IP_PROTOCOL protocol) { return protocol == NET_FW_IP_PROTOCOL_UDP ? "UDP" : "TCP"; }

std::string PortRuleName(LONG port, NET_FW_IP_PROTOCOL protocol) {
  return std::to_string(port) + ":" + ProtocolName(protocol);
}

// Hands out a new object with its one reference.
template <typename Object>
HRESULT HandOut(Object* object, Object** result) {
  if (!result) {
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
  auto* copy = new WCHAR[length + 1];
  std::memcpy(copy, text, (length + 1) * sizeof(WCHAR));
  return copy;
}

void SysFreeString(BSTR text) { delete[] text; }

HRESULT INetFwOpenPort::put_Port(LONG value) {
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

HRESULT INetFwOpenPort::put_Name(BSTR value) {
  name = Narrow(value);
  return S_OK;
}

HRESULT INetFwOpenPort::get_Enabled(VARIANT_BOOL* value) {
  if (!value) {
    return E_POINTER;
  }
  *value = enabled ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT INetFwOpenPort::put_Enabled(VARIANT_BOOL value) {
  enabled = value != VARIANT_FALSE;
  return S_OK;
}

HRESULT INetFwOpenPorts::Item(LONG port, NET_FW_IP_PROTOCOL protocol, INetFwOpenPort** openPort) {
  const std::string ruleName = PortRuleName(port, protocol);
  const std::optional<std::string> rule = ReadString(RegistryStore(), platform::firewall::kOpenPortsKey, ruleName);
  // "<port>:<protocol>:<scope>:<state>:<name>"
  const std::string scopePrefix = ruleName + ":*:";
  if (!rule || rule->compare(0, scopePrefix.size(), scopePrefix) != 0) {
    return HRESULT_FILE_NOT_FOUND;
  }
  const std::string rest = rule->substr(scopePrefix.size());
  const std::size_t colon = rest.find(':');
  auto* found = new INetFwOpenPort;
  found->port = port;
  found->protocol = protocol;
  found->enabled = rest.substr(0, colon) == kEnabled;
  found->name = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
  return HandOut(found, openPort);
}

HRESULT INetFwOpenPorts::Add(INetFwOpenPort* openPort) {
  if (!openPort || openPort->port == 0) {
    return E_INVALIDARG;
  }
  const std::string ruleName = PortRuleName(openPort->port, openPort->protocol);
  RegistryStore store;
  const bool stored =
      store.CreateKey(platform::firewall::kOpenPortsKey) &&
      store.SetValue(platform::firewall::kOpenPortsKey, ruleName,
                     StringValue(ruleName + ":*:" + (openPort->enabled ? kEnabled : kDisabled) + ":" + openPort->name));
  return stored ? S_OK : E_FAIL;
}

HRESULT INetFwAuthorizedApplication::put_ProcessImageFileName(BSTR value) {
  path = Narrow(value);
  return path.empty() ? E_INVALIDARG : S_OK;
}

HRESULT INetFwAuthorizedApplication::put_Name(BSTR value) {
  name = Narrow(value);
  return S_OK;
}

HRESULT INetFwAuthorizedApplication::get_Enabled(VARIANT_BOOL* value) {
  if (!value) {
    return E_POINTER;
  }
  *value = enabled ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT INetFwAuthorizedApplication::put_Enabled(VARIANT_BOOL value) {
  enabled = value != VARIANT_FALSE;
  return S_OK;
}

HRESULT INetFwAuthorizedApplications::Item(BSTR path, INetFwAuthorizedApplication** application) {
  const std::string program = Narrow(path);
  const std::optional<std::string> rule =
      program.empty() ? std::nullopt : ReadString(RegistryStore(), platform::firewall::kApplicationsKey, program);
  // "<path>:<scope>:<state>:<name>"
  const std::string scopePrefix = program + ":*:";
  if (!rule || rule->compare(0, scopePrefix.size(), scopePrefix) != 0) {
    return HRESULT_FILE_NOT_FOUND;
  }
  const std::string rest = rule->substr(scopePrefix.size());
  const std::size_t colon = rest.find(':');
  auto* found = new INetFwAuthorizedApplication;
  found->path = program;
  found->enabled = rest.substr(0, colon) == kEnabled;
  found->name = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
  return HandOut(found, application);
}

HRESULT INetFwAuthorizedApplications::Add(INetFwAuthorizedApplication* application) {
  if (!application || application->path.empty()) {
    return E_INVALIDARG;
  }
  RegistryStore store;
  const bool stored =
      store.CreateKey(platform::firewall::kApplicationsKey) &&
      store.SetValue(platform::firewall::kApplicationsKey, application->path,
                     StringValue(application->path + ":*:" + (application->enabled ? kEnabled : kDisabled) + ":" +
                                 application->name));
  return stored ? S_OK : E_FAIL;
}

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
