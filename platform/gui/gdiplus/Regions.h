#pragma once
// GDI regions: sets of whole pixels made from rectangles and combined, as the
// views' painting keeps its update and drawn areas.

#include "platform/gui/WinUser.h"
#include "platform/gui/Windows.h"

struct GdiRegionObject;
using HGDIOBJ = void*;
using HRGN = GdiRegionObject*;

// CombineRgn's modes.
inline constexpr int RGN_AND = 1;
inline constexpr int RGN_OR = 2;
inline constexpr int RGN_XOR = 3;
inline constexpr int RGN_DIFF = 4;
inline constexpr int RGN_COPY = 5;

// What a region has become.
inline constexpr int ERROR = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;

HRGN CreateRectRgn(int left, int top, int right, int bottom);
// The destination may be one of the sources; the second source is not read
// for RGN_COPY.
int CombineRgn(HRGN destination, HRGN first, HRGN second, int mode);
// Whether any pixel of the rectangle lies in the region.
BOOL RectInRegion(HRGN region, const RECT* rectangle);
// DeleteObject (platform/gui/Windows.h) deletes regions too, and fails for a
// handle the layer did not give out or has deleted.
// The window's update area (its bounding rectangle) into the region.
int GetUpdateRgn(HWND window, HRGN region, BOOL erase);

namespace Gdiplus {
class PixelRegion;
}

// The region's pixels; null for a handle that is not a live region.
const Gdiplus::PixelRegion* RegionPixels(HRGN region);
// Replaces the region's pixels; false for a handle that is not a live region.
bool SetRegionPixels(HRGN region, const Gdiplus::PixelRegion& pixels);
