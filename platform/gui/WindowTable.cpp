/*
 * Keeps the windows of the process by handle, together with their front-to-back order, and answers
 * the geometry questions that depend on the parent chain. Add and Remove keep the map, the
 * top-level list and the children lists in step, which is why the walks here dereference listed
 * handles without a check. Callers hold the lock for the member functions, whereas WindowThread
 * takes it itself.
 */
#include "platform/gui/WindowTable.h"

#include <algorithm>

#include "platform/gui/WindowDispatch.h"

namespace platform::gui {

WindowTable& WindowTable::Instance() {
  static auto* table = new WindowTable;
  return *table;
}

// New windows go in front of their siblings. A child's parent must already be in the table, since
// it is used without a null check.
HWND WindowTable::Add(std::shared_ptr<Window> window) {
  // Handles are never reused, so a dead one stays dead.
  window->handle = reinterpret_cast<HWND>(nextHandle_);
  nextHandle_ += 4;
  HWND handle = window->handle;
  if (window->IsChild()) {
    Find(window->parent)->children.insert(Find(window->parent)->children.begin(), handle);
  } else {
    topLevels_.insert(topLevels_.begin(), handle);
  }
  windows_.emplace(handle, std::move(window));
  return handle;
}

void WindowTable::Remove(HWND handle) {
  Window* window = Find(handle);
  if (!window) {
    return;
  }
  if (Window* parent = window->IsChild() ? Find(window->parent) : nullptr) {
    std::erase(parent->children, handle);
  }
  std::erase(topLevels_, handle);
  // Drops the table's reference; a pointer from Find may dangle after this, whereas one from Share
  // keeps the window alive.
  windows_.erase(handle);
}

Window* WindowTable::Find(HWND handle) {
  auto found = windows_.find(handle);
  return found == windows_.end() ? nullptr : found->second.get();
}

std::shared_ptr<Window> WindowTable::Share(HWND handle) {
  auto found = windows_.find(handle);
  return found == windows_.end() ? nullptr : found->second;
}

std::vector<HWND> WindowTable::AllOfThread(DWORD thread) {
  std::vector<HWND> handles;
  for (const auto& [handle, window] : windows_) {
    if (window->thread == thread) {
      handles.push_back(handle);
    }
  }
  return handles;
}

Window* WindowTable::TopLevelOf(HWND handle) {
  Window* window = Find(handle);
  while (window && window->IsChild()) {
    window = Find(window->parent);
  }
  return window;
}

// Adds up the offsets along the parent chain. A top-level frame at (100, 100) with a menu row has
// its client origin at (100, 120), and a child at (10, 10) in it gets (110, 130).
POINT WindowTable::ClientOrigin(const Window& window) {
  if (!window.IsChild()) {
    return POINT{window.frame.left, window.frame.top + (window.HasMenuRow() ? kMenuRowHeight : 0)};
  }
  POINT origin = ClientOrigin(*Find(window.parent));
  return POINT{origin.x + window.frame.left, origin.y + window.frame.top};
}

POINT WindowTable::OffsetInTopLevel(const Window& window) {
  const Window* top = TopLevelOf(window.handle);
  POINT origin = ClientOrigin(window);
  return POINT{origin.x - top->frame.left, origin.y - top->frame.top};
}

// The menu row comes off the height, and a frame lower than the row gives height 0 rather than a
// negative one.
RECT WindowTable::ClientRect(const Window& window) {
  const LONG menuRow = window.HasMenuRow() ? kMenuRowHeight : 0;
  return RECT{0, 0, window.frame.right - window.frame.left,
              std::max<LONG>(0, window.frame.bottom - window.frame.top - menuRow)};
}

bool WindowTable::Showing(const Window& window) {
  const Window* current = &window;
  while (current) {
    if (!current->visible) {
      return false;
    }
    current = current->IsChild() ? Find(current->parent) : nullptr;
  }
  return true;
}

namespace {

// The right and bottom edges are excluded, so adjoining windows do not both claim a point.
bool Contains(const RECT& rect, POINT point) {
  return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

}  // namespace

HWND WindowTable::HitTest(POINT screen) {
  for (HWND top : topLevels_) {
    Window* window = Find(top);
    if (!window->visible || !Contains(window->frame, screen)) {
      continue;
    }
    // Down through the children under the point, front first.
    for (bool deeper = true; deeper;) {
      deeper = false;
      // Recomputed at each level, because child frames are relative to the window reached so far.
      POINT origin = ClientOrigin(*window);
      POINT local{screen.x - origin.x, screen.y - origin.y};
      for (HWND childHandle : window->children) {
        Window* child = Find(childHandle);
        if (child->visible && Contains(child->frame, local)) {
          window = child;
          deeper = true;
          break;
        }
      }
    }
    return window->handle;
  }
  return nullptr;
}

void AddToUpdate(Window& window, const RECT& area, bool erase) {
  if (area.right <= area.left || area.bottom <= area.top) {
    return;
  }
  // Merging {0, 0, 10, 10} with {20, 20, 30, 30} gives {0, 0, 30, 30}, including the space
  // between. An erase request stays set when later areas do not ask for one.
  window.update = window.hasUpdate
                      ? RECT{std::min(window.update.left, area.left), std::min(window.update.top, area.top),
                             std::max(window.update.right, area.right), std::max(window.update.bottom, area.bottom)}
                      : area;
  window.hasUpdate = true;
  window.eraseUpdate = window.eraseUpdate || erase;
}

DWORD WindowThread(HWND handle) {
  auto& table = WindowTable::Instance();
  auto lock = table.Lock();
  Window* window = table.Find(handle);
  // A window being destroyed already counts as dead here, although Find still returns it.
  return window && !window->destroying ? window->thread : 0;
}

}  // namespace platform::gui
