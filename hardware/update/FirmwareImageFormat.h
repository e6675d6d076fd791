#pragma once
// How the simulated interface reads a firmware image in its USB update mode.
// This is the interface's own copy of the format, kept apart on purpose from
// the web server's checks and the signing tool: the device trusts only what it
// reads itself.
//
// An image is a 256-byte RSA-2048 signature, most significant byte first, made
// with RSASSA-PKCS1-v1_5 and SHA-256 over everything after it, then the payload.
// The payload starts with a 384-byte header (integers little-endian):
//   0   magic "QVFW"
//   4   header format, u32 = 1
//   8   model name, 64 bytes, UTF-8, zero-padded, at least one zero byte
//   72  firmware version, 32 bytes, zero-padded, at least one zero byte
//   104 body length, u32: the bytes after the header, exactly
//   108 zero up to 384
// then the body, which the model only counts and sums.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hardware::update {

inline constexpr std::size_t kSignatureBytes = 256;
inline constexpr std::size_t kPayloadHeaderBytes = 384;

struct FirmwareImageHeader {
  std::string model;
  std::string version;
  std::uint32_t bodyBytes = 0;
};

// The header of a whole image; nothing when the image is too short, its
// magic, format or fields are wrong, or its length disagrees with the header.
std::optional<FirmwareImageHeader> ReadFirmwareImageHeader(std::string_view image);

// Whether the image's signature was made with the private half of the PEM
// public key.
bool FirmwareImageSignedBy(std::string_view image, const std::string& publicKeyPem);

}  // namespace hardware::update
