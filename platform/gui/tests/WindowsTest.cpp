/*
 * Checks the window layer through the Win32 calls a program would make, from creation, geometry
 * and painting to activation, input, icons, messages between threads and displays. A typical test
 * creates windows of the logging class, injects input through the headless backend or calls the
 * API, lets MessageLog::Pump deliver what was queued, and then reads the log. Clearing the log
 * between creation and the step under test keeps creation messages out of the counts. Where a
 * window has to answer a message, the test sets the log's handler, whose empty result leaves the
 * message to the default procedure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include "platform/clock/TestClock.h"
#include "platform/gui/DeviceContext.h"
#include "platform/gui/Headless.h"
#include "platform/gui/Input.h"
#include "platform/gui/Windows.h"
#include "platform/gui/tests/IconFile.h"
#include "platform/gui/tests/MessageLog.h"
#include "platform/win32/Threads.h"

namespace platform::gui::testing {
namespace {

// The comma expression calls headless::Use() during static initialization, ahead of the tests that
// create windows. SetUp only reads the result.
const bool kWindowsHeadless = (headless::Use(), true);

// Each test gets a log of its own, built before SetUp and destroyed after the body. Its destructor
// destroys the top-level windows that are left, so a body may end with windows still open.
class Windows : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kWindowsHeadless); }
  MessageLog log_{u"LoggingWindow", CS_DBLCLKS};
};

TEST_F(Windows, ADestroyedWindowsHandleIsDeadForEveryCall) {
  HWND window = log_.Create(WS_OVERLAPPEDWINDOW, RECT{10, 10, 110, 110});
  // The child is never destroyed by name. It goes with its parent, and the loop below expects its
  // handle to be just as dead.
  HWND child = log_.Create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 10, 10}, window);
  ASSERT_TRUE(IsWindow(window));
  ASSERT_TRUE(DestroyWindow(window));
  RECT rect{};
  for (HWND dead : {window, child}) {
    EXPECT_FALSE(IsWindow(dead));
    EXPECT_FALSE(GetWindowRect(dead, &rect));
    EXPECT_FALSE(GetClientRect(dead, &rect));
    EXPECT_FALSE(SetWindowPos(dead, nullptr, 0, 0, 5, 5, 0));
    EXPECT_FALSE(PostMessageW(dead, WM_USER, 0, 0));
    EXPECT_FALSE(ShowWindow(dead, SW_SHOW));
    EXPECT_FALSE(DestroyWindow(dead));
    EXPECT_EQ(SetTimer(dead, 1, 10, nullptr), 0u);
    EXPECT_EQ(SendMessageW(dead, WM_USER, 0, 0), 0);
  }
  // The failed calls above must not add to the log, so WM_NCDESTROY is still the last message this
  // window got, and neither the posted nor the sent WM_USER follows it.
  EXPECT_EQ(log_.MessagesOf(window).back(), static_cast<UINT>(WM_NCDESTROY));
  // The parent hears of its end first and is freed last.
  std::vector<std::pair<HWND, UINT>> ends;
  for (const auto& logged : log_.Messages()) {
    if (logged.message == WM_DESTROY || logged.message == WM_NCDESTROY) {
      ends.emplace_back(logged.window, logged.message);
    }
  }
  EXPECT_EQ(ends, (std::vector<std::pair<HWND, UINT>>{
                      {window, WM_DESTROY}, {child, WM_DESTROY}, {child, WM_NCDESTROY}, {window, WM_NCDESTROY}}));
}

TEST_F(Windows, CreationFailsWhenWmCreateAnswersMinusOne) {
  log_.handler = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    return message == WM_CREATE ? std::optional<LRESULT>(-1) : std::nullopt;
  };
  // An answer of -1 to WM_CREATE makes CreateWindowExW give the window up and return null. The two
  // calls after this one fail for other reasons: an unregistered class and a parent that is no
  // window.
  EXPECT_EQ(log_.Create(WS_OVERLAPPED, RECT{0, 0, 50, 50}), nullptr);
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(log_.Create(WS_CHILD, RECT{0, 0, 5, 5}, reinterpret_cast<HWND>(0x1234)), nullptr) << "dead parent";
}

TEST_F(Windows, TheMenuRowHeightIsOneForGeometryAndAdjustment) {
  // The rectangle is the client area the test wants, 300 by 200 at (100, 100). The adjustment has
  // to move the top up by exactly the menu row, and creating the window with the adjusted frame
  // has to give the same client area back. If the two used different row heights, the client
  // height or origin would be off by the difference.
  RECT wanted{100, 100, 400, 300};
  AdjustWindowRectEx(&wanted, WS_OVERLAPPEDWINDOW, TRUE, 0);
  EXPECT_EQ(wanted.top, 100 - GetSystemMetrics(SM_CYMENU));
  // The menu handle 1 belongs to no menu the test has made. Being non-null is enough here for the
  // window to keep room for the row.
  HWND window = log_.Create(WS_OVERLAPPEDWINDOW, wanted, nullptr, reinterpret_cast<HMENU>(1));
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 300);
  EXPECT_EQ(client.bottom, 200);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  EXPECT_EQ(origin.x, 100);
  EXPECT_EQ(origin.y, 100);
  // A child's frame is given in its parent's client coordinates: (10, 20) plus the client origin
  // (100, 100) is (110, 120) on the screen. The screen point (115, 125) is then (5, 5) inside the
  // child.
  HWND child = log_.Create(WS_CHILD | WS_VISIBLE, RECT{10, 20, 60, 70}, window);
  RECT childRect{};
  GetWindowRect(child, &childRect);
  EXPECT_EQ(childRect.left, 110);
  EXPECT_EQ(childRect.top, 120);
  POINT point{115, 125};
  ScreenToClient(child, &point);
  EXPECT_EQ(point.x, 5);
  EXPECT_EQ(point.y, 5);
  EXPECT_TRUE(IsChild(window, child));
  EXPECT_FALSE(IsChild(child, window));
  EXPECT_EQ(GetTopWindow(window), child);
}

TEST_F(Windows, PaintComesWhenNothingIsPostedAndTimersAfterPaint) {
  platform::TestClock clock;
  platform::ScopedProcessClock useClock(clock);
  HWND window = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 100, 100});
  // The timer is due before WM_USER is posted and still has to come last, because WM_PAINT and
  // WM_TIMER are made only when no posted message is left. The clock stands still during the pump,
  // so the timer fires once.
  SetTimer(window, 7, 10, nullptr);
  clock.AdvanceMilliseconds(10);
  PostMessageW(window, WM_USER, 0, 0);
  log_.Clear();
  MessageLog::Pump();
  std::vector<UINT> order;
  for (UINT message : log_.MessagesOf(window)) {
    if (message == WM_USER || message == WM_PAINT || message == WM_TIMER) {
      order.push_back(message);
    }
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_PAINT, WM_TIMER}));
  KillTimer(window, 7);
}

TEST_F(Windows, BeginPaintHandsOverTheUpdateAreaAndValidatesIt) {
  HWND window = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 200, 100});
  // Handles the first WM_PAINT, for which the default procedure validates the window. The update
  // area therefore starts out empty.
  MessageLog::Pump();
  RECT update{};
  EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));
  RECT first{10, 10, 20, 20};
  RECT second{50, 5, 60, 15};
  InvalidateRect(window, &first, FALSE);
  InvalidateRect(window, &second, FALSE);
  // The update rectangle is the bounding box of both invalid areas: left min(10, 50) = 10, top
  // min(10, 5) = 5, right max(20, 60) = 60, bottom max(20, 15) = 20.
  ASSERT_TRUE(GetUpdateRect(window, &update, FALSE));
  EXPECT_EQ(update.left, 10);
  EXPECT_EQ(update.top, 5);
  EXPECT_EQ(update.right, 60);
  EXPECT_EQ(update.bottom, 20);
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(window, &paint);
  ASSERT_NE(CairoOfDC(dc), nullptr);
  EXPECT_EQ(paint.rcPaint.left, 10);
  EXPECT_EQ(paint.rcPaint.right, 60);
  // BeginPaint has already validated the area, before EndPaint is called. That is also why the
  // peek at the end finds no WM_PAINT.
  EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));
  EndPaint(window, &paint);
  EXPECT_EQ(CairoOfDC(dc), nullptr) << "the context ends with the paint";
  MSG message{};
  EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
}

// Reads one pixel as 0xRRGGBB from an image surface with 32-bit pixels; x and y must lie inside
// it. The flush makes pending drawing reach the memory. The stride counts bytes, so the row offset
// is added before the cast to 32-bit units, and the mask drops the top byte, which holds no
// colour.
std::uint32_t PixelAt(cairo_surface_t* image, int x, int y) {
  cairo_surface_flush(image);
  auto* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
  return reinterpret_cast<std::uint32_t*>(row)[x] & 0xFFFFFF;
}

TEST_F(Windows, AParentPaintsAroundItsChildrenAndTheSnapshotShowsBoth) {
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  HWND parent = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 100, 100});
  HWND child = log_.Create(WS_CHILD | WS_VISIBLE, RECT{20, 20, 40, 40}, parent);
  log_.handler = [&](HWND window, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != WM_PAINT) {
      return std::nullopt;
    }
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(window, &paint);
    // Far larger than either window, so only the clipping of the paint context keeps each fill in
    // its place.
    RECT everything{-1000, -1000, 1000, 1000};
    FillRect(dc, &everything, window == parent ? red : blue);
    EndPaint(window, &paint);
    return 0;
  };
  MessageLog::Pump();
  InvalidateRect(parent, nullptr, FALSE);  // the parent again, after the child
  MessageLog::Pump();
  cairo_surface_t* image = SnapshotWindow(parent);
  ASSERT_NE(image, nullptr);
  // The child covers 20 to 40 in both directions. (5, 5) and (45, 45) lie outside it and must be
  // red, and (25, 25) lies inside and must be blue although the parent painted last.
  EXPECT_EQ(PixelAt(image, 5, 5), 0xFF0000u);
  EXPECT_EQ(PixelAt(image, 25, 25), 0x0000FFu) << "the parent left the child alone";
  EXPECT_EQ(PixelAt(image, 45, 45), 0xFF0000u) << "the child stayed in its frame";
  cairo_surface_destroy(image);
  // A child has no snapshot of its own; its pixels appear in that of its top-level window.
  EXPECT_EQ(SnapshotWindow(child), nullptr);
  DeleteObject(red);
  DeleteObject(blue);
}

TEST_F(Windows, ShowingActivatesFocusesAndTellsTheApplication) {
  HWND first = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 100, 100});
  EXPECT_EQ(GetActiveWindow(), first);
  EXPECT_EQ(GetFocus(), first);
  const auto appActivations = log_.Only(WM_ACTIVATEAPP);
  ASSERT_EQ(appActivations.size(), 1u);
  EXPECT_EQ(appActivations[0].wParam, static_cast<WPARAM>(TRUE));
  HWND second = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{200, 0, 300, 100});
  EXPECT_EQ(GetActiveWindow(), second);
  EXPECT_EQ(log_.Only(WM_ACTIVATEAPP).size(), 1u) << "the program stayed active";
  log_.Clear();
  // The point lies in the first window only, since the second begins at x = 200. The click has to
  // activate that window and still arrive as a button message, which the search for WM_LBUTTONUP
  // below confirms.
  headless::Click(POINT{50, 50});
  MessageLog::Pump();
  EXPECT_EQ(GetActiveWindow(), first);
  const auto activations = log_.Only(WM_ACTIVATE);
  // The window losing activation is told before the one gaining it, and the gaining one learns
  // from WA_CLICKACTIVE that the mouse was the cause.
  ASSERT_EQ(activations.size(), 2u);
  EXPECT_EQ(activations[0].window, second);
  EXPECT_EQ(activations[0].wParam, WA_INACTIVE);
  EXPECT_EQ(activations[1].window, first);
  EXPECT_EQ(activations[1].wParam, WA_CLICKACTIVE);
  auto ofFirst = log_.MessagesOf(first);
  EXPECT_NE(std::find(ofFirst.begin(), ofFirst.end(), static_cast<UINT>(WM_LBUTTONUP)), ofFirst.end());
  DestroyWindow(first);
  EXPECT_EQ(GetActiveWindow(), second) << "the next window takes over";
  log_.Clear();
  DestroyWindow(second);
  EXPECT_EQ(GetActiveWindow(), nullptr);
  // With no window left to take over, the program as a whole becomes inactive. This is the
  // counterpart of the single activation seen when the first window was shown.
  ASSERT_FALSE(log_.Only(WM_ACTIVATEAPP).empty());
  EXPECT_EQ(log_.Only(WM_ACTIVATEAPP).back().wParam, static_cast<WPARAM>(FALSE));
}

struct ClickCase {
  const char* name;
  const char16_t* className;
  UINT classStyle;
  std::vector<UINT> expected;
};

// Three quick clicks at one point tell the two class styles apart. With CS_DBLCLKS the second
// press becomes WM_LBUTTONDBLCLK and uses up the pair, so the third is a plain press again rather
// than another double click.
TEST(WindowInput, DoubleClicksOnlyForClassesThatAskForThem) {
  const ClickCase cases[] = {
      {"with CS_DBLCLKS",
       u"DoubleClicking",
       CS_DBLCLKS,
       {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}},
      {"without",
       u"SingleClicking",
       0,
       {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}},
  };
  for (const auto& c : cases) {
    // The log lives for one round: its destructor destroys the window, so the next round's clicks
    // at the same point meet only the new window.
    MessageLog log(c.className, c.classStyle);
    HWND window = log.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 100, 100});
    log.Clear();
    for (int i = 0; i < 3; ++i) {
      headless::Click(POINT{10, 10});
    }
    MessageLog::Pump();
    std::vector<UINT> buttons;
    for (UINT message : log.MessagesOf(window)) {
      // WM_LBUTTONDOWN, WM_LBUTTONUP and WM_LBUTTONDBLCLK have consecutive values, so the range
      // picks exactly these three.
      if (message >= WM_LBUTTONDOWN && message <= WM_LBUTTONDBLCLK) {
        buttons.push_back(message);
      }
    }
    EXPECT_EQ(buttons, c.expected) << c.name;
  }
}

TEST_F(Windows, MouseMessagesCarryClientPointsAndKeysAndCaptureKeepsThem) {
  HWND window = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{100, 100, 200, 200});
  HWND other = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{300, 100, 400, 200});
  MessageLog::Pump();
  log_.Clear();
  headless::PressKey(VK_SHIFT);
  headless::PressButton(POINT{110, 120}, 1);
  MessageLog::Pump();
  auto downs = log_.Only(WM_LBUTTONDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].window, window);
  // Client coordinates: the screen point (110, 120) less the window's origin (100, 100).
  EXPECT_EQ(GET_X_LPARAM(downs[0].lParam), 10);
  EXPECT_EQ(GET_Y_LPARAM(downs[0].lParam), 20);
  EXPECT_EQ(downs[0].wParam, MK_LBUTTON | MK_SHIFT);
  SetCapture(window);
  log_.Clear();
  // The point lies over the other window. Capture still sends the move to the first one, with x =
  // 350 - 100 = 250, well outside its client width of 100.
  headless::MovePointer(POINT{350, 150});
  headless::ReleaseButton(POINT{350, 150}, 1);
  headless::ReleaseKey(VK_SHIFT);
  MessageLog::Pump();
  auto moves = log_.Only(WM_MOUSEMOVE);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].window, window) << "captured";
  EXPECT_EQ(GET_X_LPARAM(moves[0].lParam), 250);
  ReleaseCapture();
  log_.Clear();
  // The same point as before, so the pointer does not really move. The message comes all the same
  // and, without capture, goes to the window under it.
  headless::MovePointer(POINT{350, 150});
  MessageLog::Pump();
  ASSERT_EQ(log_.Only(WM_MOUSEMOVE).size(), 1u);
  EXPECT_EQ(log_.Only(WM_MOUSEMOVE)[0].window, other);
}

TEST_F(Windows, TrackingTellsOnceWhenThePointerLeaves) {
  HWND window = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 100, 100});
  headless::MovePointer(POINT{50, 50});
  TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, window, 0};
  ASSERT_TRUE(TrackMouseEvent(&track));
  log_.Clear();
  // The first move stays inside and must not count as leaving. The second leaves and uses up the
  // tracking request, so the third, outside again, brings no further WM_MOUSELEAVE.
  headless::MovePointer(POINT{60, 50});
  headless::MovePointer(POINT{500, 500});
  headless::MovePointer(POINT{600, 500});
  MessageLog::Pump();
  EXPECT_EQ(log_.Only(WM_MOUSELEAVE).size(), 1u);
}

TEST_F(Windows, TheWheelGoesToTheFocusWithScreenPointsAnd120ANotch) {
  HWND window = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{100, 100, 200, 200});
  log_.Clear();
  headless::Wheel(POINT{150, 160}, -2);
  MessageLog::Pump();
  auto wheels = log_.Only(WM_MOUSEWHEEL);
  ASSERT_EQ(wheels.size(), 1u);
  EXPECT_EQ(wheels[0].window, window);
  // Two notches towards the user are -2 * 120 = -240. Unlike the button messages, the wheel
  // carries screen coordinates, so the point stays (150, 160) instead of becoming (50, 60).
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheels[0].wParam), -240);
  EXPECT_EQ(GET_X_LPARAM(wheels[0].lParam), 150);
  EXPECT_EQ(GET_Y_LPARAM(wheels[0].lParam), 160);
}

// One key stroke: the keys in held are pressed before key and released after it. The character is
// what WM_CHAR must carry.
struct KeyCase {
  const char* name;
  std::vector<WORD> held;
  WORD key;
  UINT downMessage;
  WPARAM character;  // 0: none
};

TEST_F(Windows, KeysReachTheFocusAndTranslateIntoCharacters) {
  HWND window = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 100, 100});
  // Ctrl with a letter gives the letter's place in the alphabet, so W gives 'W' - 'A' + 1 = 23.
  // Alt makes the press a WM_SYSKEYDOWN, whose translation is not a WM_CHAR, hence the 0.
  const KeyCase cases[] = {
      {"letter", {}, 'A', WM_KEYDOWN, u'a'},
      {"shifted letter", {VK_SHIFT}, 'A', WM_KEYDOWN, u'A'},
      {"shifted digit", {VK_SHIFT}, '1', WM_KEYDOWN, u'!'},
      {"control letter", {VK_CONTROL}, 'W', WM_KEYDOWN, 23},
      {"alt letter", {VK_MENU}, 'F', WM_SYSKEYDOWN, 0},
      {"enter", {}, VK_RETURN, WM_KEYDOWN, u'\r'},
      {"arrow", {}, VK_LEFT, WM_KEYDOWN, 0},
  };
  for (const auto& c : cases) {
    for (WORD held : c.held) {
      headless::PressKey(held);
    }
    headless::PressKey(c.key);
    // GetAsyncKeyState follows the keyboard at once, so it shows the press although no message has
    // been handled yet.
    EXPECT_LT(GetAsyncKeyState(c.key), 0) << c.name;
    headless::ReleaseKey(c.key);
    for (WORD held : c.held) {
      headless::ReleaseKey(held);
    }
    EXPECT_GE(GetAsyncKeyState(c.key), 0) << c.name;
    // The injected keys are still queued at this point. Clearing drops only what was logged
    // earlier, and the pump then delivers this case's messages alone.
    log_.Clear();
    MessageLog::Pump();
    auto downs = log_.Only(c.downMessage);
    ASSERT_FALSE(downs.empty()) << c.name;
    // Held keys are logged as presses too. With Shift and A the log has VK_SHIFT and then 'A', so
    // the last entry is the key under test.
    EXPECT_EQ(downs.back().window, window);
    EXPECT_EQ(downs.back().wParam, c.key) << c.name;
    auto chars = log_.Only(WM_CHAR);
    if (c.character == 0) {
      EXPECT_TRUE(chars.empty()) << c.name;
    } else {
      ASSERT_EQ(chars.size(), 1u) << c.name;
      EXPECT_EQ(chars[0].wParam, c.character) << c.name;
    }
  }
  // The low byte is the virtual key and the next byte the shift state, where 1 means Shift. A
  // character that no key of the layout gives yields -1.
  EXPECT_EQ(VkKeyScanW(u'w'), 'W');
  EXPECT_EQ(VkKeyScanW(u'W'), 0x100 | 'W');
  EXPECT_EQ(VkKeyScanW(u'\u00e9'), -1);
}

TEST_F(Windows, TheKeyStateIsThatOfTheMessageBeingHandledNotOfTheKeyboardAhead) {
  HWND window = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 100, 100});
  // Each key press with Ctrl and Shift as the handler sees them.
  std::vector<std::tuple<WPARAM, bool, bool>> seen;
  log_.handler = [&](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_KEYDOWN) {
      seen.emplace_back(wParam, GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_SHIFT) < 0);
    }
    return std::nullopt;
  };
  // The whole burst is queued before the first of it is handled.
  const std::vector<std::pair<WORD, bool>> burst = {
      {VK_CONTROL, true}, {'W', true},   {'W', false},      {VK_CONTROL, false}, {'X', true},
      {'X', false},       {VK_SHIFT, true}, {'Y', true}, {'Y', false},       {VK_SHIFT, false}};
  for (const auto& [key, down] : burst) {
    down ? headless::PressKey(key) : headless::ReleaseKey(key);
  }
  EXPECT_GE(GetAsyncKeyState(VK_CONTROL), 0) << "the keyboard itself is ahead";
  MessageLog::Pump();
  // GetKeyState moves on with each message taken from the queue. Ctrl therefore already counts as
  // down in its own press and in that of W, but not in that of X, whose turn comes after the
  // release. Shift does the same for itself and Y. Releases are not recorded, so ten events give
  // five entries.
  const std::vector<std::tuple<WPARAM, bool, bool>> expected = {{VK_CONTROL, true, false},
                                                                {'W', true, false},
                                                                {'X', false, false},
                                                                {VK_SHIFT, false, true},
                                                                {'Y', false, true}};
  EXPECT_EQ(seen, expected);
  EXPECT_GE(GetKeyState(VK_SHIFT), 0) << "after the last release was handled";
  // The handler refers to a local of this body, while the log outlives it. Removing the handler
  // first also keeps it out of the window's destruction.
  log_.handler = nullptr;
  DestroyWindow(window);
}

TEST_F(Windows, AnIconIsThePngTheProgramRegisteredForItsIdentifier) {
  // A writable array, because mkdtemp puts the real name in place of the X characters.
  char folderName[] = "/tmp/icons-XXXXXX";
  ASSERT_NE(mkdtemp(folderName), nullptr);
  const std::filesystem::path folder = folderName;
  cairo_surface_destroy(WriteIconPng(folder / "icon.png"));
  std::ofstream(folder / "text.png") << "no picture";
  struct Case {
    const char* name;
    WORD identifier;
    const char* file;  // null: none registered
    bool loads;
  };
  const Case cases[] = {
      {"none registered", 601, nullptr, false},
      {"no PNG", 602, "text.png", false},
      {"no file", 603, "missing.png", false},
      {"a PNG", 604, "icon.png", true},
  };
  for (const Case& c : cases) {
    if (c.file) {
      // Registering succeeds even for a missing file or one that is no PNG. The failure shows only
      // when LoadIconW reads the file.
      EXPECT_TRUE(RegisterIconFile(c.identifier, WindowsPathOf(folder / c.file))) << c.name;
    }
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(c.identifier));
    EXPECT_EQ(icon != nullptr, c.loads) << c.name;
    // A repeated load must return the same handle. For the cases that do not load, this means null
    // both times.
    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(c.identifier)), icon) << c.name << ": loaded once, shared";
  }
  EXPECT_FALSE(RegisterIconFile(604, WindowsPathOf(folder / "text.png"))) << "a loaded icon stays";
  EXPECT_NE(LoadIconW(nullptr, MAKEINTRESOURCEW(604)), nullptr);
  EXPECT_EQ(LoadIconW(nullptr, u"604"), nullptr) << "names are no identifiers";
  std::filesystem::remove_all(folder);
}

TEST_F(Windows, AClickInTheMenuRowIsANonClientPress) {
  RECT frame{0, 0, 200, 120};
  HWND window = log_.Create(WS_OVERLAPPED | WS_VISIBLE, frame, nullptr, reinterpret_cast<HMENU>(1));
  log_.Clear();
  // The frame is not adjusted for the menu, so the row takes the top of the window itself and y =
  // 5 falls within it. The press then carries the hit-test code HTMENU and no client message is
  // sent.
  headless::Click(POINT{30, 5});
  MessageLog::Pump();
  auto presses = log_.Only(WM_NCLBUTTONDOWN);
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].window, window);
  EXPECT_EQ(presses[0].wParam, static_cast<WPARAM>(HTMENU));
  EXPECT_TRUE(log_.Only(WM_LBUTTONDOWN).empty());
}

TEST_F(Windows, AClosingDesktopAsksWithWmClose) {
  HWND window = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 100, 100});
  // Answering WM_CLOSE keeps it from the default procedure, which would destroy the window.
  log_.handler = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    return message == WM_CLOSE ? std::optional<LRESULT>(0) : std::nullopt;
  };
  headless::RequestClose(window);
  MessageLog::Pump();
  EXPECT_EQ(log_.Only(WM_CLOSE).size(), 1u);
  EXPECT_TRUE(IsWindow(window)) << "the procedure kept it";
}

TEST_F(Windows, SendMessageFromAnotherThreadWaitsForTheOwnersLoop) {
  HWND window = log_.Create(WS_OVERLAPPED, RECT{0, 0, 10, 10});
  log_.handler = [](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    return message == WM_USER ? std::optional<LRESULT>(static_cast<LRESULT>(wParam * 2)) : std::nullopt;
  };
  std::atomic<LRESULT> answer{0};
  const DWORD owner = GetCurrentThreadId();
  // SendMessageW blocks the sender until this thread's loop has run the window procedure, so the
  // answer 21 * 2 = 42 is stored before WM_QUIT is posted. The post names the owner's thread,
  // because PostQuitMessage would end the loop of the calling thread instead.
  std::thread sender([&] {
    answer = SendMessageW(window, WM_USER, 21, 0);
    PostThreadMessageW(owner, WM_QUIT, 0, 0);
  });
  MSG message{};
  // The sent WM_USER is handled inside GetMessageW and not returned by it. The loop ends when
  // WM_QUIT makes the call return 0.
  while (GetMessageW(&message, nullptr, 0, 0)) {
    DispatchMessageW(&message);
  }
  sender.join();
  EXPECT_EQ(answer, 42);
}

TEST(Displays, ThePrimaryComesFirst) {
  // The primary display is given second on purpose: index 0 must still be the 1920-wide one, and
  // index 1 the display at x = -1280.
  headless::SetDisplays({{"left", RECT{-1280, 0, 0, 1024}, false}, {"main", RECT{0, 0, 1920, 1080}, true}});
  DISPLAY_DEVICEW device{};
  device.cb = sizeof(device);
  ASSERT_TRUE(EnumDisplayDevicesW(nullptr, 0, &device, 0));
  EXPECT_NE(device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE, 0u);
  DEVMODEW mode{};
  ASSERT_TRUE(EnumDisplaySettingsW(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode));
  EXPECT_EQ(mode.dmPelsWidth, 1920u);
  ASSERT_TRUE(EnumDisplayDevicesW(nullptr, 1, &device, 0));
  ASSERT_TRUE(EnumDisplaySettingsW(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode));
  EXPECT_EQ(mode.dmPosition.x, -1280);
  EXPECT_FALSE(EnumDisplayDevicesW(nullptr, 2, &device, 0));
  // Leaves a single primary display behind, so tests that run later do not meet the one on the
  // left.
  headless::SetDisplays({{"main", RECT{0, 0, 1920, 1080}, true}});
}

}  // namespace
}  // namespace platform::gui::testing
