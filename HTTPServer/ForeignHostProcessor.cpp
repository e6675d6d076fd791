#include "HTTPServer/ForeignHostProcessor.h"

#include <algorithm>
#include <cctype>

#include "DriverCommon/Log/Log.h"
#include "HTTP/ErrorResponse.h"
#include "HTTP/IgnoredRequestBodyHandler.h"
#include "HTTP/RequestBuilder.h"
#include "platform/win32/ComputerName.h"

namespace {

constexpr std::string_view kDigits = "0123456789";

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool IsIPv4Address(std::string_view host) {
  for (int part = 0; part < 4; ++part) {
    const size_t end = std::min(host.find('.'), host.size());
    const std::string_view digits = host.substr(0, end);
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of(kDigits) != std::string_view::npos ||
        std::stoi(std::string(digits)) > 255) {
      return false;
    }
    const bool last = part == 3;
    if (last != (end == host.size())) {
      return false;
    }
    host.remove_prefix(last ? end : end + 1);
  }
  return true;
}

bool IsIPv6Address(std::string_view literal) {
  return !literal.empty() && literal.find(':') != std::string_view::npos &&
         literal.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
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
  return names;
}

bool NamesThisComputer(std::string_view host, const std::vector<std::string>& computerNames) {
  if (host.empty()) {
    return true;
  }
  if (host.front() == '[') {
    const size_t close = host.find(']');
    const std::string_view after = close == std::string_view::npos ? "" : host.substr(close + 1);
    return close != std::string_view::npos && IsIPv6Address(host.substr(1, close - 1)) &&
           (after.empty() || (after.front() == ':' && after.find_first_not_of(kDigits, 1) == std::string_view::npos));
  }
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    if (host.find_first_not_of(kDigits, colon + 1) != std::string_view::npos) {
      return false;
    }
    host = host.substr(0, colon);
  }
  if (!host.empty() && host.back() == '.') {
    host.remove_suffix(1);  // the fully qualified spelling of the same name
  }
  if (IsIPv4Address(host)) {
    return true;
  }
  const std::string name = Lower(host);
  // A link-local name is answered by the computers of this link alone, never
  // by a site's name server, so no page can make one point here; and the name
  // the local responder gives this computer may differ from its host name.
  constexpr std::string_view kLinkLocal = ".local";
  if (name.size() > kLinkLocal.size() && name.ends_with(kLinkLocal)) {
    return true;
  }
  return std::find(computerNames.begin(), computerNames.end(), name) != computerNames.end();
}

bool ForeignHostProcessor::CanHandle(const HTTP::Request& request) {
  return !NamesThisComputer(HTTP::GetHeader(request, "Host"), names_);
}

std::unique_ptr<HTTP::RequestBodyHandler> ForeignHostProcessor::Handle(HTTP::Request request) {
  TESSARO_LOG(kLogInfo, "Refused %s %s for host %s\n", request.method.c_str(), request.path.c_str(),
              HTTP::GetHeader(request, "Host").c_str());
  return std::make_unique<HTTP::IgnoredRequestBodyHandler>(
      HTTP::MakeErrorResponse(421, request.headers, "This computer does not serve that host name"));
}
