#pragma once
// The vendor's side of firmware images: key pairs, the payload header that
// names the model and the version, and the signature in front of it all.
// Images are RSASSA-PKCS1-v1_5 with SHA-256 over the payload, the 256-byte
// signature most significant byte first, then the payload.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace firmware_image {

// The payload starts with a header of 384 bytes, all integers little-endian:
//   0   magic "QVFW"
//   4   header format, u32 = 1
//   8   model name, 64 bytes, UTF-8, zero-padded (at most 63 bytes)
//   72  firmware version, 32 bytes, zero-padded (at most 31 bytes)
//   104 body length, u32
//   108 zero up to 384
// then the body. The model name lies wholly within the payload's first 384
// bytes, where the web server's model check looks for it.
inline constexpr std::size_t kPayloadHeaderBytes = 384;
inline constexpr std::size_t kModelFieldBytes = 64;
inline constexpr std::size_t kVersionFieldBytes = 32;

struct KeyPair {
  std::string privatePem;
  std::string publicPem;
};

// A new RSA-2048 key pair as PEM blocks (PKCS #8 private key, SubjectPublicKeyInfo).
KeyPair GenerateKeyPair();

// The payload for the model and version with the body behind its header;
// nothing when a name is too long for its field.
std::optional<std::string> MakePayload(const std::string& model, const std::string& version, const std::string& body);

// The signed image: the signature of the payload, then the payload; nothing
// when the private key cannot be read or is not RSA-2048.
std::optional<std::string> SignPayload(const std::string& privatePem, const std::string& payload);

}  // namespace firmware_image
