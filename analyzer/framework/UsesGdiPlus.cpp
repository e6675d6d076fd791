/*
 * The token filled in by GdiplusStartup is kept for the matching GdiplusShutdown in the
 * destructor.
 */
#include "analyzer/framework/UsesGdiPlus.h"

#include "platform/gui/gdiplus/GdiPlus.h"

namespace Grandel {

UsesGdiPlus::UsesGdiPlus() {
  const Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&token_, &input, nullptr);
}

UsesGdiPlus::~UsesGdiPlus() { Gdiplus::GdiplusShutdown(token_); }

}  // namespace Grandel
