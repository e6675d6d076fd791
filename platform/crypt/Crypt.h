#pragma once
// The CryptoAPI calls that check a signature: PEM decoding, public-key import,
// SHA-256 hashing and RSA PKCS #1 v1.5 verification, done with OpenSSL. Byte
// orders stay CryptoAPI's: a signature is passed least significant byte first.
// Only verification contexts exist; there are no key containers.

#include "platform/base/WindowsTypes.h"

using HCRYPTPROV = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using ALG_ID = UINT;

struct CRYPT_DECODE_PARA;

// A counted byte block; the decoded key info points into its own allocation.
struct CRYPT_OBJID_BLOB {
  DWORD cbData;
  BYTE* pbData;
};

struct CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  DWORD cUnusedBits;
};

struct CRYPT_ALGORITHM_IDENTIFIER {
  char* pszObjId;
  CRYPT_OBJID_BLOB Parameters;
};

struct CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
};

inline constexpr DWORD CRYPT_STRING_BASE64HEADER = 0x0;
inline constexpr DWORD X509_ASN_ENCODING = 0x1;
inline constexpr DWORD PKCS_7_ASN_ENCODING = 0x10000;
inline const char* const X509_PUBLIC_KEY_INFO = reinterpret_cast<const char*>(static_cast<ULONG_PTR>(8));
inline constexpr const char* szOID_RSA_RSA = "1.2.840.113549.1.1.1";

inline constexpr DWORD PROV_RSA_AES = 24;
inline constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
inline constexpr const WCHAR* MS_ENH_RSA_AES_PROV_W = u"Microsoft Enhanced RSA and AES Cryptographic Provider";

inline constexpr ALG_ID CALG_SHA_256 = 0x0000800C;
inline constexpr DWORD KP_KEYLEN = 9;

// The errors these calls leave in GetLastError (HRESULT values, as on Windows).
inline constexpr DWORD NTE_BAD_HASH = 0x80090002;
inline constexpr DWORD NTE_BAD_KEY = 0x80090003;
inline constexpr DWORD NTE_BAD_SIGNATURE = 0x80090006;
inline constexpr DWORD NTE_BAD_ALGID = 0x80090008;
inline constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
inline constexpr DWORD NTE_BAD_TYPE = 0x8009000A;
inline constexpr DWORD NTE_BAD_UID = 0x80090001;
inline constexpr DWORD NTE_BAD_HASH_STATE = 0x8009000C;
inline constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017;
inline constexpr DWORD NTE_KEYSET_NOT_DEF = 0x80090019;
inline constexpr DWORD CRYPT_E_ASN1_BADTAG = 0x8009310B;
inline constexpr DWORD CRYPT_E_BAD_ENCODE = 0x80092002;

BOOL CryptStringToBinaryA(const char* text, DWORD length, DWORD flags, BYTE* binary, DWORD* binarySize, DWORD* skip,
                          DWORD* usedFlags);
// Only X509_PUBLIC_KEY_INFO; without output buffer it reports the size the
// structure and the data it points to need together.
BOOL CryptDecodeObjectEx(DWORD encoding, const char* structType, const BYTE* encoded, DWORD encodedSize, DWORD flags,
                         CRYPT_DECODE_PARA* decodePara, void* structInfo, DWORD* structInfoSize);
BOOL CryptAcquireContextW(HCRYPTPROV* provider, const WCHAR* container, const WCHAR* providerName, DWORD providerType,
                          DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
BOOL CryptImportPublicKeyInfo(HCRYPTPROV provider, DWORD encoding, CERT_PUBLIC_KEY_INFO* info, HCRYPTKEY* key);
// Only KP_KEYLEN: the key's size in bits, as a DWORD.
BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* dataSize, DWORD flags);
BOOL CryptDestroyKey(HCRYPTKEY key);
BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);
// Once a hash has been used for a verification it takes no more data.
BOOL CryptVerifySignatureW(HCRYPTHASH hash, const BYTE* signature, DWORD signatureLength, HCRYPTKEY key,
                           const WCHAR* description, DWORD flags);
