#pragma once
// The public key that firmware images must be signed for. It is a trust anchor,
// not a secret: a setting with a built-in default, which only an administrator
// can change, so that a site (or a test rig) can sign its own images.

#include <string>

inline constexpr const char16_t* kFirmwarePublicKeyKey = u"SOFTWARE\\Quvo\\Tessaro";
inline constexpr const char16_t* kFirmwarePublicKeyValue = u"FirmwarePublicKey";

// The key of the interfaces' released firmware, as a PEM public-key block.
extern const char kDefaultFirmwarePublicKey[];

// The setting's text when the value exists (whatever it holds: a value that is
// no key refuses every image rather than fall back to the default), else the
// default. A value that is not a string gives an empty text.
std::string FirmwarePublicKey();
