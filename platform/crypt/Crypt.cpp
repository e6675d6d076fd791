/*
 * Answers CryptoAPI calls with OpenSSL so that a caller can check an RSA signature over SHA-256
 * data. PEM text becomes DER, the DER becomes a key info block, and the block's key bytes become
 * an EVP_PKEY; a hash is fed separately, and the two meet in CryptVerifySignatureW. Providers,
 * keys and hashes are shared objects in the win32 handle table, and callers hold only their handle
 * values. A provider must exist before a key is imported or a hash created, but neither refers to
 * it afterwards. A refused call returns FALSE and leaves its code in the last error.
 */
#include "platform/crypt/Crypt.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/Errors.h"
#include "platform/win32/HandleTable.h"

namespace platform::crypt {
namespace {

// Turns an OpenSSL free function into a stateless unique_ptr deleter, so the early returns below
// release what they hold.
template <auto Free>
struct OpenSslDeleter {
  template <typename Object>
  void operator()(Object* object) const {
    Free(object);
  }
};
using PublicKeyPointer = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using DigestPointer = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>>;
using PublicKeyInfoPointer = std::unique_ptr<X509_PUBKEY, OpenSslDeleter<X509_PUBKEY_free>>;
using KeyContextPointer = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX_free>>;
using Asn1TypePointer = std::unique_ptr<ASN1_TYPE, OpenSslDeleter<ASN1_TYPE_free>>;

// Holds no state: its handle only shows that a context was acquired and not yet released.
class ProviderObject : public win32::KernelObject {};

class KeyObject : public win32::KernelObject {
 public:
  explicit KeyObject(PublicKeyPointer key) : key_(std::move(key)) {}
  EVP_PKEY* Key() const { return key_.get(); }

 private:
  PublicKeyPointer key_;
};

// A SHA-256 in progress; finished by its first verification, as CryptoAPI's are.
class HashObject : public win32::KernelObject {
 public:
  // The context must already be initialised for its digest, as CryptCreateHash does, because Add
  // and Digest use it as it stands.
  explicit HashObject(DigestPointer context) : context_(std::move(context)) {}

  bool Add(const BYTE* data, DWORD length) {
    std::lock_guard lock(mutex_);
    // A finalised OpenSSL context must not be updated again, so a finished hash refuses data and
    // CryptHashData reports NTE_BAD_HASH_STATE.
    return !finished_ && EVP_DigestUpdate(context_.get(), data, length) == 1;
  }
  // The digest, finishing the hash when it is still open; empty on failure.
  std::vector<unsigned char> Digest() {
    std::lock_guard lock(mutex_);
    if (!finished_) {
      // The final call may write up to EVP_MAX_MD_SIZE bytes, so the buffer starts that large and
      // is then cut to the reported length, 32 for SHA-256.
      digest_.resize(EVP_MAX_MD_SIZE);
      unsigned int length = 0;
      if (EVP_DigestFinal_ex(context_.get(), digest_.data(), &length) != 1) {
        length = 0;
      }
      digest_.resize(length);
      // Set after a failure too: the digest then stays empty for good, and the context is not
      // finalised a second time.
      finished_ = true;
    }
    return digest_;
  }

