#include "platform/win32/ComputerName.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/win32/Errors.h"

namespace {

std::string FullName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

std::string NamePart(COMPUTER_NAME_FORMAT format) {
  const std::string full = FullName();
  const size_t dot = full.find('.');
  switch (format) {
    case ComputerNameDnsFullyQualified:
      return full;
    case ComputerNameDnsDomain:
      return dot == std::string::npos ? std::string() : full.substr(dot + 1);
    default:
      return full.substr(0, dot);
  }
}

}  // namespace

BOOL GetComputerNameExA(COMPUTER_NAME_FORMAT format, PSTR buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string name = NamePart(format);
  if (!buffer || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}
