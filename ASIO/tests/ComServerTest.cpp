// The driver as hosts meet it: the real libTessaroASIO.so, registered and
// created through COM. The library stays loaded for the process, as in most
// hosts: unloading it would leave its process-wide singletons behind.

#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "ASIO/AVBASIO.h"
#include "ASIO/Register.h"
#include "platform/asio/Asio.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComRuntime.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/registry/RegistryStore.h"

namespace asio_driver {
namespace {

// Weakly canonical form resolves links and dots, so the result can be compared as plain text with
// the path that registration writes.
std::string ServerFile() {
  return std::filesystem::weakly_canonical(std::filesystem::path(std::getenv("TESSARO_BUILD_DIR")) /
                                           "ASIO/libTessaroASIO.so")
      .string();
}

// The driver list entry. Its CLSID value is what leads a host from the list to the COM class.
const std::string kEntry = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\Tessaro";

// Looks up the four exported entry points afresh for each test, so the tests call the library only
// through what it exports.
class ComServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test.
    // RTLD_LOCAL keeps the library's symbols out of global lookup, hence the dlsym calls. Later
    // tests get the same loaded image again, since nothing closes it.
    library_ = dlopen(ServerFile().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    registerServer_ = reinterpret_cast<DllRegisterServerFunction>(dlsym(library_, "DllRegisterServer"));
    unregisterServer_ = reinterpret_cast<DllRegisterServerFunction>(dlsym(library_, "DllUnregisterServer"));
    getClassObject_ = reinterpret_cast<DllGetClassObjectFunction>(dlsym(library_, "DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<DllCanUnloadNowFunction>(dlsym(library_, "DllCanUnloadNow"));
    ASSERT_TRUE(registerServer_ && unregisterServer_ && getClassObject_ && canUnloadNow_);
  }
  // As a fixture member it is constructed before SetUp, so it is in place before the library is
  // loaded.
  platform::ScopedTestRoot root_;
  void* library_ = nullptr;
  DllRegisterServerFunction registerServer_ = nullptr;
  DllRegisterServerFunction unregisterServer_ = nullptr;
  DllGetClassObjectFunction getClassObject_ = nullptr;
  DllCanUnloadNowFunction canUnloadNow_ = nullptr;
};

TEST_F(ComServer, RegistrationWritesTheClassAndTheDriverEntryOnceEvenWhenRunTwice) {
  ASSERT_EQ(registerServer_(), S_OK);
  platform::registry::RegistryStore store;
  // The text of the whole tree after the first run is the reference. A second run that added,
  // dropped or changed anything would make the snapshots differ.
  const std::string before = store.Snapshot("HKEY_LOCAL_MACHINE", true);
  ASSERT_EQ(registerServer_(), S_OK);
  EXPECT_EQ(store.Snapshot("HKEY_LOCAL_MACHINE", true), before);

  EXPECT_EQ(platform::com::GetTextValue(platform::com::InprocServerKeyPath(CLSID_TessaroASIO), ""), ServerFile());
  EXPECT_EQ(platform::com::GetTextValue(platform::com::InprocServerKeyPath(CLSID_TessaroASIO), "ThreadingModel"),
            "Apartment");
  EXPECT_EQ(platform::com::GetTextValue(platform::com::ClassKeyPath(CLSID_TessaroASIO), ""), "Tessaro");
  EXPECT_EQ(platform::com::GetTextValue(kEntry, "CLSID"), "{6B2E9F3A-0C47-4D8E-B1A5-3F7C92D4E618}");
  EXPECT_EQ(platform::com::GetTextValue(kEntry, "Description"), "Tessaro");
  // Exactly one subkey shows that registering twice did not list the driver twice.
  EXPECT_EQ(store.SubkeyNames("HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO")->size(), 1u);

  ASSERT_EQ(unregisterServer_(), S_OK);
  EXPECT_FALSE(store.KeyExists(platform::com::ClassKeyPath(CLSID_TessaroASIO)));
  EXPECT_FALSE(store.KeyExists(kEntry));
}

TEST_F(ComServer, AClassKeyNamingAnotherFileIsReplaced) {
  const std::string classKey = platform::com::ClassKeyPath(CLSID_TessaroASIO);
  ASSERT_TRUE(platform::com::SetTextValue(classKey + "\\InprocServer32", "", "/elsewhere/libTessaroASIO.so"));
  // The stray subkey tells replacement from overwriting: if registration only rewrote the values
  // it knows, the path would be right but this key would survive.
  ASSERT_TRUE(platform::com::SetTextValue(classKey + "\\Stale", "", "left over"));
  ASSERT_EQ(registerServer_(), S_OK);
  EXPECT_EQ(platform::com::GetTextValue(classKey + "\\InprocServer32", ""), ServerFile());
  EXPECT_FALSE(platform::registry::RegistryStore().KeyExists(classKey + "\\Stale"));
}

TEST_F(ComServer, ClassObjectsAreHandedOutOnlyForTheDriversClass) {
  void* object = nullptr;
  const CLSID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(getClassObject_(unknown, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  // The class is right here but the interface is not: the driver's own id is asked of the class
  // object, which must refuse it.
  EXPECT_EQ(getClassObject_(CLSID_TessaroASIO, CLSID_TessaroASIO, &object), E_NOINTERFACE);
  ASSERT_EQ(getClassObject_(CLSID_TessaroASIO, IID_IClassFactory, &object), S_OK);
  auto* factory = static_cast<IClassFactory*>(object);

  struct Outer : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
  } outer;
  void* made = nullptr;
  // Aggregation is refused with E_NOINTERFACE, not with COM's usual CLASS_E_NOAGGREGATION.
  EXPECT_EQ(factory->CreateInstance(&outer, CLSID_TessaroASIO, &made), E_NOINTERFACE);
  EXPECT_EQ(factory->CreateInstance(nullptr, CLSID_TessaroASIO, nullptr), E_POINTER);

  // The factory is still held at this point, so a reference to it does not keep the server busy.
  // Only the lock does, and each LockServer(TRUE) needs its matching FALSE.
  EXPECT_EQ(canUnloadNow_(), S_OK);
  factory->LockServer(TRUE);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  factory->LockServer(FALSE);
  EXPECT_EQ(canUnloadNow_(), S_OK);
  factory->Release();
}

TEST_F(ComServer, AHostCreatesTheDriverThroughComFromTheDriverList) {
  ASSERT_EQ(registerServer_(), S_OK);
  auto clsidText = platform::com::GetTextValue(kEntry, "CLSID");
  ASSERT_TRUE(clsidText);
  auto clsid = platform::com::ParseGuid(*clsidText);
  ASSERT_TRUE(clsid);

  IASIO* driver = nullptr;
  // ASIO has no separate interface id: the class id is passed both as the class and as the
  // interface, and the returned pointer is used as IASIO.
  ASSERT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, *clsid, reinterpret_cast<void**>(&driver)), S_OK);
  ASSERT_NE(driver, nullptr);
  // Unlike a held factory, a living driver object blocks unloading.
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  char name[32] = {};
  driver->getDriverName(name);
  EXPECT_STREQ(name, "Tessaro");
  EXPECT_EQ(driver->init(nullptr), ASIOFalse);  // no interface in this test's system
  std::int32_t inputs = 0, outputs = 0;
  EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_NotPresent);

  IUnknown* unknown = nullptr;
  // QueryInterface adds a reference, which is dropped at once. Otherwise the driver's Release
  // below would not return 0 and the server would stay busy.
  ASSERT_EQ(driver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  unknown->Release();
  EXPECT_EQ(driver->Release(), 0u);
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

// Calls the registration functions directly with a module name that is not loaded in the process,
// so it needs no fixture. A failed call must also leave no driver entry behind.
TEST(Registration, FailuresAreReportedWithTheirCodes) {
  platform::ScopedTestRoot root;
  EXPECT_EQ(RegisterDriver(CLSID_TessaroASIO, "libNotLoaded.so", "Tessaro", "Tessaro", "Apartment"),
            kModuleNotLoaded);
  EXPECT_EQ(UnregisterDriver(CLSID_TessaroASIO, "libNotLoaded.so", "Tessaro"), kModuleNotLoaded);
  EXPECT_FALSE(platform::registry::RegistryStore().KeyExists(kEntry));
}

}  // namespace
}  // namespace asio_driver
