/*
 * Decodes proxy request messages and encodes the answers. Decoding passes one reader through
 * header, head and field records in that order, each step consuming its bytes, and the first step
 * that fails gives up the whole message. Encoding builds the head first, because its length has to
 * be written before it.
 */
#include "hardware/http/DeviceHttpMessage.h"

#include <algorithm>
#include <cctype>

#include "hardware/http/ProxyWire.h"

namespace hardware::http {
namespace {

constexpr std::uint32_t kResponseKind = 1;

std::string Lowercase(std::string_view text) {
  std::string lower(text);
  // The unsigned char matters: tolower is undefined for negative values, which bytes above 127
  // would be where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Reads little-endian words and length-prefixed strings from a byte range,
// refusing every length that reaches past its end.
class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : bytes_(bytes) {}

  bool U32(std::uint32_t& value) {
    if (bytes_.size() < 4) {
      return false;
    }
    value = 0;
    // Goes from the last byte to the first, so the bytes 2, 1, 0, 0 give 258.
    for (int i = 3; i >= 0; --i) {
      value = (value << 8) | static_cast<unsigned char>(bytes_[i]);
    }
    bytes_.remove_prefix(4);
    return true;
  }

  bool Bytes(std::size_t length, std::string_view& out) {
    if (bytes_.size() < length) {
      return false;
    }
    // A view into the message, not a copy, so the message must outlive it.
    out = bytes_.substr(0, length);
    bytes_.remove_prefix(length);
    return true;
  }

  bool String(std::string& out) {
    std::uint32_t length = 0;
    std::string_view text;
    if (!U32(length) || !Bytes(length, text)) {
      return false;
    }
    out.assign(text);
    return true;
  }

  template <typename Insert>
  bool StringMap(Insert insert) {
    std::uint32_t count = 0;
    // Each pair needs at least 8 bytes for its two lengths, so 20 bytes left can hold 2 pairs at
    // most. A count beyond that is refused before the loop starts. Pairs inserted before a later
    // one fails stay inserted; DecodeRequestMessage then drops the request.
    if (!U32(count) || count > bytes_.size() / 8) {
      return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string key;
      std::string value;
      if (!String(key) || !String(value)) {
        return false;
      }
      insert(std::move(key), std::move(value));
    }
    return true;
  }

  bool Empty() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

void PutU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<char>(value >> (8 * i)));
  }
}

void PutString(std::string& out, std::string_view text) {
  PutU32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

bool ReadHeader(WireReader& reader) {
  std::uint32_t magic = 0, size = 0, version = 0, kind = 0;
  std::string_view extra;
  // The size counts what follows the first two words. Version and kind are 8 bytes of it, so a
  // size of 12 leaves 4 more to skip. The test for at least 8 must come before the subtraction,
  // which would wrap round below it.
  return reader.U32(magic) && magic == kProxyMessageMagic && reader.U32(size) && size >= 8 &&
         reader.U32(version) && version == kProxyMessageVersion && reader.U32(kind) &&
         reader.Bytes(size - 8, extra);
}

bool ReadHead(WireReader& reader, DeviceRequest& request) {
  std::uint32_t headLength = 0;
  std::string_view headBytes;
  if (!reader.U32(headLength) || !reader.Bytes(headLength, headBytes)) {
    return false;
  }
  // A reader of its own keeps lengths inside the head from reaching into the field records.
  WireReader head(headBytes);
  return head.String(request.method) && head.String(request.path) &&
         head.StringMap([&](std::string key, std::string value) {
           // Names that differ only in case fall together, and emplace keeps the first one's
           // value.
           request.headers.emplace(Lowercase(key), std::move(value));
         }) &&
         head.StringMap([&](std::string key, std::string value) { request.query.emplace(std::move(key), std::move(value)); });
}

bool ReadFields(WireReader& reader, DeviceRequest& request) {
  while (!reader.Empty()) {
    std::uint32_t recordLength = 0;
    std::string_view recordBytes;
    if (!reader.U32(recordLength) || !reader.Bytes(recordLength, recordBytes)) {
      return false;
    }
    WireReader record(recordBytes);
    std::string name;
    std::string value;
    if (!record.String(name) || !record.String(value)) {
      return false;
    }
    // Only neighbours are joined: records a, a, b, a become the fields a, b, a, and FindField
    // returns the first a.
    if (!request.fields.empty() && request.fields.back().first == name) {
      request.fields.back().second += value;
    } else {
      request.fields.emplace_back(std::move(name), std::move(value));
    }
  }
  return true;
}

}  // namespace

const std::string* DeviceRequest::FindHeader(std::string_view name) const {
  // Names are stored in lower case, so the lookup has to lower its own. The pointer returned
  // points into this request.
  const auto found = headers.find(Lowercase(name));
  return found == headers.end() ? nullptr : &found->second;
}

const std::string* DeviceRequest::FindField(std::string_view name) const {
  for (const auto& [fieldName, value] : fields) {
    if (fieldName == name) {
      return &value;
    }
  }
  return nullptr;
}

std::optional<DeviceRequest> DecodeRequestMessage(std::string_view message) {
  WireReader reader(message);
  DeviceRequest request;
  if (!ReadHeader(reader) || !ReadHead(reader, request) || !ReadFields(reader, request)) {
    return std::nullopt;
  }
  return request;
}

std::string EncodeResponseHead(const DeviceResponse& response) {
  std::string head;
  PutU32(head, static_cast<std::uint32_t>(response.status));
  PutU32(head, static_cast<std::uint32_t>(response.headers.size()));
  for (const auto& [name, value] : response.headers) {
    PutString(head, name);
    PutString(head, value);
  }
  std::string message;
  message.reserve(kProxyMessageHeaderSize + 4 + head.size());
  // The size word follows the rule ReadHeader applies: it leaves out the magic and itself.
  for (std::uint32_t word : {kProxyMessageMagic, kProxyMessageHeaderSize - 8, kProxyMessageVersion, kResponseKind}) {
    PutU32(message, word);
  }
  PutU32(message, static_cast<std::uint32_t>(head.size()));
  message += head;
  return message;
}

std::string EncodeResponseMessage(const DeviceResponse& response) {
  // The body has no length of its own in the message; it is what follows the head.
  return EncodeResponseHead(response) + response.body;
}

}  // namespace hardware::http
