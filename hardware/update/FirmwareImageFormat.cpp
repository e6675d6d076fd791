/*
 * Reads and verifies a firmware image held in memory. ReadFirmwareImageHeader checks the layout
 * and lengths without looking at the signature, and FirmwareImageSignedBy checks the signature
 * without looking at the header's fields, so a caller that needs both must call both. Neither
 * keeps any state.
 */
#include "hardware/update/FirmwareImageFormat.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>

namespace hardware::update {
namespace {

constexpr char kMagic[] = "QVFW";
constexpr std::uint32_t kHeaderFormat = 1;
constexpr std::size_t kFormatOffset = 4;
constexpr std::size_t kModelOffset = 8;
constexpr std::size_t kModelBytes = 64;
constexpr std::size_t kVersionOffset = kModelOffset + kModelBytes;
constexpr std::size_t kVersionBytes = 32;
constexpr std::size_t kBodyLengthOffset = kVersionOffset + kVersionBytes;

// Starts from the highest byte, so 01 02 00 00 gives 0x0201. The cast stops bytes of 0x80 and
// above from being sign-extended. The caller makes sure four bytes are there.
std::uint32_t ReadU32(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int index = 3; index >= 0; --index) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + index]);
  }
  return value;
}

// The text of a zero-padded field; nothing when no zero byte ends it.
std::optional<std::string> ReadText(std::string_view bytes, std::size_t offset, std::size_t size) {
  const std::string_view field = bytes.substr(offset, size);
  const std::size_t end = field.find('\0');
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(field.substr(0, end));
}

}  // namespace

std::optional<FirmwareImageHeader> ReadFirmwareImageHeader(std::string_view image) {
  // This check puts the fixed offsets below in range and keeps the body length subtraction from
  // wrapping.
  if (image.size() < kSignatureBytes + kPayloadHeaderBytes) {
    return std::nullopt;
  }
  const std::string_view header = image.substr(kSignatureBytes, kPayloadHeaderBytes);
  if (header.substr(0, 4) != kMagic || ReadU32(header, kFormatOffset) != kHeaderFormat) {
    return std::nullopt;
  }
  auto model = ReadText(header, kModelOffset, kModelBytes);
  auto version = ReadText(header, kVersionOffset, kVersionBytes);
  const std::uint32_t bodyBytes = ReadU32(header, kBodyLengthOffset);
  // The length must match exactly: an image of 700 bytes has to state 700 - 256 - 384 = 60, so cut
  // or padded images are refused.
  if (!model || !version || bodyBytes != image.size() - kSignatureBytes - kPayloadHeaderBytes) {
    return std::nullopt;
  }
  return FirmwareImageHeader{std::move(*model), std::move(*version), bodyBytes};
}

bool FirmwareImageSignedBy(std::string_view image, const std::string& publicKeyPem) {
  if (image.size() < kSignatureBytes) {
    return false;
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> text(
      BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())), &BIO_free);
  // Text that is not a PEM public key leaves this null, which the test below turns into false.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      text ? PEM_read_bio_PUBKEY(text.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_PKEY_CTX* keyContext = nullptr;
  // The order matters: the init call fills keyContext, which the padding call then uses.
  // keyContext belongs to context and must not be freed separately.
  if (!key || !context || EVP_DigestVerifyInit(context.get(), &keyContext, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) != 1) {
    return false;
  }
  const std::string_view payload = image.substr(kSignatureBytes);
  // A mismatch gives 0 and other errors may give a negative value, so the result is compared with
  // 1 and not taken as a truth value.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(image.data()), kSignatureBytes,
                          reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) == 1;
}

}  // namespace hardware::update
