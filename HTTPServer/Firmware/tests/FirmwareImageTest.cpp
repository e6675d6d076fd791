/*
 * Exercises the two checks on a firmware image, its signature and its model name, and the choice
 * of the public key the signature is checked against. An image is a 256-byte signature followed by
 * the payload it covers; the helpers build such images from a patterned payload and one key pair
 * the tests share. Tests that pass a key to the check depend on no setting. Those using the
 * one-argument form take the key from the registry, so they create a ScopedTestRoot before the
 * setting is written or read.
 */
#include "HTTPServer/Firmware/FirmwareImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "HTTPServer/Firmware/FirmwarePublicKey.h"
#include "platform/debug/DebugOutput.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/registry/RegistryStore.h"
#include "platform/registry/RegistryString.h"
#include "tools/firmware-image/ImageSigning.h"

namespace {

using firmware_image::KeyPair;

// Generated on the first call and then kept for the whole run, so that an image signed in one call
// matches the public key fetched in another.
const KeyPair& Keys() {
  static const KeyPair keys = firmware_image::GenerateKeyPair();
  return keys;
}

std::string Signed(const std::string& payload, const KeyPair& keys = Keys()) {
  return firmware_image::SignPayload(keys.privatePem, payload).value();
}

// Byte n is n * 7 + 1 cut to 8 bits: 1, 8, 15, and byte 37 is 260 - 256 = 4. As 7 is odd, 256
// bytes in a row hold every value once, the zero byte included.
std::string Payload(std::size_t size) {
  std::string payload(size, '\0');
  for (std::size_t index = 0; index < size; ++index) {
    payload[index] = static_cast<char>(index * 7 + 1);
  }
  return payload;
}

// A failed ASSERT_TRUE ends only this helper; the calling test goes on with the failure recorded.
void SetKeySetting(const platform::registry::RegistryValue& value) {
  platform::registry::RegistryStore store;
  const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvo\\Tessaro";
  ASSERT_TRUE(store.CreateKey(key));
  ASSERT_TRUE(store.SetValue(key, "FirmwarePublicKey", value));
}

void SetKeySetting(const std::string& pem) {
  SetKeySetting(platform::registry::StringValue(std::u16string(pem.begin(), pem.end())));
}

TEST(FirmwareSignatureTest, AnImageSignedWithTheKeyPasses) {
  EXPECT_TRUE(VerifyImageSignature(Signed(Payload(1000)), Keys().publicPem));
}

TEST(FirmwareSignatureTest, ASignatureStoredLeastSignificantByteFirstFails) {
  std::string image = Signed(Payload(1000));
  // Only the signature is turned round; the payload stays as signed, so the failure comes from the
  // byte order alone. RSA signatures are defined most significant byte first.
  std::reverse(image.begin(), image.begin() + kImageSignatureBytes);
  EXPECT_FALSE(VerifyImageSignature(image, Keys().publicPem));
}

TEST(FirmwareSignatureTest, ChangingAnyByteFails) {
  const std::string image = Signed(Payload(700));
  // Offsets 0 to 255 hit the signature, 256 and up the payload, whose last byte here is 955. One
  // flipped bit must fail in either part.
  for (std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{128}, std::size_t{255}, std::size_t{256},
                             std::size_t{257}, std::size_t{639}, image.size() - 1}) {
    std::string changed = image;
    changed[offset] = static_cast<char>(changed[offset] ^ 0x01);
    EXPECT_FALSE(VerifyImageSignature(changed, Keys().publicPem)) << offset;
  }
  // The payload's length is covered too: one zero byte more or one byte less changes what was
  // signed.
  EXPECT_FALSE(VerifyImageSignature(image + '\0', Keys().publicPem));
  EXPECT_FALSE(VerifyImageSignature(image.substr(0, image.size() - 1), Keys().publicPem));
}

TEST(FirmwareSignatureTest, ImagesWithoutAWholeSignatureFail) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{255}}) {
    EXPECT_FALSE(VerifyImageSignature(std::string(size, 'x'), Keys().publicPem)) << size;
  }
}

TEST(FirmwareSignatureTest, AnImageOfOnlyItsSignaturePassesOnlyTheSignatureCheck) {
  const std::string image = Signed("");
  ASSERT_EQ(image.size(), kImageSignatureBytes);
  EXPECT_TRUE(VerifyImageSignature(image, Keys().publicPem));
  // The image is shorter than the 384 bytes the model check asks for, so even an empty name is not
  // found.
  EXPECT_FALSE(CheckImageModel(image, ""));
  EXPECT_FALSE(VerifyImageSignature(Signed("x").substr(0, kImageSignatureBytes), Keys().publicPem));
}

TEST(FirmwareSignatureTest, AnotherKeysImageFails) {
  const KeyPair other = firmware_image::GenerateKeyPair();
  EXPECT_FALSE(VerifyImageSignature(Signed(Payload(500), other), Keys().publicPem));
}

// The signature made by the openssl command over a payload file verifies as it is.
TEST(FirmwareSignatureTest, AnImageSignedByTheOpensslCommandPasses) {
  platform::ScopedTestRoot root;
  const std::filesystem::path folder = root.Path();
  const auto write = [&](const std::string& name, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before openssl reads it.
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return (folder / name).string();
  };
  const std::string key = write("private.pem", Keys().privatePem);
  const std::string payload = Payload(5000);
  const std::string payloadFile = write("payload.bin", payload);
  const std::string signatureFile = (folder / "signature.bin").string();
  const std::string command =
      "openssl dgst -sha256 -sign '" + key + "' -out '" + signatureFile + "' '" + payloadFile + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream signatureStream(signatureFile, std::ios::binary);
  const std::string signature(std::istreambuf_iterator<char>(signatureStream), {});
  ASSERT_EQ(signature.size(), kImageSignatureBytes);
  EXPECT_TRUE(VerifyImageSignature(signature + payload, Keys().publicPem));
}

