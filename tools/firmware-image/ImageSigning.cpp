/*
 * Builds and signs firmware images in memory with OpenSSL. Keys travel between the functions as
 * PEM text: GenerateKeyPair makes them and SignPayload parses the private one again. MakePayload
 * lays out the header and appends the body, and its result is what SignPayload signs and returns
 * behind the signature. Failures come back as empty strings or nullopt, and no state is kept
 * between calls.
 */
#include "tools/firmware-image/ImageSigning.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

namespace firmware_image {
namespace {

constexpr int kKeyBits = 2048;
constexpr char kMagic[] = "QVFW";
constexpr std::uint32_t kHeaderFormat = 1;
constexpr std::size_t kFormatOffset = 4;
constexpr std::size_t kModelOffset = 8;
// Each offset follows from the field before it: 8 + 64 = 72 here, then 72 + 32 = 104 for the body
// length. Resizing a field moves the later ones and breaks readers of the format.
constexpr std::size_t kVersionOffset = kModelOffset + kModelFieldBytes;
constexpr std::size_t kBodyLengthOffset = kVersionOffset + kVersionFieldBytes;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyFree>;
using BioPointer = std::unique_ptr<BIO, BioFree>;

// Runs one PEM writer against a memory BIO. A failed writer gives an empty string, which callers
// must test for.
template <typename Write>
std::string WritePem(Write write) {
  BioPointer memory(BIO_new(BIO_s_mem()));
  if (!memory || write(memory.get()) != 1) {
    return {};
  }
  // The BIO owns these bytes, so they are copied into the string before it is freed.
  char* data = nullptr;
  const long length = BIO_get_mem_data(memory.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// Lowest byte first whatever the host's order: 384 (0x180) is stored as 80 01 00 00.
void PutU32(std::string& bytes, std::size_t offset, std::uint32_t value) {
  for (int index = 0; index < 4; ++index) {
    bytes[offset + index] = static_cast<char>(value >> (8 * index));
  }
}

}  // namespace

KeyPair GenerateKeyPair() {
  KeyPointer key(EVP_RSA_gen(kKeyBits));
  if (!key) {
    return {};
  }
  return {WritePem([&](BIO* bio) {
            return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
          }),
          WritePem([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key.get()); })};
}

std::optional<std::string> MakePayload(const std::string& model, const std::string& version, const std::string& body) {
  // One byte of each field stays zero, so a reader finds the end of the text.
  if (model.size() >= kModelFieldBytes || version.size() >= kVersionFieldBytes || body.size() > UINT32_MAX) {
    return std::nullopt;
  }
  std::string payload(kPayloadHeaderBytes, '\0');
  // Four characters replace four, so the header keeps its length and the offsets stay right.
  payload.replace(0, 4, kMagic);
  PutU32(payload, kFormatOffset, kHeaderFormat);
  payload.replace(kModelOffset, model.size(), model);
  payload.replace(kVersionOffset, version.size(), version);
  PutU32(payload, kBodyLengthOffset, static_cast<std::uint32_t>(body.size()));
  return payload + body;
}

std::optional<std::string> SignPayload(const std::string& privatePem, const std::string& payload) {
  // This BIO reads the caller's string in place, so privatePem must outlive it.
  BioPointer text(BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())));
  KeyPointer key(text ? PEM_read_bio_PrivateKey(text.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key.get()) != kKeyBits) {
    return std::nullopt;
  }
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  // Belongs to the digest context and is freed with it.
  EVP_PKEY_CTX* keyContext = nullptr;
  std::size_t length = 0;
  if (!context || EVP_DigestSignInit(context.get(), &keyContext, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, nullptr, 0) != 1) {
    return std::nullopt;
  }
  // The call above, given no output buffer, only reported the size needed.
  std::string image(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(image.data()), &length,
                     reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) != 1) {
    return std::nullopt;
  }
  image.resize(length);
  return image + payload;
}

}  // namespace firmware_image
