/*
 * Checks the CryptoAPI calls against signatures that OpenSSL makes with fresh RSA keys. Signer
 * supplies the public key as PEM and signs messages; the fixture's ImportKey takes the PEM through
 * decoding and import, and Verify then hashes a message and checks a signature with that key.
 * ImportKey must come before Verify, which uses the provider and key it stored. The handles sit in
 * the fixture, where TearDown releases those that are not zero. Tests read the last error straight
 * after the failing call, before another call can replace it.
 */
#include "platform/crypt/Crypt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/Errors.h"

namespace {

// A key pair made for this run, signing as the vendor's tools do.
class Signer {
 public:
  // Owns the key pair, which the destructor frees.
  explicit Signer(int bits) : key_(EVP_RSA_gen(static_cast<unsigned>(bits))) {}
  ~Signer() { EVP_PKEY_free(key_); }

  std::string PublicPem() const {
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(memory, key_);
    char* data = nullptr;
    // The data pointer leads into the BIO's own memory, so the text is copied into a string before
    // the BIO is freed.
    const long length = BIO_get_mem_data(memory, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(memory);
    return pem;
  }

  // RSASSA-PKCS1-v1_5 over SHA-256 of `message`, most significant byte first.
  std::vector<BYTE> Sign(const std::string& message) const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_Digest(message.data(), message.size(), digest, &digestLength, EVP_sha256(), nullptr);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key_, nullptr);
    EVP_PKEY_sign_init(context);
    EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(context, EVP_sha256());
    size_t length = 0;
    // With a null output this call only reports the largest signature size, 256 bytes for a
    // 2048-bit key; the second call signs into a buffer of that size.
    EVP_PKEY_sign(context, nullptr, &length, digest, digestLength);
    std::vector<BYTE> signature(length);
    EVP_PKEY_sign(context, signature.data(), &length, digest, digestLength);
    EVP_PKEY_CTX_free(context);
    return signature;
  }

 private:
  EVP_PKEY* key_;
};

std::vector<BYTE> Reversed(std::vector<BYTE> bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

// The calls in the order a signature check makes them, each released at the end.
class CryptTest : public ::testing::Test {
 protected:
  // One key pair serves the whole suite, so the slow RSA key generation is not repeated for each
  // test.
  static void SetUpTestSuite() { signer_ = new Signer(2048); }
  static void TearDownTestSuite() { delete signer_; }

  // Zero means that there is nothing to release. A test that destroys a handle itself must set the
  // member back to zero, or the second release here fails the test.
  void TearDown() override {
    if (hash_) {
      EXPECT_TRUE(CryptDestroyHash(hash_));
    }
    if (key_) {
      EXPECT_TRUE(CryptDestroyKey(key_));
    }
    if (provider_) {
      EXPECT_TRUE(CryptReleaseContext(provider_, 0));
    }
  }

  std::vector<BYTE> DecodePem(const std::string& pem) {
    DWORD size = 0;
    // The first call, without a buffer, stores the needed size, and the second takes the same
    // variable as its capacity.
    EXPECT_TRUE(CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr));
    std::vector<BYTE> der(size);
    EXPECT_TRUE(CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr));
    return der;
  }

  // Returns false when the key info or the import is refused, while a failure in the PEM text or
  // the provider is recorded as a test failure of its own.
  bool ImportKey(const std::string& pem) {
    const std::vector<BYTE> der = DecodePem(pem);
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), static_cast<DWORD>(der.size()), 0,
                             nullptr, nullptr, &size)) {
      return false;
    }
    // The decoded structure points into this buffer, so it must not be resized between the
    // decoding and the import.
    info_.resize(size);
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), static_cast<DWORD>(der.size()), 0,
                             nullptr, info_.data(), &size)) {
      return false;
    }
    EXPECT_TRUE(CryptAcquireContextW(&provider_, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    return CryptImportPublicKeyInfo(provider_, X509_ASN_ENCODING, reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info_.data()),
                                    &key_);
  }

  bool Verify(const std::string& message, const std::vector<BYTE>& signature) {
    // Overwrites the stored handle without releasing it, so a test that verifies more than once
    // has to destroy the hash in between.
    EXPECT_TRUE(CryptCreateHash(provider_, CALG_SHA_256, 0, 0, &hash_));
    EXPECT_TRUE(
        CryptHashData(hash_, reinterpret_cast<const BYTE*>(message.data()), static_cast<DWORD>(message.size()), 0));
    return CryptVerifySignatureW(hash_, signature.data(), static_cast<DWORD>(signature.size()), key_, nullptr, 0);
  }

  static Signer* signer_;
  std::vector<BYTE> info_;
  HCRYPTPROV provider_ = 0;
  HCRYPTKEY key_ = 0;
  HCRYPTHASH hash_ = 0;
};

