/*
 * Keeps GDI regions in one table, keyed by the object's address, which is also the handle.
 * CreateRectRgn enters an object, the combining and reading calls look the handle up first, and
 * DeleteRegion takes it out and frees it. The mutex covers the table but not the pixels: a pointer
 * from Find is used after the lock is gone, so callers must keep a region from being deleted or
 * changed on another thread meanwhile.
 */
#include "platform/gui/gdiplus/Regions.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/gui/Windows.h"
#include "platform/gui/gdiplus/PixelRegion.h"

struct GdiRegionObject {
  Gdiplus::PixelRegion pixels;
};

namespace {

// Handles are checked against the live ones, so a deleted or foreign handle
// fails instead of touching freed memory.
struct RegionTable {
  std::mutex mutex;
  std::map<HGDIOBJ, std::unique_ptr<GdiRegionObject>> live;
};

// Made on first use, so it is ready even for calls during static initialization.
RegionTable& Table() {
  static RegionTable table;
  return table;
}

GdiRegionObject* Find(HRGN region) {
  RegionTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto found = table.live.find(region);
  return found == table.live.end() ? nullptr : found->second.get();
}

// Counts the rectangles Cairo splits the set into: an L shape needs two and is complex.
int Kind(const Gdiplus::PixelRegion& pixels) {
  const int count = pixels.RectangleCount();
  return count == 0 ? NULLREGION : count == 1 ? SIMPLEREGION : COMPLEXREGION;
}

}  // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  auto made = std::make_unique<GdiRegionObject>(GdiRegionObject{Gdiplus::PixelRegion(left, top, right, bottom)});
  // Read before the move below empties the pointer.
  HRGN handle = made.get();
  RegionTable& table = Table();
  std::lock_guard lock(table.mutex);
  table.live.emplace(handle, std::move(made));
  return handle;
}

int CombineRgn(HRGN destination, HRGN first, HRGN second, int mode) {
  GdiRegionObject* target = Find(destination);
  GdiRegionObject* left = Find(first);
  // The first source fills in for a copy, so that the null check below does not refuse an unused
  // second handle.
  GdiRegionObject* right = mode == RGN_COPY ? left : Find(second);
  if (target == nullptr || left == nullptr || right == nullptr) return ERROR;
  // The work is done on a copy. A destination that is also the second source is still read with
  // its old pixels, and an unknown mode returns with the destination unchanged.
  Gdiplus::PixelRegion result = left->pixels;
  switch (mode) {
    case RGN_AND:
      result.Intersect(right->pixels);
      break;
    case RGN_OR:
      result.Unite(right->pixels);
      break;
    case RGN_XOR:
      result.Xor(right->pixels);
      break;
    case RGN_DIFF:
      result.Subtract(right->pixels);
      break;
    case RGN_COPY:
      break;
    default:
      return ERROR;
  }
  target->pixels = result;
  return Kind(result);
}

BOOL RectInRegion(HRGN region, const RECT* rectangle) {
  const GdiRegionObject* found = Find(region);
  if (found == nullptr || rectangle == nullptr) return FALSE;
  return found->pixels.Touches(rectangle->left, rectangle->top, rectangle->right, rectangle->bottom) ? TRUE : FALSE;
}

namespace {

BOOL DeleteRegion(HGDIOBJ object) {
  RegionTable& table = Table();
  std::lock_guard lock(table.mutex);
  // Erasing destroys the object with its map entry; a second delete of the handle finds nothing
  // and gives FALSE.
  return table.live.erase(object) == 1 ? TRUE : FALSE;
}

// DeleteObject reaches regions through the GDI objects' deleters.
const bool kRegionsDeletable = (platform::gui::AddObjectDeleter(DeleteRegion), true);

}  // namespace

// The pointer leads into the live object: it shows later changes and dies with the region.
const Gdiplus::PixelRegion* RegionPixels(HRGN region) {
  const GdiRegionObject* found = Find(region);
  return found == nullptr ? nullptr : &found->pixels;
}

bool SetRegionPixels(HRGN region, const Gdiplus::PixelRegion& pixels) {
  GdiRegionObject* found = Find(region);
  if (found == nullptr) return false;
  found->pixels = pixels;
  return true;
}
