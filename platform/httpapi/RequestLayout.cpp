/*
 * Packs a ParsedRequest into one buffer: the HTTP_REQUEST record first, then the URL, the other
 * texts and the array of unknown headers its pointers refer to. Place does the walk for both
 * public functions, without a buffer to learn the size and with one to write. The buffer needs at
 * least the bytes that RequestLayoutSize reports for the same, unchanged request. The record's
 * pointers lead into that buffer, so copying the bytes elsewhere would leave them pointing at the
 * old place.
 */
#include "platform/httpapi/RequestLayout.h"

#include <cstring>
#include <new>

namespace platform::httpapi {

namespace {

// Rounds up to a multiple of the alignment: 13 with 8 gives 20 / 8 = 2, so 16, while 16 stays 16.
size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Hands out consecutive pieces of the buffer behind the record; with a null
// base it only counts.
class Arena {
 public:
  explicit Arena(char* base) : base_(base), used_(sizeof(HTTP_REQUEST)) {}

  template <typename T>
  T* Take(size_t count) {
    // The offset is aligned, not the address, so the buffer itself must be aligned for the types
    // placed in it.
    used_ = AlignUp(used_, alignof(T));
    T* at = base_ ? reinterpret_cast<T*>(base_ + used_) : nullptr;
    used_ += count * sizeof(T);
    return at;
  }
  // A copy of the text with a terminating zero byte.
  PCSTR Copy(const std::string& text) {
    char* at = Take<char>(text.size() + 1);
    if (at) {
      std::memcpy(at, text.data(), text.size());
      at[text.size()] = '\0';
    }
    return at;
  }
  size_t Used() const { return used_; }

 private:
  char* base_;
  size_t used_;
};

// Places every text of the request; the record is written only with a buffer.
size_t Place(const ParsedRequest& request, HTTP_REQUEST* record, char* base) {
  Arena arena(base);
  WCHAR* url = arena.Take<WCHAR>(request.fullUrl.size() + 1);
  PCSTR rawUrl = arena.Copy(request.rawUrl);
  PCSTR unknownVerb = request.verb == HttpVerbUnknown ? arena.Copy(request.unknownVerb) : nullptr;
  std::array<PCSTR, HttpHeaderRequestMaximum> known{};
  for (size_t slot = 0; slot < known.size(); ++slot) {
    // An empty header takes no space and keeps a null pointer.
    if (!request.knownHeaders[slot].empty()) known[slot] = arena.Copy(request.knownHeaders[slot]);
  }
  HTTP_UNKNOWN_HEADER* unknown = arena.Take<HTTP_UNKNOWN_HEADER>(request.unknownHeaders.size());
  std::vector<std::pair<PCSTR, PCSTR>> unknownTexts;
  for (const auto& [name, value] : request.unknownHeaders)
    unknownTexts.emplace_back(arena.Copy(name), arena.Copy(value));
  // Both passes run everything above alike. A Take or Copy added below this line would be missing
  // from the computed size and could run past the buffer.
  if (!record) return arena.Used();

  std::memcpy(url, request.fullUrl.data(), request.fullUrl.size() * sizeof(WCHAR));
  url[request.fullUrl.size()] = 0;
  // The URL lengths are in bytes and leave out the terminator: 13 units give 26.
  auto bytes = [](size_t units) { return static_cast<USHORT>(units * sizeof(WCHAR)); };
  record->Version = request.version;
  record->Verb = request.verb;
  record->pUnknownVerb = unknownVerb;
  record->UnknownVerbLength = static_cast<USHORT>(request.unknownVerb.size());
  record->pRawUrl = rawUrl;
  record->RawUrlLength = static_cast<USHORT>(request.rawUrl.size());
  record->CookedUrl.pFullUrl = url;
  record->CookedUrl.FullUrlLength = bytes(request.fullUrl.size());
  record->CookedUrl.pHost = url + request.hostOffset;
  record->CookedUrl.HostLength = bytes(request.hostLength);
  record->CookedUrl.pAbsPath = url + request.pathOffset;
  record->CookedUrl.AbsPathLength = bytes(request.pathLength);
  record->CookedUrl.pQueryString = request.queryLength ? url + request.queryOffset : nullptr;
  record->CookedUrl.QueryStringLength = bytes(request.queryLength);
  for (size_t slot = 0; slot < known.size(); ++slot) {
    record->Headers.KnownHeaders[slot].pRawValue = known[slot];
    record->Headers.KnownHeaders[slot].RawValueLength = static_cast<USHORT>(request.knownHeaders[slot].size());
  }
  record->Headers.UnknownHeaderCount = static_cast<USHORT>(request.unknownHeaders.size());
  // With a buffer, Take returns a pointer even for zero elements, so the empty case is set to null
  // here.
  record->Headers.pUnknownHeaders = request.unknownHeaders.empty() ? nullptr : unknown;
  for (size_t i = 0; i < request.unknownHeaders.size(); ++i) {
    unknown[i].pName = unknownTexts[i].first;
    unknown[i].NameLength = static_cast<USHORT>(request.unknownHeaders[i].first.size());
    unknown[i].pRawValue = unknownTexts[i].second;
    unknown[i].RawValueLength = static_cast<USHORT>(request.unknownHeaders[i].second.size());
  }
  return arena.Used();
}

}  // namespace

ULONG RequestLayoutSize(const ParsedRequest& request) { return static_cast<ULONG>(Place(request, nullptr, nullptr)); }

void LayOutRequest(const ParsedRequest& request, HTTP_REQUEST_ID requestId, HTTP_CONNECTION_ID connectionId,
                   PHTTP_REQUEST buffer) {
  // Zeroes the fields that Place does not set. It has to come before Place, or it would wipe what
  // was written.
  auto* record = new (buffer) HTTP_REQUEST{};
  record->RequestId = requestId;
  record->ConnectionId = connectionId;
  record->RawConnectionId = connectionId;
  Place(request, record, reinterpret_cast<char*>(buffer));
}

}  // namespace platform::httpapi