Signer* CryptTest::signer_ = nullptr;

TEST_F(CryptTest, ASignatureIsTakenLeastSignificantByteFirst) {
  ASSERT_TRUE(ImportKey(signer_->PublicPem()));
  const std::vector<BYTE> signature = signer_->Sign("payload");
  // Signer returns OpenSSL's byte order, so the signature is turned round to the order the call
  // expects.
  EXPECT_TRUE(Verify("payload", Reversed(signature)));
}

TEST_F(CryptTest, ASignatureInOpenSslsOrderIsBad) {
  ASSERT_TRUE(ImportKey(signer_->PublicPem()));
  // The signature has the right length, so it passes the length check and is refused by the RSA
  // verification itself.
  EXPECT_FALSE(Verify("payload", signer_->Sign("payload")));
  EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);
}

TEST_F(CryptTest, ASignatureOfOtherDataOrOfAnotherLengthIsBad) {
  ASSERT_TRUE(ImportKey(signer_->PublicPem()));
  std::vector<BYTE> shortened = Reversed(signer_->Sign("payload"));
  shortened.pop_back();
  // The two cases fail at different points: the changed last letter gives another digest, while
  // the 255-byte signature is refused by its length before the digest is taken.
  for (const auto& [message, signature] : {std::pair{std::string("payloaD"), Reversed(signer_->Sign("payload"))},
                                           std::pair{std::string("payload"), shortened}}) {
    EXPECT_FALSE(Verify(message, signature)) << message << " " << signature.size();
    EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);
    EXPECT_TRUE(CryptDestroyHash(hash_));
    hash_ = 0;
  }
}

TEST_F(CryptTest, AnEmptyMessageHasItsOwnSignature) {
  ASSERT_TRUE(ImportKey(signer_->PublicPem()));
  // No bytes are hashed, yet SHA-256 still yields a full 32-byte digest, so this is not mistaken
  // for a failed hash.
  EXPECT_TRUE(Verify("", Reversed(signer_->Sign(""))));
}

TEST_F(CryptTest, AHashTakesNoDataAfterItsVerification) {
  ASSERT_TRUE(ImportKey(signer_->PublicPem()));
  ASSERT_TRUE(Verify("payload", Reversed(signer_->Sign("payload"))));
  const BYTE more = 1;
  // The handle is still valid here; the data is refused because the verification finished the
  // hash.
  EXPECT_FALSE(CryptHashData(hash_, &more, 1, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
}

TEST_F(CryptTest, AnImportedKeyTellsItsLength) {
  ASSERT_TRUE(ImportKey(signer_->PublicPem()));
  DWORD bits = 0;
  DWORD size = sizeof bits;
  ASSERT_TRUE(CryptGetKeyParam(key_, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &size, 0));
  EXPECT_EQ(bits, 2048u);
}

TEST_F(CryptTest, TheDecodedInfoNamesRsaAndHoldsItsOwnBytes) {
  const std::vector<BYTE> der = DecodePem(signer_->PublicPem());
  DWORD size = 0;
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), static_cast<DWORD>(der.size()),
                                  0, nullptr, nullptr, &size));
  std::vector<BYTE> block(size);
  // A variable of its own, because the failing call overwrites it with the needed size while size
  // has to stay intact for the next call.
  DWORD tooSmall = size - 1;
  EXPECT_FALSE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), static_cast<DWORD>(der.size()),
                                   0, nullptr, block.data(), &tooSmall));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), static_cast<DWORD>(der.size()),
                                  0, nullptr, block.data(), &size));
  const auto* info = reinterpret_cast<const CERT_PUBLIC_KEY_INFO*>(block.data());
  EXPECT_STREQ(info->Algorithm.pszObjId, szOID_RSA_RSA);
  // The parameters of an RSA key are an ASN.1 NULL, whose encoding is the tag 05 and the length
  // 00.
  EXPECT_EQ(std::vector<BYTE>(info->Algorithm.Parameters.pbData,
                              info->Algorithm.Parameters.pbData + info->Algorithm.Parameters.cbData),
            (std::vector<BYTE>{0x05, 0x00}));
  const BYTE* end = block.data() + block.size();
  EXPECT_GT(info->PublicKey.pbData, block.data());
  // The key bytes come last in the block, so ending exactly at its end shows that the reported
  // size has nothing missing and nothing to spare.
  EXPECT_EQ(info->PublicKey.pbData + info->PublicKey.cbData, end);
}

