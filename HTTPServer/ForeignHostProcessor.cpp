#include "HTTPServer/ForeignHostProcessor.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "DriverCommon/Log/Log.h"
#include "HTTP/ErrorResponse.h"
#include "HTTP/IgnoredRequestBodyHandler.h"
#include "HTTP/RequestBuilder.h"
#include "platform/dnssd/DaemonPresence.h"
#include "platform/win32/ComputerName.h"

namespace {

constexpr std::string_view kDigits = "0123456789";

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// An address written out in the form ComputerAddresses gives, or nothing when
// `literal` is no address of `family`.
std::optional<std::string> NormalAddress(int family, std::string_view literal) {
  const std::string text(literal);
  unsigned char address[sizeof(in6_addr)];
  char normal[INET6_ADDRSTRLEN] = {};
  if (inet_pton(family, text.c_str(), address) != 1 || !inet_ntop(family, address, normal, sizeof normal)) {
    return std::nullopt;
  }
  return std::string(normal);
}

bool IsPort(std::string_view text) {
  return !text.empty() && text.size() <= 5 && text.find_first_not_of(kDigits) == std::string_view::npos;
}

std::string ComputerName(COMPUTER_NAME_FORMAT format) {
  DWORD size = 0;
  GetComputerNameExA(format, nullptr, &size);
  std::string name(size, '\0');
  if (size == 0 || !GetComputerNameExA(format, name.data(), &size)) {
    return {};
  }
  name.resize(size);
  return Lower(name);
}

}  // namespace

std::vector<std::string> ComputerNames() {
  std::vector<std::string> names{"localhost"};
  const std::string host = ComputerName(ComputerNameDnsHostname);
  if (!host.empty()) {
    names.push_back(host);
    names.push_back(host + ".local");
  }
  const std::string full = ComputerName(ComputerNameDnsFullyQualified);
  if (!full.empty() && full != host) {
    names.push_back(full);
  }
  const std::string announced = platform::dnssd::LocalHostName();
  if (!announced.empty() && std::find(names.begin(), names.end(), announced) == names.end()) {
    names.push_back(announced);
  }
  for (std::string& address : ComputerAddresses()) {
    names.push_back(std::move(address));
  }
  return names;
}

bool NamesThisComputer(std::string_view host, const std::vector<std::string>& computerNames) {
  if (host.empty()) {
    return true;
  }
  const auto known = [&computerNames](const std::string& name) {
    return std::find(computerNames.begin(), computerNames.end(), name) != computerNames.end();
  };
  if (host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) {
      return false;
    }
    const std::string_view after = host.substr(close + 1);
    const auto address = NormalAddress(AF_INET6, host.substr(1, close - 1));
    return address && (after.empty() || (after.front() == ':' && IsPort(after.substr(1)))) && known(*address);
  }
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    if (!IsPort(host.substr(colon + 1))) {
      return false;
    }
    host = host.substr(0, colon);
  }
  if (!host.empty() && host.back() == '.') {
    host.remove_suffix(1);  // the fully qualified spelling of the same name
  }
  if (const auto address = NormalAddress(AF_INET, host)) {
    return known(*address);
  }
  return known(Lower(host));
}

bool ForeignHostProcessor::CanHandle(const HTTP::Request& request) {
  std::lock_guard lock(mutex_);
  return !NamesThisComputer(HTTP::GetHeader(request, "Host"), names_);
}

void ForeignHostProcessor::Refresh() {
  std::vector<std::string> names = ComputerNames();
  std::lock_guard lock(mutex_);
  names_ = std::move(names);
}

std::unique_ptr<HTTP::RequestBodyHandler> ForeignHostProcessor::Handle(HTTP::Request request) {
  TESSARO_LOG(kLogInfo, "Refused %s %s for host %s\n", request.method.c_str(), request.path.c_str(),
              HTTP::GetHeader(request, "Host").c_str());
  return std::make_unique<HTTP::IgnoredRequestBodyHandler>(
      HTTP::MakeErrorResponse(421, request.headers, "This computer does not serve that host name"));
}
