/*
 * Runs the whole application without a display, against fake drivers and probe tool windows, and
 * checks what it builds, saves, restores and destroys. The probes and the trace hook of the device
 * parts write into one log, so the order of events across parts can be compared as a list of
 * strings. Saved choices are planted through Preference before the application is built and read
 * back after it is gone. Building a VarlenApp is enough to open the window and the driver; no
 * message loop runs, and quitting is seen by looking for the posted message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analyzer/Source/App/SNGhostSetup.h"
#include "analyzer/Source/App/VarlenApp.h"
#include "analyzer/Source/App/WindowManagerSonoptic.h"
#include "analyzer/Source/DeviceGhost.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/StreamListenerData.h"
#include "analyzer/Source/UndoListManager.h"
#include "analyzer/Source/Value.h"
#include "analyzer/Source/tests/CaptureTesting.h"
#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/framework/Preference.h"
#include "analyzer/framework/ResourceLocator.h"
#include "platform/gui/Headless.h"
#include "platform/gui/Menus.h"
#include "platform/gui/Messages.h"
#include "platform/gui/Windows.h"

namespace {

using capture_testing::FakeDrivers;

// The comma expression switches the platform layer to headless while globals are set up, before a
// test can create a window; SetUp checks it.
const bool kHeadless = (platform::gui::headless::Use(), true);
// The uid of the device VarlenApp builds, which the window manager uses as its preference group;
// with a different string the planted choices would not be found.
const UString kGroup(u"com_quvo_driver_ghost_Engine:1234567890");

// A tool window that says when it is built and destroyed.
class ProbeTool : public AnalysisToolWindow {
 public:
  ProbeTool(std::vector<std::string>& log, std::string name, const AnalysisWindowArgs& args)
      : log_(log), name_(std::move(name)), args(args) {
    log_.push_back("+" + name_);
  }
  ~ProbeTool() override { log_.push_back("-" + name_); }
  void AttachToDevice() override { log_.push_back("attach " + name_); }

 private:
  std::vector<std::string>& log_;
  std::string name_;

 public:
  AnalysisWindowArgs args;
};

class Application : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHeadless);
    fake_.Install("Tessaro", "Tessaro", 1);
    fake_.Install("Tessaro2", "Tessaro Second", 2);
    // The program's own texts, where the resource locator looks.
    const std::filesystem::path english =
        platform::SystemRoot() / "Program Files/Quvo/Quvo Sonoptic/Resources/English.lproj";
    std::filesystem::create_directories(english);
    std::filesystem::copy_file(PROGRAM_STRINGS, english / "LocalizableStrings.xml");
    Grandel::ResourceLocator::ResetForTesting();
    Grandel::ResetLocalizedStringsForTesting();
    Grandel::Preference::ResetForTesting();
    Grandel::ResourceLocator::Instance().Init();
    const char code[4] = {'e', 'n', 'U', 'S'};
    Grandel::ResourceLocator::Instance().SetLanguage(code);
  }
  void TearDown() override { Grandel::Preference::ResetForTesting(); }

  DeviceParts Parts() {
    DeviceParts parts;
    // The order follows the tool numbers: 0 is spectrum, 1 scope, 2 xy, 3 phase. The expected
    // names in the tests rest on it.
    const char* names[] = {"spectrum", "scope", "xy", "phase"};
    for (int tool = 0; tool < kToolCount; ++tool) {
      // Each factory owns its name as a string and writes to the fixture's log through this, so
      // the fixture must outlive it.
      parts.tools[tool] = [this, name = std::string(names[tool])](const AnalysisWindowArgs& args) {
        return std::make_unique<ProbeTool>(log_, name, args);
      };
    }
    parts.trace = [this](const char* event) { log_.push_back(event); };
    return parts;
  }
  std::unique_ptr<VarlenApp> Start() { return std::make_unique<VarlenApp>(Grandel::AppStartInfo{}, Parts()); }
  // Takes the quit message out of the queue, so one quit answers true once and the next check
  // needs a new one.
  static bool QuitPosted() {
    MSG message{};
    return PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
  }

  FakeDrivers fake_;
  // Tests keep the application in a local variable, so it is destroyed before the log its parts
  // write to.
  std::vector<std::string> log_;
};

TEST_F(Application, PartsAreBuiltInOrderAndDestroyedInExactlyTheReverse) {
  auto app = Start();
  StreamListener* listener = app->Lists().Controller()->GetStreamListener();
  EXPECT_EQ(listener->CurrentDriver().name, u"Tessaro");
  EXPECT_EQ(listener->GetData().State(), StreamListener::Data::kStarted) << "the panel opened the first driver";
  Value* left = app->Lists().Controller()->GetDevice()->GetGlobalValue(DeviceGhost::kLeftInput);
  ASSERT_NE(left->GetUndoList(), nullptr);
  app.reset();
  // The window manager's tool is opened before the window manager's own entry is written and
  // closed before the entry for its end, so spectrum stands ahead of it both ways. The five other
  // parts mirror each other, with the undo list last in and first out.
  const std::vector<std::string> expected = {
      "device",    "analysis controller", "listener",  "+spectrum",       "attach spectrum", "window manager",
      "undo list", "~undo list",          "-spectrum", "~window manager", "~listener",       "~analysis controller",
      "~device"};
  EXPECT_EQ(log_, expected);
  EXPECT_EQ(fake_.Script().liveDrivers, 0);
}

TEST_F(Application, TheUndoListGoesFirstAndNoValueKeepsItsPointer) {
  UndoListManager* undo = nullptr;
  {
    auto app = Start();
    Device* device = app->Lists().Controller()->GetDevice();
    undo = device->GetUndoList();
    ASSERT_NE(undo, nullptr);
    Value* left = device->GetGlobalValue(DeviceGhost::kLeftInput);
    // Takes the place of the device's own list, so that it can be destroyed while the value is
    // still there to be asked.
    auto list = std::make_unique<UndoListManager>(nullptr);
    list->Register(left);
    left->SetUndoList(list.get());
    list.reset();
    EXPECT_EQ(left->GetUndoList(), nullptr);
    // With the pointer cleared a change goes through without a list; a kept pointer would now lead
    // to freed memory.
    left->SetFromControl(3.0f, 0, nullptr);
  }
}

TEST_F(Application, TheFileMenuHoldsCloseWithCtrlWAndBothQuitCommandsQuit) {
  auto app = Start();
  app->Starting();
  Grandel::OSMenuHandle& file = app->Lists().FileMenu();
  ASSERT_EQ(file.GetItemCount(), 1);
  EXPECT_EQ(file.GetItemText(1), u"Close");
  EXPECT_EQ(file.GetItemCommandKey(1), 'W');
  // The first 2 of kClose sits in the upper 16 bits and the second in the lower: 2 * 65536 + 2 =
  // 0x20002.
  EXPECT_EQ(file.GetItemData(1), 0x20002u);
  EXPECT_EQ(app->GetMenuCount(), 1);
  char16_t text[64] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING;
  info.dwTypeData = text;
  info.cch = 64;
  // Windows counts positions from 0, so item 1 of the wrapper is position 0 here.
  ASSERT_TRUE(GetMenuItemInfoW(file.Get(), 0, TRUE, &info));
  EXPECT_EQ(std::u16string(text), u"Close\tCtrl+W");
  // Empties the queue, so the checks below see only the quits they cause.
  QuitPosted();
  for (const Grandel::Command command : {DeviceListManager::kClose, DeviceListManager::kQuit}) {
    EXPECT_TRUE(app->Lists().HandleCommand(command));
    EXPECT_TRUE(QuitPosted());
  }
  EXPECT_FALSE(app->Lists().CanHandle(Grandel::Command{2, 3}));
  // Close through the window manager first saves the setup.
  EXPECT_TRUE(Grandel::ChainOfCommand::Instance().CanHandleFrom(app->Lists().Controller()->GetWindowManager(),
                                                                DeviceListManager::kClose));
  EXPECT_TRUE(app->Lists().Controller()->GetWindowManager()->HandleCommand(DeviceListManager::kClose));
  EXPECT_TRUE(QuitPosted());
  EXPECT_FALSE(app->Lists().Controller()->GetWindowManager()->HasSetup());
}

// A null driver or a negative right or tool leaves out that one key, while left is written
// whatever its value. A saved tool of -1 therefore has to be planted without Save.
struct Saved {
  const char16_t* driver;  // null: no key written from here on
  int left;
  int right;
  int tool;
};

void Save(const Saved& saved) {
  Grandel::Preference preference(kGroup);
  if (saved.driver) preference.SetString(UString(u"Device"), UString(saved.driver));
  preference.SetInt(UString(u"LChan"), saved.left);
  if (saved.right >= 0) preference.SetInt(UString(u"RChan"), saved.right);
  if (saved.tool >= 0) preference.SetInt(UString(u"ActiveAnalysisView"), saved.tool);
}

// Missing keys or an unknown driver discard the whole saved set: {Vanished, 4, 5, 2} ends as
// Tessaro, 0, 1, 0. An input outside the list costs only that input: left 40 becomes 0 while right
// 3 and tool 1 are kept.
TEST_F(Application, SavedChoicesAreAppliedWhenTheyStillFitAndDefaultsOtherwise) {
  struct Case {
    const char* what;
    Saved saved;
    const char16_t* driver;
    int left, right, tool;
    const char* shown;
  };
  const Case cases[] = {
      {"all four kept", {u"Tessaro Second", 2, 3, 3}, u"Tessaro Second", 2, 3, 3, "phase"},
      {"a key missing", {u"Tessaro Second", 2, -1, -1}, u"Tessaro", 0, 1, 0, "spectrum"},
      {"the driver gone", {u"Vanished", 4, 5, 2}, u"Tessaro", 0, 1, 0, "spectrum"},
      {"the left input outside the list", {u"Tessaro", 40, 3, 1}, u"Tessaro", 0, 3, 1, "scope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before saved its choices when its application went, so both the memory and the
    // files are emptied before new ones are planted.
    Grandel::Preference::ResetForTesting();
    std::filesystem::remove_all(platform::SystemRoot() / "Users");
    Save(c.saved);
    log_.clear();
    auto app = Start();
    DeviceController* controller = app->Lists().Controller();
    StreamListener* listener = controller->GetStreamListener();
    EXPECT_EQ(listener->CurrentDriver().name, c.driver);
    EXPECT_EQ(listener->LeftInput().bufferIndex, c.left) << "an input outside the list leaves the driver's own";
    EXPECT_EQ(listener->RightInput().bufferIndex, c.right);
    // A tool built, torn down and built again would count as 2.
    EXPECT_EQ(std::count(log_.begin(), log_.end(), std::string("+") + c.shown), 1);
    SNGhostSetup* setup = controller->GetWindowManager()->Setup();
    EXPECT_EQ(setup->ToolChoice(), c.tool);
    // Destroying the application is what saves, so the reads below see the choices really in use:
    // the vanished driver's name has been replaced by Tessaro.
    app.reset();
    Grandel::Preference saved(kGroup);
    UString driver;
    std::int32_t tool = -1;
    EXPECT_TRUE(saved.GetString(UString(u"Device"), driver));
    EXPECT_EQ(driver, c.driver);
    EXPECT_TRUE(saved.GetInt(UString(u"ActiveAnalysisView"), tool));
    EXPECT_EQ(tool, c.tool);
  }
}

TEST_F(Application, ASavedChoiceOfNoToolShowsNoToolWindowAndKeepsTheChoice) {
  {
    Grandel::Preference preference(kGroup);
    preference.SetString(UString(u"Device"), UString(u"Tessaro"));
    preference.SetInt(UString(u"LChan"), 0);
    preference.SetInt(UString(u"RChan"), 1);
    preference.SetInt(UString(u"ActiveAnalysisView"), -1);
  }
  auto app = Start();
  DeviceController* controller = app->Lists().Controller();
  EXPECT_EQ(controller->GetStreamListener()->GetData().State(), StreamListener::Data::kStarted);
  for (const std::string& event : log_) EXPECT_NE(event[0], '+') << event;
  // MakeActive turns -1 away, yet the panel keeps the number and saves it again.
  EXPECT_EQ(controller->GetWindowManager()->Setup()->ToolChoice(), -1);
  app.reset();
  std::int32_t tool = 0;
  EXPECT_TRUE(Grandel::Preference(kGroup).GetInt(UString(u"ActiveAnalysisView"), tool));
  EXPECT_EQ(tool, -1);
}

TEST_F(Application, ChoosingTheShownToolLeavesItAndAnotherReplacesIt) {
  auto app = Start();
  WindowManagerSonoptic* windows = app->Lists().Controller()->GetWindowManager();
  AnalysisToolWindow* spectrum = windows->ToolWindow(kSpectrumTool);
  ASSERT_NE(spectrum, nullptr);
  auto* probe = static_cast<ProbeTool*>(spectrum);
  // The tool gets the size of the tool area, not that of the 766 by 512 window.
  EXPECT_EQ(probe->args.width, 1024);
  EXPECT_EQ(probe->args.height, 512);
  EXPECT_EQ(probe->args.toolArea, &windows->Setup()->ToolArea());
  log_.clear();
  windows->Setup()->AnalysisMenu().MenuItemSelected(nullptr, 1, kSpectrumTool);
  EXPECT_TRUE(log_.empty());
  windows->MakeActive(true, kPhaseTool);
  // The old window is gone before the new one is built, so probe and spectrum must not be used
  // from here on.
  EXPECT_EQ(log_, (std::vector<std::string>{"-spectrum", "+phase", "attach phase"}));

  windows->ResizeToolArea(Size{900, 400});
  RECT client{};
  GetClientRect(windows->SetupWindow()->Handle(), &client);
  EXPECT_EQ(client.right - client.left, 900);
  EXPECT_EQ(client.bottom - client.top, 515) << "the tool below the 115-pixel strip";
}

// The start opens the saved driver once; a tool window that starts the
// analysis while the capture runs (each does, as a tool is chosen), and the
// driver chosen again from the menu, keep the capture as it is: the driver is
// neither closed nor opened again, and no audio is lost.
TEST_F(Application, TheDriverIsOpenedOnceAndKeptAcrossChangesOfTool) {
  Save({u"Tessaro", 0, 1, kSpectrumTool});
  DeviceParts parts = Parts();
  for (int tool = 0; tool < kToolCount; ++tool) {
    // The old factory is copied into the capture before the slot is overwritten, so the wrapper
    // calls the probe's factory and not itself.
    parts.tools[tool] = [made = parts.tools[tool]](const AnalysisWindowArgs& args) {
      args.controller->SetRunning(true);
      return made(args);
    };
  }
  auto app = std::make_unique<VarlenApp>(Grandel::AppStartInfo{}, std::move(parts));
  DeviceController* controller = app->Lists().Controller();
  EXPECT_EQ(fake_.Script().startCalls, 1);
  WindowManagerSonoptic* windows = controller->GetWindowManager();
  windows->MakeActive(true, kOscilloscopeTool);
  windows->MakeActive(true, kPhaseTool);
  SNGhostSetup* setup = windows->Setup();
  setup->DriverChosen(&setup->DriverMenu(), controller->GetStreamListener()->CurrentDriver());
  EXPECT_EQ(fake_.Script().startCalls, 1);
  EXPECT_EQ(fake_.Script().stopCalls, 0);
  EXPECT_EQ(controller->GetStreamListener()->GetData().State(), StreamListener::Data::kStarted);
}

TEST_F(Application, APositionOffTheDisplaysIsMovedBackOntoOne) {
  {
    Grandel::Preference preference(kGroup);
    preference.SetInt(UString(u"SetupWindowTop"), -3000);
    preference.SetInt(UString(u"SetupWindowLeft"), 5000);
  }
  auto app = Start();
  RECT frame{};
  GetWindowRect(app->Lists().Controller()->GetWindowManager()->SetupWindow()->Handle(), &frame);
  // The whole frame has to fit on the 1920 by 1080 display, not just its corner.
  EXPECT_GE(frame.left, 0);
  EXPECT_GE(frame.top, 0);
  EXPECT_LE(frame.right, 1920);
  EXPECT_LE(frame.bottom, 1080);
}

TEST_F(Application, TheCaptureForgetsAPanelThatIsGone) {
  auto app = Start();
  DeviceController* controller = app->Lists().Controller();
  StreamListener* listener = controller->GetStreamListener();
  EXPECT_EQ(listener->GetSelector(), controller->GetWindowManager()->Setup());
  // Destroys the panel and the window while the controller and its capture live on, which is the
  // state the last two checks need.
  controller->GetWindowManager()->CloseAll();
  EXPECT_EQ(listener->GetSelector(), nullptr);
  EXPECT_TRUE(listener->OpenDriver(listener->CurrentDriver())) << "no call reaches the deleted panel";
}

}  // namespace
