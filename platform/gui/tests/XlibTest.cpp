/*
 * Drives a real X server through injected input and checks what the GUI layer makes of it: window
 * messages, window icons, painted pixels and display modes. The suite shares one Xvfb server and
 * one display, while the message log and the driver are new for each test. Input tests create a
 * window, inject events with the driver, pump the message loop with `RunUntil`, then read the
 * logged messages. The painting test compares the window's own picture with the screen, and the
 * icon test reads back what the server holds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/gui/Headless.h"
#include "platform/gui/Input.h"
#include "platform/gui/Windows.h"
#include "platform/gui/testing/XTestDriver.h"
#include "platform/gui/testing/XvfbServer.h"
#include "platform/gui/tests/IconFile.h"
#include "platform/gui/tests/MessageLog.h"

namespace platform::gui::testing {
namespace {

constexpr UINT_PTR kPatienceTimer = 0xFEED;

// One server for the binary: the backend is chosen once per process.
class OnXvfb : public ::testing::Test {
 protected:
  // The server has to be running before `ScopedDisplay` is built from it.
  static void SetUpTestSuite() {
    server_ = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server_->Running());
    display_ = std::make_unique<ScopedDisplay>(*server_);
  }
  // The server outlives the process's own connections, which close at its
  // exit: it stops with the static objects.
  static void TearDownTestSuite() { display_.reset(); }
  // A failed assertion here keeps the test body from running, so no test injects input through a
  // driver without a connection.
  void SetUp() override { ASSERT_TRUE(driver_.Connected()); }

  // Runs the message loop until `done` or 30 s, a bound only a server or a
  // program that is stuck reaches; false when the time ran out.
  bool RunUntil(const std::function<bool()>& done) {
    SetTimer(nullptr, kPatienceTimer, 30000, nullptr);
    MSG message{};
    // Asked once before the first `GetMessageW`, which would otherwise block although the
    // condition already holds.
    bool finished = done();
    while (!finished && GetMessageW(&message, nullptr, 0, 0)) {
      // Only a timer without a window ends the wait; a window's own WM_TIMER is dispatched like
      // other messages.
      if (message.message == WM_TIMER && message.hwnd == nullptr) {
        break;
      }
      // Makes WM_CHAR out of key presses; the keyboard tests wait for that message.
      TranslateMessage(&message);
      DispatchMessageW(&message);
      // The condition is asked again only after a dispatch, so it must depend on something that
      // handling a message changes.
      finished = done();
    }
    return finished;
  }

  static inline std::unique_ptr<XvfbServer> server_;
  static inline std::unique_ptr<ScopedDisplay> display_;
  // Tests that call `CreateWindowExW` themselves use this class name, so their messages reach the
  // log too. CS_DBLCLKS is needed for WM_LBUTTONDBLCLK.
  MessageLog log_{u"XWindow", CS_DBLCLKS};
  XTestDriver driver_;
};

TEST_F(OnXvfb, KeysAndClicksOfTheServerBecomeMessages) {
  HWND window = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{100, 100, 300, 250}, nullptr, reinterpret_cast<HMENU>(1));
  ASSERT_TRUE(RunUntil([&] { return !log_.Only(WM_PAINT).empty(); }));
  driver_.Chord({VK_SHIFT}, 'A');
  ASSERT_TRUE(RunUntil([&] { return !log_.Only(WM_CHAR).empty(); }));
  // Shift's own WM_KEYDOWN comes first, so the key A is the last one.
  EXPECT_EQ(log_.Only(WM_KEYDOWN).back().wParam, static_cast<WPARAM>('A'));
  EXPECT_EQ(log_.Only(WM_CHAR).front().wParam, static_cast<WPARAM>(u'A'));
  driver_.Click(POINT{110, 130});
  // The second press at the same spot arrives as WM_LBUTTONDBLCLK, not as another WM_LBUTTONDOWN.
  driver_.Click(POINT{110, 130});
  ASSERT_TRUE(RunUntil([&] { return !log_.Only(WM_LBUTTONDBLCLK).empty(); }));
  const auto down = log_.Only(WM_LBUTTONDOWN).front();
  EXPECT_EQ(down.window, window);
  EXPECT_EQ(GET_X_LPARAM(down.lParam), 10);
  // The window starts at (100, 100), so the click at (110, 130) is 10 across and 30 down; the menu
  // bar above the client area takes its height off the 30.
  EXPECT_EQ(GET_Y_LPARAM(down.lParam), 30 - GetSystemMetrics(SM_CYMENU));
  driver_.MoveTo(POINT{150, 150});
  driver_.Wheel(1);
  ASSERT_TRUE(RunUntil([&] { return !log_.Only(WM_MOUSEWHEEL).empty(); }));
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(log_.Only(WM_MOUSEWHEEL).front().wParam), 120);
  // Five pixels below the window's top is still the menu bar, so the press counts as non-client.
  driver_.Click(POINT{120, 105});
  ASSERT_TRUE(RunUntil([&] { return !log_.Only(WM_NCLBUTTONDOWN).empty(); }));
}

// A drag the server has whole before the program reads any of it.
TEST_F(OnXvfb, AMoveBetweenAPressAndItsReleaseStaysBetweenThem) {
  HWND window = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{100, 100, 300, 250}, nullptr, reinterpret_cast<HMENU>(1));
  ASSERT_TRUE(RunUntil([&] { return !log_.Only(WM_PAINT).empty(); }));
  driver_.MoveTo(POINT{110, 130});
  driver_.ButtonDown(1);
  driver_.MoveTo(POINT{150, 130});
  driver_.MoveTo(POINT{180, 140});
  driver_.ButtonUp(1);
  // Without this the loop could read the press before the later moves reach the server, and the
  // order would not be put to the test.
  driver_.Sync();
  ASSERT_TRUE(RunUntil([&] { return !log_.Only(WM_LBUTTONUP).empty(); }));
  std::vector<LoggedMessage> pointer;
  for (const LoggedMessage& logged : log_.Messages()) {
    if (logged.window == window && (logged.message == WM_MOUSEMOVE || logged.message == WM_LBUTTONDOWN ||
                                    logged.message == WM_LBUTTONUP)) {
      pointer.push_back(logged);
    }
  }
  const auto down = std::find_if(pointer.begin(), pointer.end(),
                                 [](const LoggedMessage& logged) { return logged.message == WM_LBUTTONDOWN; });
  ASSERT_NE(down, pointer.end());
  ASSERT_GE(pointer.end() - down, 3);
  // Both moves arrive as one with the last position: x is 180 - 100 = 80, where the first move
  // alone would give 50. The release must follow it directly.
  const LoggedMessage& moved = *(down + 1);
  EXPECT_EQ(moved.message, static_cast<UINT>(WM_MOUSEMOVE));
  EXPECT_TRUE(moved.wParam & MK_LBUTTON);
  EXPECT_EQ(GET_X_LPARAM(moved.lParam), 80);
  EXPECT_EQ((down + 2)->message, static_cast<UINT>(WM_LBUTTONUP));
  DestroyWindow(window);
}

TEST_F(OnXvfb, AShiftPressedWhileTheKeyboardWasElsewhereStillShiftsTheKey) {
  HWND window = CreateWindowExW(0, u"XWindow", u"Shifted", WS_OVERLAPPED | WS_VISIBLE, 100, 100, 200, 150, nullptr,
                                nullptr, nullptr, nullptr);
  ::Window native = driver_.FindWindow("Shifted");
  ASSERT_NE(native, 0u);
  // Shift goes down while no window has the keyboard; it comes back before A.
  driver_.FocusOn(None);
  driver_.KeyDown(VK_SHIFT);
  driver_.FocusOn(native);
  // The window saw no press of Shift, so the capital letter shows that the key's modifier state is
  // taken into account.
  driver_.KeyDown('A');
  driver_.KeyUp('A');
  // The server is shared, so a Shift left down would carry over into later tests.
  driver_.KeyUp(VK_SHIFT);
  ASSERT_TRUE(RunUntil([&] { return !log_.Only(WM_CHAR).empty(); }));
  EXPECT_EQ(log_.Only(WM_CHAR).front().wParam, static_cast<WPARAM>(u'A'));
  DestroyWindow(window);
}

TEST_F(OnXvfb, TheDesktopGetsTheIconOfTheWindowsClass) {
  // A writable array, because `mkdtemp` replaces the X's in place.
  char folderName[] = "/tmp/icons-XXXXXX";
  ASSERT_NE(mkdtemp(folderName), nullptr);
  const std::filesystem::path folder = folderName;
  cairo_surface_t* drawn = WriteIconPng(folder / "icon.png");
  // The number must match the one given to `LoadIconW` below, and the file must be registered
  // before that call.
  ASSERT_TRUE(RegisterIconFile(701, WindowsPathOf(folder / "icon.png")));
  WNDCLASSEXW iconClass{};
  iconClass.cbSize = sizeof iconClass;
  iconClass.lpfnWndProc = DefWindowProcW;
  iconClass.lpszClassName = u"WithIcon";
  iconClass.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(701));
  ASSERT_NE(iconClass.hIcon, nullptr);
  ASSERT_NE(RegisterClassExW(&iconClass), 0);
  struct Case {
    const char16_t* windowClass;
    const char* title;
    bool hasIcon;
  };
  // The second case uses a class without an icon and shows that none is invented for it.
  for (const Case& c : {Case{u"WithIcon", "Iconic", true}, Case{u"XWindow", "Plain", false}}) {
    const std::u16string title(c.title, c.title + std::strlen(c.title));
    HWND window = CreateWindowExW(0, c.windowClass, title.c_str(), WS_OVERLAPPED | WS_VISIBLE, 10, 10, 100, 100,
                                  nullptr, nullptr, nullptr, nullptr);
    const ::Window native = driver_.FindWindow(c.title);
    ASSERT_NE(native, 0u) << c.title;
    cairo_surface_t* icon = driver_.IconOf(native);
    EXPECT_EQ(icon != nullptr, c.hasIcon) << c.title;
    if (icon) {
      // One step per channel leaves room for rounding between cairo's premultiplied colours and
      // straight alpha.
      EXPECT_LE(LargestChannelDifference(icon, drawn), 1) << "straight alpha survives the trip";
      cairo_surface_destroy(icon);
    }
    DestroyWindow(window);
  }
  cairo_surface_destroy(drawn);
  std::filesystem::remove_all(folder);
}

TEST_F(OnXvfb, WhatIsPaintedIsWhatTheServerShows) {
  // 160 is 0xA0 in the middle byte, so the value reads the same whether red or blue comes first.
  constexpr std::uint32_t kGreen = 0x00A000;
  HBRUSH green = CreateSolidBrush(RGB(0, 160, 0));
  const RECT square{20, 20, 60, 60};
  // Set before the window exists, so that its first WM_PAINT already draws the square.
  log_.handler = [&](HWND window, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != WM_PAINT) {
      return std::nullopt;
    }
    PAINTSTRUCT paint{};
    // `BeginPaint` also validates the window; without it WM_PAINT would keep coming.
    HDC dc = BeginPaint(window, &paint);
    FillRect(dc, &square, green);
    EndPaint(window, &paint);
    return 0;
  };
  HWND window = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{50, 60, 250, 200});
  ASSERT_TRUE(RunUntil([&] { return !log_.Only(WM_PAINT).empty(); }));
  // The snapshot waits until the server has taken every drawing of the
  // program's connection, so the screen read after it shows them.
  cairo_surface_t* own = SnapshotWindow(window);
  RECT frame{};
  GetWindowRect(window, &frame);
  cairo_surface_t* screen = driver_.Capture(frame);
  POINT corner{square.left, square.top};
  ClientToScreen(window, &corner);
  // Both pictures begin at the frame's corner, so the client position is turned into an offset
  // from there. The square is 60 - 20 = 40 pixels wide, which puts its last green column at `right
  // - 1`.
  const int left = corner.x - frame.left, top = corner.y - frame.top;
  const int right = left + (square.right - square.left), bottom = top + (square.bottom - square.top);
  // Green from corner to corner of the square, its right and bottom edges
  // excluded, and not beyond it.
  for (cairo_surface_t* image : {own, screen}) {
    const char* which = image == own ? "the window's own picture" : "the screen";
    EXPECT_EQ(RgbAt(image, left, top), kGreen) << which;
    EXPECT_EQ(RgbAt(image, right - 1, bottom - 1), kGreen) << which;
    EXPECT_NE(RgbAt(image, left - 1, top - 1), kGreen) << which;
    EXPECT_NE(RgbAt(image, right, bottom), kGreen) << which;
  }
  // Covers the whole window, not just the four sampled pixels, and allows no difference.
  EXPECT_EQ(LargestChannelDifference(own, screen), 0);
  EXPECT_TRUE(SaveWindowPng(window, ArtifactFolder() / "xlib-painted-square.png"));
  cairo_surface_destroy(own);
  cairo_surface_destroy(screen);
  DeleteObject(green);
}

TEST_F(OnXvfb, TheDesktopsCloseButtonGivesWmClose) {
  log_.handler = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    // Answering WM_CLOSE with 0 keeps the default handling from destroying the window, so
    // `IsWindow` below shows that the request alone does not close it.
    return message == WM_CLOSE ? std::optional<LRESULT>(0) : std::nullopt;
  };
  HWND window = CreateWindowExW(0, u"XWindow", u"Closing", WS_OVERLAPPED | WS_VISIBLE, 10, 10, 100, 100, nullptr,
                                nullptr, nullptr, nullptr);
  ::Window native = driver_.FindWindow("Closing");
  ASSERT_NE(native, 0u);
  driver_.RequestClose(native);
  ASSERT_TRUE(RunUntil([&] { return !log_.Only(WM_CLOSE).empty(); }));
  EXPECT_TRUE(IsWindow(window));
}

TEST_F(OnXvfb, DisplaysComeFromTheServer) {
  DISPLAY_DEVICEW device{};
  device.cb = sizeof(device);
  ASSERT_TRUE(EnumDisplayDevicesW(nullptr, 0, &device, 0));
  EXPECT_NE(device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE, 0u);
  DEVMODEW mode{};
  // Uses the device name found above, so the mode belongs to the primary display.
  ASSERT_TRUE(EnumDisplaySettingsW(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode));
  EXPECT_EQ(mode.dmPelsWidth, 1280u);
  EXPECT_EQ(mode.dmPelsHeight, 800u);
}

}  // namespace
}  // namespace platform::gui::testing
