// firmware-image keygen PRIVATE.pem PUBLIC.pem
// firmware-image make PRIVATE.pem MODEL VERSION OUT [--body FILE | --size BYTES]
// firmware-image verify IMAGE [--key PUBLIC.pem] [--model MODEL]
// firmware-image trust PUBLIC.pem
//
// Makes the signed firmware images that interfaces in USB update mode take.
// "keygen" writes a new RSA-2048 key pair; "make" signs a payload naming the
// model and the version, with the body read from a file or, for tests and
// benchmarks, that many bytes of filler. "verify" checks an image as the web
// server does, against the given key or else the server's setting. "trust"
// makes the web server of this rig's root accept images signed for that key
// (the "FirmwarePublicKey" setting, an administrator's change). Exit code 0
// when the command did what it says, 1 when it did not, 2 on a usage error.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "HTTPServer/Firmware/FirmwareImage.h"
#include "HTTPServer/Firmware/FirmwarePublicKey.h"
#include "platform/registry/Registry.h"
#include "platform/win32/Errors.h"
#include "platform/win32/WideString.h"
#include "tools/firmware-image/ImageSigning.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

int Usage() {
  std::cerr << "usage: firmware-image keygen PRIVATE.pem PUBLIC.pem\n"
               "       firmware-image make PRIVATE.pem MODEL VERSION OUT [--body FILE | --size BYTES]\n"
               "       firmware-image verify IMAGE [--key PUBLIC.pem] [--model MODEL]\n"
               "       firmware-image trust PUBLIC.pem\n";
  return kUsageError;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    std::cerr << path << ": cannot be read\n";
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  if (!stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !stream.flush()) {
    std::cerr << path << ": cannot be written\n";
    return false;
  }
  return true;
}

// Filler that differs from byte to byte, so a misplaced chunk shows.
std::string Filler(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t index = 0; index < size; ++index) {
    bytes[index] = static_cast<char>((index * 131 + 7) >> 3);
  }
  return bytes;
}

int KeyGen(const std::string& privatePath, const std::string& publicPath) {
  const firmware_image::KeyPair pair = firmware_image::GenerateKeyPair();
  if (pair.privatePem.empty() || pair.publicPem.empty()) {
    std::cerr << "no key pair could be made\n";
    return kFailed;
  }
  return WriteFile(privatePath, pair.privatePem) && WriteFile(publicPath, pair.publicPem) ? 0 : kFailed;
}

int Make(int argc, char** argv) {
  if (argc != 6 && argc != 8) {
    return Usage();
  }
  std::string body;
  if (argc == 8) {
    char* end = nullptr;
    if (std::strcmp(argv[6], "--body") == 0) {
      auto read = ReadFile(argv[7]);
      if (!read) {
        return kFailed;
      }
      body = std::move(*read);
    } else if (std::strcmp(argv[6], "--size") == 0 && *argv[7] && *argv[7] != '-') {
      const unsigned long long size = std::strtoull(argv[7], &end, 10);
      if (*end) {
        return Usage();
      }
      body = Filler(static_cast<std::size_t>(size));
    } else {
      return Usage();
    }
  }
  const auto privatePem = ReadFile(argv[2]);
  if (!privatePem) {
    return kFailed;
  }
  const auto payload = firmware_image::MakePayload(argv[3], argv[4], body);
  if (!payload) {
    std::cerr << "the model name must be shorter than " << firmware_image::kModelFieldBytes
              << " bytes and the version shorter than " << firmware_image::kVersionFieldBytes << "\n";
    return kFailed;
  }
  const auto image = firmware_image::SignPayload(*privatePem, *payload);
  if (!image) {
    std::cerr << argv[2] << ": no RSA-2048 private key\n";
    return kFailed;
  }
  return WriteFile(argv[5], *image) ? 0 : kFailed;
}

int Verify(int argc, char** argv) {
  if (argc % 2 != 1) {
    return Usage();
  }
  std::optional<std::string> key;
  std::optional<std::string> model;
  for (int index = 3; index < argc; index += 2) {
    if (std::strcmp(argv[index], "--key") == 0) {
      key = ReadFile(argv[index + 1]);
      if (!key) {
        return kFailed;
      }
    } else if (std::strcmp(argv[index], "--model") == 0) {
      model = argv[index + 1];
    } else {
      return Usage();
    }
  }
  const auto image = ReadFile(argv[2]);
  if (!image) {
    return kFailed;
  }
  const bool signatureGood = VerifyImageSignature(*image, key ? *key : FirmwarePublicKey());
  std::cout << "signature: " << (signatureGood ? "good" : "bad") << "\n";
  bool modelGood = true;
  if (model) {
    modelGood = CheckImageModel(*image, *model);
    std::cout << "model " << *model << ": " << (modelGood ? "named" : "not named") << "\n";
  }
  return signatureGood && modelGood ? 0 : kFailed;
}

int Trust(const std::string& publicPath) {
  const auto pem = ReadFile(publicPath);
  if (!pem) {
    return kFailed;
  }
  if (!IsFirmwarePublicKey(*pem)) {
    std::cerr << publicPath << ": no RSA-2048 public key\n";
    return kFailed;
  }
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kFirmwarePublicKeyKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    std::cerr << "the setting cannot be written\n";
    return kFailed;
  }
  const std::u16string text = platform::win32::Utf8ToWide(*pem);
  const LSTATUS status =
      RegSetValueExW(key, kFirmwarePublicKeyValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 0 : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    return Usage();
  }
  const std::string command = argv[1];
  if (command == "keygen" && argc == 4) {
    return KeyGen(argv[2], argv[3]);
  }
  if (command == "make") {
    return Make(argc, argv);
  }
  if (command == "verify") {
    return Verify(argc, argv);
  }
  if (command == "trust" && argc == 3) {
    return Trust(argv[2]);
  }
  return Usage();
}