 private:
  std::mutex mutex_;
  DigestPointer context_;
  bool finished_ = false;
  std::vector<unsigned char> digest_;
};

template <typename Object>
ULONG_PTR Insert(std::shared_ptr<Object> object) {
  // The table passes the callback a handle value, which these objects do not need to know, so it
  // is ignored.
  return reinterpret_cast<ULONG_PTR>(win32::InsertHandle([&](HANDLE) { return object; }));
}

// Callers treat a null result as an unknown handle. The shared pointer keeps the object alive for
// the rest of a call even if another thread removes the handle meanwhile.
template <typename Object>
std::shared_ptr<Object> Reference(ULONG_PTR handle) {
  return win32::ReferenceHandleAs<Object>(reinterpret_cast<HANDLE>(handle));
}

template <typename Object>
BOOL Remove(ULONG_PTR handle, DWORD unknownError) {
  // Looking the object up by its type first lets each kind of handle report its own error code
  // instead of a general one.
  if (!Reference<Object>(handle)) {
    SetLastError(unknownError);
    return FALSE;
  }
  win32::RemoveHandle(reinterpret_cast<HANDLE>(handle));
  return TRUE;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The Base64 text between a "-----BEGIN ...-----" line and the "-----END" line.
bool Base64Body(std::string_view text, std::string_view& body) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "-----END ";
  const size_t begin = text.find(kBegin);
  if (begin == std::string_view::npos) {
    return false;
  }
  // The search starts behind the BEGIN marker, whose own dashes would otherwise match. For
  // "-----BEGIN PUBLIC KEY-----" at offset 0 it starts at 11 and finds the closing dashes at 21,
  // so the body starts at 26.
  const size_t headerEnd = text.find("-----", begin + kBegin.size());
  if (headerEnd == std::string_view::npos) {
    return false;
  }
  const size_t bodyStart = headerEnd + 5;
  const size_t end = text.find(kEnd, bodyStart);
  if (end == std::string_view::npos) {
    return false;
  }
  body = text.substr(bodyStart, end - bodyStart);
  return true;
}

bool DecodeBase64(std::string_view body, std::vector<unsigned char>& bytes) {
  std::string packed;
  for (char character : body) {
    if (character != '\r' && character != '\n' && character != ' ' && character != '\t') {
      packed += character;
    }
  }
  // Base64 comes in groups of four characters, padding included. Line breaks and blanks are
  // dropped before counting, so the line width of the PEM text does not matter.
  if (packed.size() % 4 != 0) {
    return false;
  }
  bytes.resize(packed.size() / 4 * 3);
  const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(packed.data()),
                                     static_cast<int>(packed.size()));
  if (length < 0) {
    return false;
  }
  // The block decoder keeps the padding's zero bytes.
  size_t padding = 0;
  // Each trailing "=" stands for one byte that was not in the data, with two at most. "AQ=="
  // decodes to three bytes, two of them padding, which leaves the single byte 0x01.
  for (size_t index = packed.size(); index > 0 && packed[index - 1] == '=' && padding < 2; --index) {
    ++padding;
  }
  bytes.resize(static_cast<size_t>(length) - padding);
  return true;
}

// The parts of a SubjectPublicKeyInfo, in CryptoAPI's split.
struct DecodedKeyInfo {
  std::string algorithm;
  // The complete DER element with its tag and length, or empty when the algorithm identifier
  // carries no parameters.
  std::vector<unsigned char> parameters;
  std::vector<unsigned char> key;
  DWORD unusedBits = 0;
};

bool DecodeKeyInfo(const BYTE* encoded, DWORD encodedSize, DecodedKeyInfo& decoded) {
  const unsigned char* cursor = encoded;
  PublicKeyInfoPointer info(d2i_X509_PUBKEY(nullptr, &cursor, encodedSize));
  // The decoder moves the cursor past what it read. Requiring it to stop exactly at the end
  // refuses input with bytes after the structure.
  if (!info || cursor != encoded + encodedSize) {
    return false;
  }
  ASN1_OBJECT* algorithm = nullptr;
  const unsigned char* key = nullptr;
  int keyLength = 0;
  X509_ALGOR* algorithmIdentifier = nullptr;
  // The pointers received here belong to info, so the name and the key bytes are copied into
  // decoded before info is freed.
  if (X509_PUBKEY_get0_param(&algorithm, &key, &keyLength, &algorithmIdentifier, info.get()) != 1) {
    return false;
  }
  char name[128];
  const int nameLength = OBJ_obj2txt(name, sizeof name, algorithm, 1);
  // OBJ_obj2txt returns the full length even when it had to truncate, so a result of 128 or more
  // means the dotted name did not fit.
  if (nameLength <= 0 || nameLength >= static_cast<int>(sizeof name)) {
    return false;
  }
  decoded.algorithm.assign(name, static_cast<size_t>(nameLength));
  decoded.key.assign(key, key + keyLength);
  const ASN1_OBJECT* ignored = nullptr;
  int parameterType = V_ASN1_UNDEF;
  const void* parameterValue = nullptr;
  X509_ALGOR_get0(&ignored, &parameterType, &parameterValue, algorithmIdentifier);
  if (parameterType != V_ASN1_UNDEF) {
    // OpenSSL hands out the parameters as a type and a value, while CryptoAPI wants them encoded.
    // Wrapping them in an ASN1_TYPE lets them be encoded again; the NULL of an RSA key becomes 05
    // 00.
    Asn1TypePointer parameters(ASN1_TYPE_new());
    if (!parameters || ASN1_TYPE_set1(parameters.get(), parameterType, parameterValue) != 1) {
      return false;
    }
    // With a null pointer i2d allocates the output itself, which is why it is given back with
    // OPENSSL_free below.
    unsigned char* der = nullptr;
    const int derLength = i2d_ASN1_TYPE(parameters.get(), &der);
    if (derLength <= 0) {
      return false;
    }
    decoded.parameters.assign(der, der + derLength);
    OPENSSL_free(der);
  }
  return true;
}

}  // namespace
}  // namespace platform::crypt

