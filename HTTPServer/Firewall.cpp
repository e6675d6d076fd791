/*
 * Admits the server through the firewall by way of its COM-style objects. ConfigureFirewall
 * fetches the current profile, waiting while it is not yet available, then hands it to OpenPort
 * and AdmitProgram. Both look for an enabled entry first and add one only when they find none.
 * Interface pointers and strings sit in small owners, so an early return releases what was
 * obtained up to then.
 */
#include "HTTPServer/Firewall.h"

#include <filesystem>
#include <system_error>

#include "platform/firewall/Firewall.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideString.h"

namespace {

// How often the current profile is asked for while the firewall is starting.
constexpr int kProfileAttempts = 31;
constexpr DWORD kProfileRetryMilliseconds = 1000;

// A firewall string for the length of one call.
class ScopedBstr {
 public:
  explicit ScopedBstr(const std::string& text)
      : text_(SysAllocString(platform::win32::Utf8ToWide(text).c_str())) {}
  ~ScopedBstr() { SysFreeString(text_); }
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;
  BSTR get() const { return text_; }

 private:
  BSTR text_;
};

// Holds one reference of a firewall object.
template <typename Object>
class Reference {
 public:
  Reference() = default;
  ~Reference() {
    if (object_) {
      object_->Release();
    }
  }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;
  // Overwrites the pointer without releasing what it held, so pass it only while the reference is
  // still empty.
  Object** Out() { return &object_; }
  Object* operator->() const { return object_; }
  Object* get() const { return object_; }

 private:
  Object* object_ = nullptr;
};

HRESULT CurrentProfile(Reference<INetFwProfile>& profile) {
  Reference<INetFwMgr> manager;
  HRESULT result = CreateNetFwMgr(manager.Out());
  if (result < 0) {
    return result;
  }
  Reference<INetFwPolicy> policy;
  result = manager->get_LocalPolicy(policy.Out());
  if (result < 0) {
    return result;
  }
  // Every failed attempt is followed by a wait, so a profile that never comes blocks the caller
  // for about 31 * 1000 ms = 31 seconds before the last error is returned.
  for (int attempt = 0; attempt < kProfileAttempts; ++attempt) {
    result = policy->get_CurrentProfile(profile.Out());
    if (result >= 0) {
      return result;
    }
    Sleep(kProfileRetryMilliseconds);
  }
  return result;
}

// Best effort: no failure is reported, so a port that could not be opened does not keep the
// program from being admitted.
void OpenPort(INetFwProfile& profile, int port) {
  Reference<INetFwOpenPorts> ports;
  if (profile.get_GloballyOpenPorts(ports.Out()) < 0) {
    return;
  }
  Reference<INetFwOpenPort> existing;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  // The order of the tests matters: `existing` is filled by Item and may be used only once that
  // has succeeded. A disabled entry counts as missing.
  if (ports->Item(port, NET_FW_IP_PROTOCOL_TCP, existing.Out()) >= 0 && existing->get_Enabled(&enabled) >= 0 &&
      enabled != VARIANT_FALSE) {
    return;
  }
  Reference<INetFwOpenPort> rule;
  ScopedBstr name("TessaroPort");
  if (CreateNetFwOpenPort(rule.Out()) < 0 || rule->put_Port(port) < 0 ||
      rule->put_Protocol(NET_FW_IP_PROTOCOL_TCP) < 0 || rule->put_Name(name.get()) < 0) {
    return;
  }
  ports->Add(rule.get());
}

HRESULT AdmitProgram(INetFwProfile& profile, const std::string& path, const std::string& name) {
  Reference<INetFwAuthorizedApplications> applications;
  HRESULT result = profile.get_AuthorizedApplications(applications.Out());
  if (result < 0) {
    return result;
  }
  ScopedBstr program(path);
  Reference<INetFwAuthorizedApplication> existing;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  if (applications->Item(program.get(), existing.Out()) >= 0 && existing->get_Enabled(&enabled) >= 0 &&
      enabled != VARIANT_FALSE) {
    return S_OK;
  }
  Reference<INetFwAuthorizedApplication> application;
  ScopedBstr applicationName(name);
  // Each step stores its own result, so the caller gets the code of the first one that failed.
  if ((result = CreateNetFwAuthorizedApplication(application.Out())) < 0 ||
      (result = application->put_ProcessImageFileName(program.get())) < 0 ||
      (result = application->put_Name(applicationName.get())) < 0) {
    return result;
  }
  return applications->Add(application.get());
}

}  // namespace

HRESULT ConfigureFirewall(const std::string& path, const std::string& name, int port) {
  Reference<INetFwProfile> profile;
  const HRESULT result = CurrentProfile(profile);
  if (result < 0) {
    return result;
  }
  OpenPort(*profile.get(), port);
  return AdmitProgram(*profile.get(), path, name);
}

bool OpenFirewall(int port) {
  std::error_code error;
  // On Linux this link names the running executable. If it cannot be read, the firewall is left
  // untouched.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return false;
  }
  return ConfigureFirewall(program.string(), "TessaroHTTPServer", port) >= 0;
}
