#pragma once
// The checks a firmware image passes before it is sent to an interface in USB
// update mode. An image is a 256-byte RSA-2048 signature, most significant byte
// first, over the payload that follows it (RSASSA-PKCS1-v1_5 with SHA-256);
// the payload names the model it is for in its first 384 bytes.

#include <cstddef>
#include <string>

inline constexpr std::size_t kImageSignatureBytes = 256;
inline constexpr std::size_t kModelWindowBytes = 384;

// True when the PEM text holds an RSA-2048 public key, the only kind images
// are signed with.
bool IsFirmwarePublicKey(const std::string& publicKeyPem);

// True when the signature was made with the private half of the public key in
// `publicKeyPem` (a PEM public-key block), which must be an RSA-2048 key.
bool VerifyImageSignature(const std::string& image, const std::string& publicKeyPem);

// The same against the key of the "FirmwarePublicKey" setting.
bool VerifyImageSignature(const std::string& image);

// True when the model name occurs, exactly, within the payload's first 384
// bytes; an image shorter than 384 bytes is meant for no model.
bool CheckImageModel(const std::string& image, const std::string& modelName);
