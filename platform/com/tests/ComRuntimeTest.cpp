/*
 * Checks GUID text on its own, then the whole path from a registry entry to a live object. The
 * fixture tests register a class under a root made for that test, create it through a real shared
 * library, and watch whether that library is loaded or gone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/com/ClassRegistry.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/LoadedModule.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/win32/WideString.h"

namespace {

constexpr CLSID kTestClass = {0x5E1F0C2A, 0x7B3D, 0x4C11, {0x9A, 0x21, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};

std::string TestServerFile() {
  // TESSARO_BUILD_DIR must be set when the tests run, since the server library is looked up below
  // it.
  return (std::filesystem::path(std::getenv("TESSARO_BUILD_DIR")) / "platform/com/tests/libcom_test_server.so")
      .string();
}

TEST(Guid, TextRoundTripsThroughTheBracedForm) {
  EXPECT_EQ(platform::com::GuidText(kTestClass), "{5E1F0C2A-7B3D-4C11-9A21-001122334455}");
  // Lower-case input must give the same identifier as the upper-case text above.
  auto parsed = platform::com::ParseGuid("{5e1f0c2a-7b3d-4c11-9a21-001122334455}");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, kTestClass);

  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(kTestClass, &text), S_OK);
  CLSID back{};
  EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
  EXPECT_EQ(back, kTestClass);
  CoTaskMemFree(text);
}

TEST(Guid, MalformedTextIsRefused) {
  // In order: empty, no braces, one digit short, a plus where a dash belongs, and a last character
  // that is not a hex digit.
  for (const char* text : {"", "5E1F0C2A-7B3D-4C11-9A21-001122334455", "{5E1F0C2A-7B3D-4C11-9A21-00112233445}",
                           "{5E1F0C2A+7B3D-4C11-9A21-001122334455}", "{5E1F0C2A-7B3D-4C11-9A21-00112233445G}"}) {
    EXPECT_FALSE(platform::com::ParseGuid(text)) << text;
  }
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromString(u"not a class", &clsid), CO_E_CLASSSTRING);
}

class ComRuntime : public ::testing::Test {
 protected:
  platform::ScopedTestRoot root_;
};

TEST_F(ComRuntime, UnregisteredClassIsNotCreated) {
  // Starts as a non-null pointer to show that a failed call clears it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
}

TEST_F(ComRuntime, MissingServerFileIsReported) {
  // The class is registered here, so the lookup succeeds and it is loading the file that fails.
  ASSERT_TRUE(platform::com::SetTextValue(platform::com::InprocServerKeyPath(kTestClass), "",
                                          (root_.Path() / "missing.so").string()));
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CO_E_DLLNOTFOUND);
}

TEST_F(ComRuntime, RegisteredServerLibraryIsLoadedAndUnloadedWhenUnused) {
  ASSERT_TRUE(platform::com::SetTextValue(platform::com::InprocServerKeyPath(kTestClass), "", TestServerFile()));
  IUnknown* object = nullptr;
  ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  ASSERT_NE(object, nullptr);
  // LoadedModulePath resolves the path it finds, so the expected path is resolved the same way
  // before comparing.
  EXPECT_EQ(platform::com::LoadedModulePath("libcom_test_server.so"),
            std::filesystem::weakly_canonical(TestServerFile()).string());

  CoFreeUnusedLibraries();  // an object lives: stays loaded
  EXPECT_TRUE(platform::com::LoadedModulePath("libcom_test_server.so"));
  // Gives up the only reference the test holds, after which the server is expected to agree to
  // unload.
  object->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(platform::com::LoadedModulePath("libcom_test_server.so"));
}

TEST_F(ComRuntime, TextValuesAreStoredAsTerminatedWideText) {
  // SetTextValue creates the missing key itself, so no set-up comes first.
  ASSERT_TRUE(platform::com::SetTextValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test", "Name", "Tessaro"));
  // Equality with the plain text shows that the stored terminating zero does not come back as part
  // of the string.
  EXPECT_EQ(platform::com::GetTextValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test", "Name"), "Tessaro");
  // The key exists by now, so this covers a missing value rather than a missing key.
  EXPECT_FALSE(platform::com::GetTextValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test", "Other"));
}

}  // namespace
