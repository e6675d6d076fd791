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

#include <fcntl.h>
#include <sys/stat.h>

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
#include "platform/base/FileDescriptor.h"
#include "platform/registry/Registry.h"
#include "platform/win32/Errors.h"
#include "platform/win32/WideString.h"
#include "tools/command-line/CommandLine.h"
#include "tools/command-line/InputFile.h"
#include "tools/command-line/RigCheck.h"
#include "tools/firmware-image/ImageSigning.h"

namespace {

constexpr int kFailed = 1;
// The private key is the signer's alone; the public one anybody may read.
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPublicFileMode = 0644;

const tools::CommandLine kCommandLine(
    "firmware-image",
    "usage: firmware-image keygen PRIVATE.pem PUBLIC.pem\n"
    "       firmware-image make PRIVATE.pem MODEL VERSION OUT [--body FILE | --size BYTES]\n"
    "       firmware-image verify IMAGE [--key PUBLIC.pem] [--model MODEL]\n"
    "       firmware-image [--root DIR] trust PUBLIC.pem\n"
    "keygen writes a new RSA-2048 key pair (the private key readable by its owner only); make signs an\n"
    "image for the interface model named as its pages name it (\"Tessaro 8 USB\", \"Tessaro 16 Thunderbolt\")\n"
    "with a version of numbers and dots (2.5.0); verify checks an image as the web server does; trust makes\n"
    "the web server of the rig's root (--root DIR, else $TESSARO_ROOT) accept images signed with the key.\n"
    "Exit codes: 0 done, 1 it could not be done (or the image is refused), 2 bad arguments.\n");

int Usage(const std::string& problem) { return kCommandLine.Refuse(problem); }

// "2", "2.5", "2.5.0": numbers separated by single dots.
bool IsVersion(const std::string& version) {
  bool digitBefore = false;
  for (char c : version) {
    if (c == '.' && !digitBefore) return false;
    if (c != '.' && (c < '0' || c > '9')) return false;
    digitBefore = c != '.';
  }
  return digitBefore;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::string problem = tools::WhyNotReadable(path);
  std::ifstream stream(path, std::ios::binary);
  if (problem.empty() && !stream) problem = path + " cannot be read";
  if (!problem.empty()) {
    kCommandLine.Fail(problem);
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

// The file holds `bytes` with `mode` from its first byte on, also when it was there before.
bool WriteFile(const std::string& path, const std::string& bytes, mode_t mode = kPublicFileMode) {
  platform::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  bool written = file.IsValid() && fchmod(file.Get(), mode) == 0;
  for (std::size_t done = 0; written && done < bytes.size();) {
    const ssize_t now = ::write(file.Get(), bytes.data() + done, bytes.size() - done);
    written = now > 0;
    done += written ? static_cast<std::size_t>(now) : 0;
  }
  if (!written) std::cerr << "firmware-image: " << path << " cannot be written\n";
  return written;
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
  if (!WriteFile(privatePath, pair.privatePem, kPrivateFileMode) || !WriteFile(publicPath, pair.publicPem)) {
    return kFailed;
  }
  std::cout << "private key " << privatePath << " (readable by you only), public key " << publicPath << "\n";
  return 0;
}

int Make(int argc, char** argv) {
  if (argc != 6 && argc != 8) {
    return Usage("make takes PRIVATE.pem MODEL VERSION OUT [--body FILE | --size BYTES]");
  }
  if (*argv[3] == '\0') {
    return Usage("the model is empty; name it as the interface's page does, such as \"Tessaro 8 USB\"");
  }
  if (!IsVersion(argv[4])) {
    return Usage("a version is numbers separated by dots, such as 2.5.0, not '" + std::string(argv[4]) + "'");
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
        return Usage("--size takes a number of bytes, not '" + std::string(argv[7]) + "'");
      }
      body = Filler(static_cast<std::size_t>(size));
    } else {
      return Usage("make takes --body FILE or --size BYTES after OUT, not '" + std::string(argv[6]) + "'");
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
    return Usage("verify takes IMAGE [--key PUBLIC.pem] [--model MODEL]");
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
      return Usage("unknown option " + std::string(argv[index]));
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
  // The setting lives in the rig's registry: a root with no rig would keep it where no web server reads it.
  if (std::string problem = tools::WhyNoRig(); !problem.empty()) return kCommandLine.Fail(problem);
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
  if (status != ERROR_SUCCESS) return kCommandLine.Fail("the setting cannot be written");
  std::cout << "the web server of " << tools::DescribeRoot() << " now takes images signed with " << publicPath << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto ending = kCommandLine.TakeCommon(&argc, argv)) return *ending;
  if (argc < 2) {
    return Usage("which command?");
  }
  const std::string command = argv[1];
  if (command == "keygen") {
    return argc == 4 ? KeyGen(argv[2], argv[3]) : Usage("keygen takes PRIVATE.pem PUBLIC.pem");
  }
  if (command == "make") {
    return Make(argc, argv);
  }
  if (command == "verify") {
    return argc >= 3 ? Verify(argc, argv) : Usage("verify takes IMAGE [--key PUBLIC.pem] [--model MODEL]");
  }
  if (command == "trust") {
    return argc == 3 ? Trust(argv[2]) : Usage("trust takes PUBLIC.pem");
  }
  return Usage("unknown command '" + command + "'");
}
