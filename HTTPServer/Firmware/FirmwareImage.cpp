/*
 * Checks firmware images with CryptoAPI. ImportPublicKey takes the PEM text through DER to a key
 * handle and insists on the key length; VerifyImageSignature then hashes the payload behind the
 * signature and compares the two. A failing step makes the check answer false, so an error reads
 * as a refusal. CheckImageModel is independent of the keys and searches the bytes only.
 */
#include "HTTPServer/Firmware/FirmwareImage.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "DriverCommon/Log/Log.h"
#include "HTTPServer/Firmware/FirmwarePublicKey.h"
#include "platform/crypt/Crypt.h"

namespace {

// The decoded key block is at most this long; a longer one is no RSA-2048 key.
constexpr DWORD kMaxDecodedKeyBytes = 4096;
constexpr DWORD kKeyBits = 2048;

// One CryptoAPI handle, released when it goes.
template <auto Release>
class CryptHandle {
 public:
  CryptHandle() = default;
  ~CryptHandle() {
    if (handle_) {
      Release(handle_);
    }
  }
  CryptHandle(const CryptHandle&) = delete;
  CryptHandle& operator=(const CryptHandle&) = delete;

  // Does not release a handle already held, so use it on an empty object.
  ULONG_PTR* Receive() { return &handle_; }
  ULONG_PTR Get() const { return handle_; }

 private:
  ULONG_PTR handle_ = 0;
};

// The API call takes a flags argument as well; CryptHandle needs a function of the handle alone.
BOOL ReleaseContext(HCRYPTPROV provider) { return CryptReleaseContext(provider, 0); }

using CryptContext = CryptHandle<ReleaseContext>;
using CryptKey = CryptHandle<CryptDestroyKey>;
using CryptHash = CryptHandle<CryptDestroyHash>;

// Imports the PEM public key into a verification context; false unless it is
// an RSA key of 2048 bits.
bool ImportPublicKey(const std::string& publicKeyPem, CryptContext& context, CryptKey& key) {
  std::vector<BYTE> der(kMaxDecodedKeyBytes);
  DWORD derSize = kMaxDecodedKeyBytes;
  // Length 0 means the text ends at its null character. `derSize` goes in as the buffer's capacity
  // and comes back as the number of bytes decoded.
  if (!CryptStringToBinaryA(publicKeyPem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &derSize, nullptr,
                            nullptr)) {
    return false;
  }
  DWORD infoSize = 0;
  const DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  if (!CryptDecodeObjectEx(encoding, X509_PUBLIC_KEY_INFO, der.data(), derSize, 0, nullptr, nullptr, &infoSize)) {
    return false;
  }
  // Aligned for the structure at its start.
  std::vector<CERT_PUBLIC_KEY_INFO> info(infoSize / sizeof(CERT_PUBLIC_KEY_INFO) + 1);
  // The decoded structure points into its own buffer, so `info` has to stay alive until the key is
  // imported.
  if (!CryptDecodeObjectEx(encoding, X509_PUBLIC_KEY_INFO, der.data(), derSize, 0, nullptr, info.data(), &infoSize) ||
      !CryptAcquireContextW(context.Receive(), nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) ||
      !CryptImportPublicKeyInfo(context.Get(), encoding, info.data(), key.Receive())) {
    return false;
  }
  DWORD bits = 0;
  DWORD bitsSize = sizeof bits;
  return CryptGetKeyParam(key.Get(), KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &bitsSize, 0) && bits == kKeyBits;
}

}  // namespace

bool IsFirmwarePublicKey(const std::string& publicKeyPem) {
  CryptContext context;
  CryptKey key;
  return ImportPublicKey(publicKeyPem, context, key);
}

bool VerifyImageSignature(const std::string& image, const std::string& publicKeyPem) {
  if (image.size() < kImageSignatureBytes) {
    return false;
  }
  // Declared before the key and the hash so that it is destroyed after them: both belong to this
  // provider.
  CryptContext context;
  CryptKey key;
  if (!ImportPublicKey(publicKeyPem, context, key)) {
    TESSARO_LOG(kLogWarn, "The firmware public key is no RSA-2048 public key: every image is refused\n");
    return false;
  }
  CryptHash hash;
  const auto* payload = reinterpret_cast<const BYTE*>(image.data()) + kImageSignatureBytes;
  if (!CryptCreateHash(context.Get(), CALG_SHA_256, 0, 0, hash.Receive()) ||
      !CryptHashData(hash.Get(), payload, static_cast<DWORD>(image.size() - kImageSignatureBytes), 0)) {
    return false;
  }
  // CryptoAPI takes the signature least significant byte first.
  std::vector<BYTE> signature(image.rend() - kImageSignatureBytes, image.rend());
  // The reversed copy starts with image byte 255 and ends with byte 0.
  return CryptVerifySignatureW(hash.Get(), signature.data(), kImageSignatureBytes, key.Get(), nullptr, 0);
}

// Reads the setting on every call, so a changed key applies from the next image.
bool VerifyImageSignature(const std::string& image) { return VerifyImageSignature(image, FirmwarePublicKey()); }

bool CheckImageModel(const std::string& image, const std::string& modelName) {
  if (image.size() < kModelWindowBytes) {
    return false;
  }
  // The size check above keeps the start, 256, inside the image. The view is cut at the image's
  // end: 500 bytes leave a window of 244.
  const std::string_view window = std::string_view(image).substr(kImageSignatureBytes, kModelWindowBytes);
  return window.find(modelName) != std::string_view::npos;
}
