/*
 * Looks up fixed colours for a few system indexes and hands out one shared brush for each, created
 * on first request and kept for later callers.
 */
#include "platform/gui/controls/SystemColors.h"

#include <map>
#include <mutex>

#include "platform/gui/Windows.h"

namespace {

const std::map<int, COLORREF>& Colors() {
  static const std::map<int, COLORREF> colors{
      {COLOR_APPWORKSPACE, RGB(171, 171, 171)},
      {COLOR_INFOTEXT, RGB(0, 0, 0)},
      {COLOR_INFOBK, RGB(255, 255, 225)},
  };
  return colors;
}

}  // namespace

DWORD GetSysColor(int index) {
  auto found = Colors().find(index);
  return found == Colors().end() ? 0 : found->second;
}

HBRUSH GetSysColorBrush(int index) {
  static std::mutex mutex;
  static std::map<int, HBRUSH> brushes;
  auto color = Colors().find(index);
  if (color == Colors().end()) return nullptr;
  std::lock_guard lock(mutex);
  // A new entry starts as null, so a failed creation is tried again on the next call.
  HBRUSH& brush = brushes[index];
  if (brush == nullptr) brush = CreateSolidBrush(color->second);
  return brush;
}
