/*
 * Counts running startups in an atomic that GdiplusStarted reads. An accepted startup adds one and
 * gives out a fresh token; a shutdown with a nonzero token takes one off, stopping at zero.
 */
#include <atomic>

#include "platform/gui/gdiplus/GdiPlus.h"
#include "platform/gui/gdiplus/GdiPlusObjects.h"

namespace Gdiplus {
namespace {

std::atomic<int> startups{0};
std::atomic<ULONG_PTR> lastToken{0};

}  // namespace

bool GdiplusStarted() { return startups.load() > 0; }

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput*) {
  if (token == nullptr || input == nullptr) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  *token = ++lastToken;
  ++startups;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  if (token == 0) return;
  int running = startups.load();
  // A failed exchange reloads running, so shutdowns racing each other cannot take the count below
  // zero.
  while (running > 0 && !startups.compare_exchange_weak(running, running - 1)) {
  }
}

}  // namespace Gdiplus