using namespace platform::crypt;

BOOL CryptStringToBinaryA(const char* text, DWORD length, DWORD flags, BYTE* binary, DWORD* binarySize, DWORD* skip,
                          DWORD* usedFlags) {
  if (!text || !binarySize) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (flags != CRYPT_STRING_BASE64HEADER) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // A length of zero means that the text ends at its first NUL.
  const std::string_view whole(text, length ? length : std::strlen(text));
  std::string_view body;
  std::vector<unsigned char> bytes;
  if (!Base64Body(whole, body) || !DecodeBase64(body, bytes)) {
    return Fail(ERROR_INVALID_DATA);
  }
  // Both optional outputs are filled before the buffer is looked at, so a size query or a too
  // small buffer yields them as well. The marker is certain to be found, since Base64Body needed
  // it.
  if (skip) {
    *skip = static_cast<DWORD>(whole.find("-----BEGIN "));
  }
  if (usedFlags) {
    *usedFlags = CRYPT_STRING_BASE64HEADER;
  }
  // The variable carries the capacity in and the needed size out, so the capacity must be read
  // before it is overwritten. After ERROR_MORE_DATA the caller therefore knows how much to
  // allocate.
  const DWORD available = *binarySize;
  *binarySize = static_cast<DWORD>(bytes.size());
  if (!binary) {
    return TRUE;
  }
  if (available < bytes.size()) {
    return Fail(ERROR_MORE_DATA);
  }
  std::copy(bytes.begin(), bytes.end(), binary);
  return TRUE;
}