// The window counts from the payload: 256 + 384 = 640 is the first image byte outside it.
// Separately, the image must be 384 bytes long in all, so 383 bytes fail even with the whole name
// at 256 to 267.
TEST(FirmwareModelTest, TheModelIsLookedForInThePayloadsFirst384Bytes) {
  const std::string model = "Tessaro 8x8 ";  // 12 bytes
  ASSERT_EQ(model.size(), 12u);
  struct Case {
    std::size_t imageSize;
    std::size_t modelOffset;
    std::string name;
    bool found;
  };
  const Case cases[] = {
      {1000, 256, model, true},            // the payload's first byte
      {1000, 628, model, true},            // ends at byte 639, the window's last
      {1000, 629, model, false},           // crosses byte 640
      {1000, 630, model, false},           // crosses byte 640
      {1000, 200, model, false},           // inside the signature
      {1000, 300, "tessaro 8X8 ", false},  // other letter case
      {383, 256, model, false},            // shorter than 384 bytes
      {384, 256, model, true},
      {500, 488, model, true},  // up to the end of a shorter image
  };
  for (const Case& check : cases) {
    std::string image(check.imageSize, '\0');
    // Overwrites 12 bytes with 12, so the image keeps its size. The text written is always
    // `model`, even where the case looks for another spelling.
    image.replace(check.modelOffset, model.size(), model);
    EXPECT_EQ(CheckImageModel(image, check.name), check.found)
        << check.imageSize << " " << check.modelOffset << " " << check.name;
  }
}

TEST(FirmwareModelTest, AnEmptyModelNameIsAlwaysNamed) { EXPECT_TRUE(CheckImageModel(std::string(384, '\0'), "")); }

TEST(FirmwareModelTest, TheMadePayloadNamesItsModel) {
  const std::string image = Signed(firmware_image::MakePayload("Tessaro 16", "2.4.1", Payload(100)).value());
  EXPECT_TRUE(VerifyImageSignature(image, Keys().publicPem));
  EXPECT_TRUE(CheckImageModel(image, "Tessaro 16"));
  EXPECT_FALSE(CheckImageModel(image,
                               "Tessaro 8"
                               "x"));
}

TEST(FirmwarePublicKeyTest, WithoutTheSettingTheBuiltInKeyIsTrusted) {
  platform::ScopedTestRoot root;
  EXPECT_EQ(FirmwarePublicKey(), kDefaultFirmwarePublicKey);
  EXPECT_TRUE(IsFirmwarePublicKey(kDefaultFirmwarePublicKey));
  EXPECT_EQ(std::string(kDefaultFirmwarePublicKey).size(), 450u);
  EXPECT_FALSE(VerifyImageSignature(Signed(Payload(400))));
}

TEST(FirmwarePublicKeyTest, TheSettingsKeyIsTrustedInstead) {
  platform::ScopedTestRoot root;
  SetKeySetting(Keys().publicPem);
  EXPECT_TRUE(VerifyImageSignature(Signed(Payload(400))));
}

TEST(FirmwarePublicKeyTest, ASettingThatIsNoRsa2048PublicKeyRefusesEveryImageAndSaysSo) {
  const KeyPair keys = Keys();
  std::string truncated = keys.publicPem;
  // Position 40 lies past the PEM's first line, so eight Base64 characters, six bytes of the key,
  // go missing while the marker lines stay whole.
  truncated.erase(40, 8);
  const std::string cases[] = {"", "not a key", truncated, keys.privatePem};
  for (const std::string& setting : cases) {
    platform::ScopedTestRoot root;
    SetKeySetting(setting);
    platform::DebugOutputCapture log;
    EXPECT_FALSE(VerifyImageSignature(Signed(Payload(400)))) << setting;
    EXPECT_NE(log.Text().find("no RSA-2048 public key"), std::string::npos) << setting;
  }
}

TEST(FirmwarePublicKeyTest, AKeyOfAnotherSizeIsRefused) {
  platform::ScopedTestRoot root;
  const std::string command =
      "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 2>/dev/null"
      " | openssl pkey -pubout";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string pem;
  char buffer[512];
  for (std::size_t count; (count = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    pem.append(buffer, count);
  }
  // pclose gives the status of the pipeline's last command, which has no key to read when the
  // first one fails.
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_FALSE(IsFirmwarePublicKey(pem));
  EXPECT_TRUE(IsFirmwarePublicKey(Keys().publicPem));
}

TEST(FirmwarePublicKeyTest, ASettingOfAnotherTypeRefusesEveryImage) {
  platform::ScopedTestRoot root;
  SetKeySetting(platform::registry::RegistryValue{platform::registry::kTypeDword, {std::byte{1}, {}, {}, {}}});
  // A setting of the wrong type gives no key at all rather than the built-in one; the built-in key
  // stands in only for a missing setting.
  EXPECT_EQ(FirmwarePublicKey(), "");
  // Replacing the value under the same root takes effect at once: the key is read anew, not kept
  // from the first call.
  SetKeySetting(Keys().publicPem);
  EXPECT_EQ(FirmwarePublicKey(), Keys().publicPem);
}

}  // namespace
