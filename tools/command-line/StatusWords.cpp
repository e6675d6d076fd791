/*
 * Turns a driver status into a phrase by searching a fixed table, and puts the hex code after it
 * whether or not the table has an entry.
 */
#include "tools/command-line/StatusWords.h"

#include <cstdio>

namespace tools {
namespace {

struct Meaning {
  NTSTATUS status;
  const char* words;
};

// The search stops at the first entry with the status, so a second entry for it would never be
// reached. Different statuses may share words, as the two timeouts do; the code in brackets tells
// them apart.
constexpr Meaning kMeanings[] = {
    {STATUS_OBJECT_NAME_NOT_FOUND, "no such name"},
    {STATUS_NOT_FOUND, "not there"},
    {STATUS_NO_SUCH_DEVICE, "no such device"},
    {STATUS_OBJECT_NAME_INVALID, "the name is too long"},
    {STATUS_INVALID_DEVICE_REQUEST, "the device does not take this request"},
    {STATUS_NOT_SUPPORTED, "not supported there"},
    {STATUS_NO_MATCH, "no format of the device matches"},
    {STATUS_INVALID_PARAMETER, "a value the device does not take"},
    {STATUS_DEVICE_NOT_CONNECTED, "the device is gone"},
    {STATUS_DEVICE_NOT_READY, "the device is not ready"},
    {STATUS_DEVICE_BUSY, "the kernel host is busy: every place is taken; try again"},
    {STATUS_ACCESS_DENIED, "in use by another program"},
    {STATUS_OBJECT_NAME_COLLISION, "in use by another program"},
    {STATUS_INSUFFICIENT_RESOURCES, "the driver lacks the memory"},
    {STATUS_IO_TIMEOUT, "the device did not answer in time"},
    {STATUS_TIMEOUT, "the device did not answer in time"},
    {STATUS_UNSUCCESSFUL, "the driver could not do it"},
};

}  // namespace

std::string InWords(NTSTATUS status) {
  char code[16];
  // Eight digits and the terminator take 9 of the 16 bytes. The cast gives %x the unsigned
  // argument it reads.
  std::snprintf(code, sizeof code, "%08x", static_cast<unsigned>(status));
  for (const auto& meaning : kMeanings) {
    if (meaning.status == status) return std::string(meaning.words) + " [" + code + "]";
  }
  return std::string("the driver refused [") + code + "]";
}

}  // namespace tools
