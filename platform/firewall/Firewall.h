#pragma once
// The firewall's objects as programs use them: a manager, its local policy
// and current profile, the profile's globally open ports and authorised
// applications. The rules live in the shared registry, under the profile's
// "GloballyOpenPorts\List" and "AuthorizedApplications\List" keys, one value
// per rule ("1280:TCP" = "1280:TCP:*:Enabled:TessaroPort"; a program's path =
// "<path>:*:Enabled:<name>"). Objects are reference counted: every object a
// call hands out carries one reference that its receiver releases.

#include <atomic>
#include <string>

#include "platform/base/WindowsTypes.h"

using BSTR = WCHAR*;
using VARIANT_BOOL = std::int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
// What Item answers for a rule that does not exist.
inline constexpr HRESULT HRESULT_FILE_NOT_FOUND = static_cast<HRESULT>(0x80070002);

BSTR SysAllocString(const WCHAR* text);
void SysFreeString(BSTR text);

enum NET_FW_IP_PROTOCOL { NET_FW_IP_PROTOCOL_TCP = 6, NET_FW_IP_PROTOCOL_UDP = 17 };

class FirewallObject {
 public:
  ULONG AddRef() { return ++references_; }
  ULONG Release() {
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
    }
    return left;
  }

 protected:
  virtual ~FirewallObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// What every rule has: a name and a state.
class FirewallRule : public FirewallObject {
 public:
  HRESULT put_Name(BSTR name);
  HRESULT get_Enabled(VARIANT_BOOL* enabled);
  HRESULT put_Enabled(VARIANT_BOOL enabled);

  std::string name;
  bool enabled = true;
};

class INetFwOpenPort : public FirewallRule {
 public:
  HRESULT put_Port(LONG port);
  HRESULT put_Protocol(NET_FW_IP_PROTOCOL protocol);

  LONG port = 0;
  NET_FW_IP_PROTOCOL protocol = NET_FW_IP_PROTOCOL_TCP;
};

class INetFwOpenPorts : public FirewallObject {
 public:
  HRESULT Item(LONG port, NET_FW_IP_PROTOCOL protocol, INetFwOpenPort** openPort);
  HRESULT Add(INetFwOpenPort* openPort);
};

class INetFwAuthorizedApplication : public FirewallRule {
 public:
  HRESULT put_ProcessImageFileName(BSTR path);

  std::string path;
};

class INetFwAuthorizedApplications : public FirewallObject {
 public:
  HRESULT Item(BSTR path, INetFwAuthorizedApplication** application);
  HRESULT Add(INetFwAuthorizedApplication* application);
};

class INetFwProfile : public FirewallObject {
 public:
  HRESULT get_GloballyOpenPorts(INetFwOpenPorts** ports);
  HRESULT get_AuthorizedApplications(INetFwAuthorizedApplications** applications);
};

class INetFwPolicy : public FirewallObject {
 public:
  HRESULT get_CurrentProfile(INetFwProfile** profile);
};

class INetFwMgr : public FirewallObject {
 public:
  HRESULT get_LocalPolicy(INetFwPolicy** policy);
};

// The creatable objects: the manager and new, not yet added rules.
HRESULT CreateNetFwMgr(INetFwMgr** manager);
HRESULT CreateNetFwOpenPort(INetFwOpenPort** openPort);
HRESULT CreateNetFwAuthorizedApplication(INetFwAuthorizedApplication** application);

namespace platform::firewall {

// The registry keys of the current profile's rules.
inline constexpr const char* kOpenPortsKey =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\"
    "StandardProfile\\GloballyOpenPorts\\List";
inline constexpr const char* kApplicationsKey =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\"
    "StandardProfile\\AuthorizedApplications\\List";

}  // namespace platform::firewall