TEST_F(CryptTest, TextThatIsNoPemOrNoKeyIsRefused) {
  const std::vector<BYTE> der = DecodePem(signer_->PublicPem());
  // The first two texts have no BEGIN line. "@@@@" has a valid length but no Base64 characters,
  // and "AAA" is not a multiple of four characters.
  for (const std::string text : {"", "no pem at all", "-----BEGIN PUBLIC KEY-----\n@@@@\n-----END PUBLIC KEY-----\n",
                                 "-----BEGIN PUBLIC KEY-----\nAAA\n-----END PUBLIC KEY-----\n"}) {
    DWORD size = 0;
    EXPECT_FALSE(CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        << text;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  }
  // Without its last byte the DER is shorter than its outer length says, so the parser refuses it.
  std::vector<BYTE> truncated(der.begin(), der.end() - 1);
  DWORD size = 0;
  EXPECT_FALSE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, truncated.data(),
                                   static_cast<DWORD>(truncated.size()), 0, nullptr, nullptr, &size));
}

TEST_F(CryptTest, AnotherKeysSignatureIsBad) {
  // Both keys have 2048 bits, so the signature passes the length check and only the RSA
  // verification can tell them apart.
  Signer other(2048);
  ASSERT_TRUE(ImportKey(signer_->PublicPem()));
  EXPECT_FALSE(Verify("payload", Reversed(other.Sign("payload"))));
}

TEST_F(CryptTest, OnlyVerificationContextsOfTheAesProviderExist) {
  HCRYPTPROV provider = 0;
  // Each of the three calls departs in one respect: the flags, the provider name, then the
  // provider type. The accepted call after them shows that the name may be left out.
  EXPECT_FALSE(CryptAcquireContextW(&provider, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0));
  EXPECT_FALSE(CryptAcquireContextW(&provider, nullptr, u"Another Provider", PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  EXPECT_FALSE(CryptAcquireContextW(&provider, nullptr, nullptr, 1, CRYPT_VERIFYCONTEXT));
  ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  HCRYPTHASH hash = 0;
  EXPECT_FALSE(CryptCreateHash(provider, 0x8004 /* SHA-1 */, 0, 0, &hash));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  EXPECT_TRUE(CryptReleaseContext(provider, 0));
  EXPECT_FALSE(CryptReleaseContext(provider, 0));
  // The algorithm is a valid one this time, so the refusal comes from the released provider
  // handle.
  EXPECT_FALSE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash));
  EXPECT_EQ(GetLastError(), NTE_BAD_UID);
}

TEST_F(CryptTest, ReleasedHandlesAreUnknown) {
  ASSERT_TRUE(ImportKey(signer_->PublicPem()));
  ASSERT_TRUE(CryptCreateHash(provider_, CALG_SHA_256, 0, 0, &hash_));
  ASSERT_TRUE(CryptDestroyHash(hash_));
  // Null data of length zero would be accepted for a live hash, so the error can only come from
  // the handle.
  EXPECT_FALSE(CryptHashData(hash_, nullptr, 0, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
  ASSERT_TRUE(CryptDestroyKey(key_));
  EXPECT_FALSE(CryptDestroyKey(key_));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
  // Both handles are already released, so TearDown must not try them again.
  hash_ = 0;
  key_ = 0;
}

}  // namespace
