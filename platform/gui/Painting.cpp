/*
 * Turns invalidated window areas into WM_PAINT and provides the cairo contexts and brushes that
 * paint them. InvalidateRect adds to a window's update area and wakes its thread; FindPaint, which
 * that thread's queue calls once no posted, quit or input message matches, reports the area
 * without clearing it. BeginPaint clears it and returns a context clipped to it, and EndPaint
 * destroys the context and flushes the top-level window. Handles are object addresses, looked up
 * in registries under gObjectsMutex before use. Where both locks are held, the window table's
 * comes first.
 */
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "platform/gui/Backend.h"
#include "platform/gui/DeviceContext.h"
#include "platform/gui/MenuRow.h"
#include "platform/gui/ThreadQueue.h"
#include "platform/gui/WindowDispatch.h"
#include "platform/gui/WindowTable.h"
#include "platform/gui/Windows.h"
#include "platform/win32/Threads.h"

namespace platform::gui {
namespace {

// The window is kept as a handle, not a pointer, because it may be gone by the time the context is
// released.
struct DeviceContext {
  HWND window;
  cairo_t* cairo;
};

struct Brush {
  COLORREF color;
};

std::mutex gObjectsMutex;
// Allocated once and never destroyed, so the map still exists while other static objects are torn
// down at exit.
std::map<HDC, std::unique_ptr<DeviceContext>>& Contexts() {
  static auto* contexts = new std::map<HDC, std::unique_ptr<DeviceContext>>;
  return *contexts;
}
std::set<Brush*>& Brushes() {
  static auto* brushes = new std::set<Brush*>;
  return *brushes;
}

RECT Intersect(const RECT& a, const RECT& b) {
  RECT result{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
  // Disjoint inputs give an empty rectangle, not a negative one: spans 0..10 and 20..30 give left
  // 20 and right 10, and right is raised to 20.
  if (result.right < result.left) {
    result.right = result.left;
  }
  if (result.bottom < result.top) {
    result.bottom = result.top;
  }
  return result;
}

// Under the table's lock: a context clipped to what the window may draw now.
HDC MakeContext(WindowTable& table, Window& window, const RECT* area) {
  Window* top = table.TopLevelOf(window.handle);
  cairo_t* cairo = cairo_create(CurrentBackend().Surface(*top));
  const POINT offset = table.OffsetInTopLevel(window);
  cairo_translate(cairo, offset.x, offset.y);
  const POINT origin = table.ClientOrigin(window);
  RECT visible = table.ClientRect(window);
  for (Window* ancestor = window.IsChild() ? table.Find(window.parent) : nullptr; ancestor;
       ancestor = ancestor->IsChild() ? table.Find(ancestor->parent) : nullptr) {
    const POINT ancestorOrigin = table.ClientOrigin(*ancestor);
    RECT client = table.ClientRect(*ancestor);
    // Moves the ancestor's client area into this window's coordinates. With the window's origin at
    // x 30 and the ancestor's at x 10, dx is -20, so an ancestor 100 wide allows -20..80 here.
    const LONG dx = ancestorOrigin.x - origin.x;
    const LONG dy = ancestorOrigin.y - origin.y;
    visible = Intersect(visible, RECT{client.left + dx, client.top + dy, client.right + dx, client.bottom + dy});
  }
  if (area) {
    visible = Intersect(visible, *area);
  }
  cairo_rectangle(cairo, visible.left, visible.top, visible.right - visible.left, visible.bottom - visible.top);
  for (HWND childHandle : window.children) {
    const Window* child = table.Find(childHandle);
    if (child->visible) {
      // Cut to the visible part first: under the even-odd rule, a piece of the child outside it
      // would be counted once and so added to the clip.
      const RECT covered = Intersect(child->frame, visible);
      cairo_rectangle(cairo, covered.left, covered.top, covered.right - covered.left, covered.bottom - covered.top);
    }
  }
  // A point in the visible area and in one child lies in two rectangles, an even count, so the
  // child's area drops out and the parent does not paint over it. The rule must be set before
  // cairo_clip, which reads it; afterwards winding is restored for the caller's own fills.
  cairo_set_fill_rule(cairo, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_clip(cairo);
  cairo_set_fill_rule(cairo, CAIRO_FILL_RULE_WINDING);
  auto context = std::make_unique<DeviceContext>(DeviceContext{window.handle, cairo});
  HDC handle = reinterpret_cast<HDC>(context.get());
  std::lock_guard lock(gObjectsMutex);
  Contexts().emplace(handle, std::move(context));
  return handle;
}

bool ReleaseContext(HDC dc) {
  std::unique_ptr<DeviceContext> context;
  {
    std::lock_guard lock(gObjectsMutex);
    auto found = Contexts().find(dc);
    if (found == Contexts().end()) {
      return false;
    }
    // The entry leaves the map under the lock, so a second release of the same handle finds
    // nothing and answers false.
    context = std::move(found->second);
    Contexts().erase(found);
  }
  cairo_destroy(context->cairo);
  // The table is locked only after gObjectsMutex is dropped: MakeContext takes the two in the
  // opposite order, and nesting them here could deadlock. If the window no longer exists, the
  // flush is skipped and the release still succeeds.
  auto& table = WindowTable::Instance();
  auto lock = table.Lock();
  if (Window* top = table.TopLevelOf(context->window)) {
    CurrentBackend().Flush(*top);
  }
  return true;
}

bool FindPaint(const MessageFilter& filter, MSG* message) {
  if (!(filter.first == 0 && filter.last == 0) && (WM_PAINT < filter.first || WM_PAINT > filter.last)) {
    return false;
  }
  auto& table = WindowTable::Instance();
  auto lock = table.Lock();
  // Handles grow with creation, so parents paint before their children.
  for (HWND handle : table.AllOfThread(GetCurrentThreadId())) {
    Window* window = table.Find(handle);
    // hasUpdate stays set, so the same WM_PAINT is found again at every look until the area is
    // cleared, as BeginPaint does.
    if (window->hasUpdate && !window->destroying && table.Showing(*window) &&
        (filter.window == nullptr || filter.window == handle)) {
      *message = MSG{handle, WM_PAINT, 0, 0, 0, POINT{0, 0}};
      return true;
    }
  }
  return false;
}

}  // namespace

void InstallPaintFinder() { ThreadQueue::Current().SetPaintFinder(FindPaint); }

// The pointer is borrowed: it ends with the context, and an unknown handle gives null.
cairo_t* CairoOfDC(HDC dc) {
  std::lock_guard lock(gObjectsMutex);
  auto found = Contexts().find(dc);
  return found == Contexts().end() ? nullptr : found->second->cairo;
}

}  // namespace platform::gui

using namespace platform::gui;

BOOL InvalidateRect(HWND handle, const RECT* rect, BOOL erase) {
  auto& table = WindowTable::Instance();
  DWORD thread = 0;
  {
    auto lock = table.Lock();
    Window* window = table.Find(handle);
    if (!window) {
      return FALSE;
    }
    AddToUpdate(*window, rect ? Intersect(*rect, table.ClientRect(*window)) : table.ClientRect(*window), erase);
    thread = window->thread;
  }
  // The calling thread needs no wake, as its queue asks FindPaint before it waits. Another thread
  // may already be asleep in Wait and would not notice the new area.
  if (thread != GetCurrentThreadId()) {
    if (auto queue = ThreadQueue::ForThread(thread)) {
      queue->Wake();
    }
  }
  return TRUE;
}

BOOL UpdateWindow(HWND handle) {
  bool paint = false;
  {
    auto& table = WindowTable::Instance();
    auto lock = table.Lock();
    Window* window = table.Find(handle);
    if (!window) {
      return FALSE;
    }
    paint = window->hasUpdate && table.Showing(*window);
  }
  // Sent directly, ahead of whatever is queued, and only after the table's lock is released,
  // because a handler that calls BeginPaint takes that lock again.
  if (paint) {
    SendMessageW(handle, WM_PAINT, 0, 0);
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND handle, RECT* rect, BOOL) {
  auto& table = WindowTable::Instance();
  auto lock = table.Lock();
  Window* window = table.Find(handle);
  if (!window) {
    return FALSE;
  }
  if (rect) {
    *rect = window->hasUpdate ? window->update : RECT{0, 0, 0, 0};
  }
  return window->hasUpdate ? TRUE : FALSE;
}

HDC BeginPaint(HWND handle, PAINTSTRUCT* paint) {
  auto& table = WindowTable::Instance();
  HDC dc = nullptr;
  bool erase = false;
  {
    auto lock = table.Lock();
    Window* window = table.Find(handle);
    if (!window || paint == nullptr) {
      return nullptr;
    }
    *paint = PAINTSTRUCT{};
    paint->rcPaint = window->hasUpdate ? window->update : RECT{0, 0, 0, 0};
    erase = window->eraseUpdate;
    // Cleared before any painting happens, so an area invalidated while the handler draws counts
    // as new and brings another WM_PAINT.
    window->hasUpdate = false;
    window->eraseUpdate = false;
    if (window->HasMenuRow()) {
      DrawMenuRow(*window);
    }
    // Needs rcPaint filled in already. Without an update area that rectangle is empty, and so is
    // the clip: drawing then shows nothing.
    dc = MakeContext(table, *window, &paint->rcPaint);
  }
  paint->hdc = dc;
  // The erase message goes out only when an invalidation asked for it, and outside the table's
  // lock since it runs a window procedure. An answer of 0 means nothing was erased, so fErase
  // tells the painter to do it.
  paint->fErase = erase && SendMessageW(handle, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0 ? TRUE : FALSE;
  return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) { return paint && ReleaseContext(paint->hdc) ? TRUE : FALSE; }

HBRUSH CreateSolidBrush(COLORREF color) {
  auto* brush = new Brush{color};
  std::lock_guard lock(gObjectsMutex);
  Brushes().insert(brush);
  return reinterpret_cast<HBRUSH>(brush);
}

namespace platform::gui {

// Built on the first call, so a deleter can be added even from another unit's static initializer.
std::vector<BOOL (*)(void*)>& OtherObjectDeleters() {
  static std::vector<BOOL (*)(void*)> deleters;
  return deleters;
}

void AddObjectDeleter(BOOL (*deleter)(void*)) { OtherObjectDeleters().push_back(deleter); }

}  // namespace platform::gui

BOOL DeleteObject(void* object) {
  {
    auto* brush = static_cast<Brush*>(object);
    std::lock_guard lock(gObjectsMutex);
    // Looks up the address without reading through it, so a pointer of another kind passes on to
    // the other deleters untouched.
    if (Brushes().erase(brush) == 1) {
      delete brush;
      return TRUE;
    }
  }
  // Objects of the other GDI kinds (regions) belong to their own modules.
  for (auto deleter : platform::gui::OtherObjectDeleters()) {
    if (deleter(object)) return TRUE;
  }
  return FALSE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brushHandle) {
  cairo_t* cairo = CairoOfDC(dc);
  auto* brush = reinterpret_cast<Brush*>(brushHandle);
  COLORREF color = 0;
  {
    std::lock_guard lock(gObjectsMutex);
    if (cairo == nullptr || rect == nullptr || !Brushes().contains(brush)) {
      return 0;
    }
    // Copied under the lock, so the drawing below no longer needs the brush.
    color = brush->color;
  }
  cairo_save(cairo);
  // Red is the low byte: 0x00FF8000 gives red 0, green 128/255 and blue 1.
  cairo_set_source_rgb(cairo, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0);
  cairo_rectangle(cairo, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  cairo_fill(cairo);
  cairo_restore(cairo);
  return 1;
}