BOOL CryptDecodeObjectEx(DWORD encoding, const char* structType, const BYTE* encoded, DWORD encodedSize, DWORD flags,
                         CRYPT_DECODE_PARA*, void* structInfo, DWORD* structInfoSize) {
  // The structure type is a small number cast to a pointer, so it is compared as a pointer and
  // must never be read as a string.
  if (!(encoding & X509_ASN_ENCODING) || structType != X509_PUBLIC_KEY_INFO || flags != 0 || !structInfoSize) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  DecodedKeyInfo decoded;
  if (!encoded || !DecodeKeyInfo(encoded, encodedSize, decoded)) {
    return Fail(CRYPT_E_ASN1_BADTAG);
  }
  // The structure first, then the bytes it points to, in one block.
  const size_t needed =
      sizeof(CERT_PUBLIC_KEY_INFO) + decoded.algorithm.size() + 1 + decoded.parameters.size() + decoded.key.size();
  // For an RSA key the name takes 21 bytes with its NUL and the parameters 2, added to the
  // structure and the key bytes. The capacity is saved first because the next line replaces it.
  const DWORD available = *structInfoSize;
  *structInfoSize = static_cast<DWORD>(needed);
  if (!structInfo) {
    return TRUE;
  }
  if (available < needed) {
    return Fail(ERROR_MORE_DATA);
  }
  auto* info = static_cast<CERT_PUBLIC_KEY_INFO*>(structInfo);
  BYTE* data = static_cast<BYTE*>(structInfo) + sizeof(CERT_PUBLIC_KEY_INFO);
  // The pointers stored from here on lead into the caller's own block. They hold only while that
  // block stays where it is, so a copy of it would still point into the first one.
  info->Algorithm.pszObjId = reinterpret_cast<char*>(data);
  std::memcpy(data, decoded.algorithm.c_str(), decoded.algorithm.size() + 1);
  data += decoded.algorithm.size() + 1;
  info->Algorithm.Parameters = {static_cast<DWORD>(decoded.parameters.size()),
                                decoded.parameters.empty() ? nullptr : data};
  std::copy(decoded.parameters.begin(), decoded.parameters.end(), data);
  data += decoded.parameters.size();
  info->PublicKey = {static_cast<DWORD>(decoded.key.size()), data, decoded.unusedBits};
  std::copy(decoded.key.begin(), decoded.key.end(), data);
  return TRUE;
}

BOOL CryptAcquireContextW(HCRYPTPROV* provider, const WCHAR* container, const WCHAR* providerName, DWORD providerType,
                          DWORD flags) {
  if (!provider) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // There are no stored keys to open, so naming a container is refused like any flag value other
  // than CRYPT_VERIFYCONTEXT.
  if (container || flags != CRYPT_VERIFYCONTEXT) {
    return Fail(NTE_BAD_FLAGS);
  }
  if (providerType != PROV_RSA_AES) {
    return Fail(NTE_PROV_TYPE_NOT_DEF);
  }
  // The name is optional; when given, its text must match exactly.
  if (providerName && std::u16string_view(providerName) != MS_ENH_RSA_AES_PROV_W) {
    return Fail(NTE_KEYSET_NOT_DEF);
  }
  *provider = Insert(std::make_shared<ProviderObject>());
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  if (flags != 0) {
    return Fail(NTE_BAD_FLAGS);
  }
  return Remove<ProviderObject>(provider, NTE_BAD_UID);
}

BOOL CryptImportPublicKeyInfo(HCRYPTPROV provider, DWORD encoding, CERT_PUBLIC_KEY_INFO* info, HCRYPTKEY* key) {
  if (!Reference<ProviderObject>(provider)) {
    return Fail(NTE_BAD_UID);
  }
  if (!(encoding & X509_ASN_ENCODING) || !info || !key || !info->Algorithm.pszObjId) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Wrapping the C string in a string_view compares the characters rather than the two pointers.
  if (std::string_view(info->Algorithm.pszObjId) != szOID_RSA_RSA) {
    return Fail(NTE_BAD_ALGID);
  }
  const unsigned char* cursor = info->PublicKey.pbData;
  if (!cursor || info->PublicKey.cUnusedBits != 0) {
    return Fail(CRYPT_E_BAD_ENCODE);
  }
  // The bit string of an RSA key info holds an RSAPublicKey structure, which is what d2i_PublicKey
  // parses. The key gets its own copy of the numbers, so the caller may free the info block
  // afterwards.
  PublicKeyPointer publicKey(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, info->PublicKey.cbData));
  if (!publicKey || cursor != info->PublicKey.pbData + info->PublicKey.cbData) {
    return Fail(CRYPT_E_BAD_ENCODE);
  }
  *key = Insert(std::make_shared<KeyObject>(std::move(publicKey)));
  return TRUE;
}

BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* dataSize, DWORD flags) {
  auto object = Reference<KeyObject>(key);
  if (!object) {
    return Fail(NTE_BAD_KEY);
  }
  if (flags != 0) {
    return Fail(NTE_BAD_FLAGS);
  }
  if (param != KP_KEYLEN || !dataSize) {
    return Fail(NTE_BAD_TYPE);
  }
  const DWORD bits = static_cast<DWORD>(EVP_PKEY_get_bits(object->Key()));
  // The same size protocol as in the decoding calls: the capacity is read first, then replaced by
  // the four bytes needed, and a null buffer only asks for the size.
  const DWORD available = *dataSize;
  *dataSize = sizeof bits;
  if (!data) {
    return TRUE;
  }
  if (available < sizeof bits) {
    return Fail(ERROR_MORE_DATA);
  }
  std::memcpy(data, &bits, sizeof bits);
  return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY key) { return Remove<KeyObject>(key, NTE_BAD_KEY); }

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
  if (!Reference<ProviderObject>(provider)) {
    return Fail(NTE_BAD_UID);
  }
  if (!hash) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (algorithm != CALG_SHA_256) {
    return Fail(NTE_BAD_ALGID);
  }
  if (key != 0) {
    return Fail(NTE_BAD_KEY);  // keyed hashes are not offered
  }
  if (flags != 0) {
    return Fail(NTE_BAD_FLAGS);
  }
  DigestPointer context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  *hash = Insert(std::make_shared<HashObject>(std::move(context)));
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
  auto object = Reference<HashObject>(hash);
  if (!object) {
    return Fail(NTE_BAD_HASH);
  }
  if (flags != 0) {
    return Fail(NTE_BAD_FLAGS);
  }
  // A null pointer is accepted with length zero, which adds nothing to the hash.
  if (!data && length != 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!object->Add(data, length)) {
    return Fail(NTE_BAD_HASH_STATE);
  }
  return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hash) { return Remove<HashObject>(hash, NTE_BAD_HASH); }

BOOL CryptVerifySignatureW(HCRYPTHASH hash, const BYTE* signature, DWORD signatureLength, HCRYPTKEY key, const WCHAR*,
                           DWORD flags) {
  auto hashObject = Reference<HashObject>(hash);
  if (!hashObject) {
    return Fail(NTE_BAD_HASH);
  }
  auto keyObject = Reference<KeyObject>(key);
  if (!keyObject) {
    return Fail(NTE_BAD_KEY);
  }
  if (flags != 0) {
    return Fail(NTE_BAD_FLAGS);
  }
  // This check comes before the digest is taken, so a signature of the wrong length leaves the
  // hash open for more data. The length must equal the key's size, 256 bytes for 2048 bits.
  if (!signature || signatureLength != static_cast<DWORD>(EVP_PKEY_get_size(keyObject->Key()))) {
    return Fail(NTE_BAD_SIGNATURE);
  }
  // From here on the hash is finished, whether or not the signature matches. Its digest is kept,
  // so the same hash can be verified again.
  const std::vector<unsigned char> digest = hashObject->Digest();
  if (digest.empty()) {
    return Fail(NTE_BAD_HASH_STATE);
  }
  // OpenSSL takes the signature most significant byte first.
  std::vector<unsigned char> bigEndian(signature, signature + signatureLength);
  std::reverse(bigEndian.begin(), bigEndian.end());
  KeyContextPointer context(EVP_PKEY_CTX_new(keyObject->Key(), nullptr));
  // EVP_PKEY_verify gets a finished digest, not the message, so it has to be told which hash made
  // it: PKCS #1 v1.5 padding embeds the hash's identifier, which is compared too.
  if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1) {
    return Fail(NTE_BAD_KEY);
  }
  if (EVP_PKEY_verify(context.get(), bigEndian.data(), bigEndian.size(), digest.data(), digest.size()) != 1) {
    return Fail(NTE_BAD_SIGNATURE);
  }
  return TRUE;
}
