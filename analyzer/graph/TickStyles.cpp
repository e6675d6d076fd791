#include "analyzer/graph/TickStyles.h"

#include <algorithm>
#include <cmath>

#include "analyzer/framework/Path.h"
#include "analyzer/graph/ByteConversion.h"
#include "analyzer/graph/GraphPane.h"

namespace {

// The plot area's ends along one axis, and the ticks strictly between them.
struct Span {
  float low;
  float high;
  bool Holds(float position) const { return low < position && position < high; }
};

Span Columns(const GraphPane& pane) { return {TickColumn(pane, pane.xAxis.min), TickColumn(pane, pane.xAxis.max)}; }
Span Rows(const GraphPane& pane) { return {TickRow(pane, pane.yAxis.max), TickRow(pane, pane.yAxis.min)}; }

float ClampedToView(float position, float extent) {
  if (position < 0) return 0;
  if (!(position <= extent)) return extent;
  return position;
}

// Indices [first, end) of the pixels a truncated floating range covers
// within limit; the floating values are checked before any conversion, so
// NaN, infinite and huge coordinates write nothing (and -0.5 still
// truncates to 0).
bool PixelRange(float from, float to, std::uint32_t limit, std::uint32_t* first, std::uint32_t* end) {
  const double low = std::max(std::trunc(static_cast<double>(from)), 0.0);
  const double high = std::min(std::trunc(static_cast<double>(to)), static_cast<double>(limit));
  if (!(low < high)) return false;
  *first = static_cast<std::uint32_t>(low);
  *end = static_cast<std::uint32_t>(high);
  return true;
}

bool PixelIndex(float position, std::uint32_t limit, std::uint32_t* index) {
  const double truncated = std::trunc(static_cast<double>(position));
  if (!(truncated >= 0 && truncated < limit)) return false;
  *index = static_cast<std::uint32_t>(truncated);
  return true;
}

struct PixelBytes {
  std::uint8_t blue, green, red, alpha;
};

// An opaque bitmap is not blended, so the colour is darkened by its alpha.
PixelBytes BytesOf(const Color& color, bool opaque) {
  if (!opaque) {
    return {TruncatedLowByte(color.blue * 255), TruncatedLowByte(color.green * 255), TruncatedLowByte(color.red * 255),
            TruncatedLowByte(color.alpha * 255)};
  }
  const std::uint8_t alpha = TruncatedLowByte(color.alpha * 255);
  const float a = alpha;
  return {TruncatedLowByte(color.blue * a), TruncatedLowByte(color.green * a), TruncatedLowByte(color.red * a), alpha};
}

void Write(Bmp& bitmap, std::uint32_t x, std::uint32_t y, const PixelBytes& bytes) {
  bitmap.SetPixel(x, y, bytes.red, bytes.green, bytes.blue, bytes.alpha);
}

}  // namespace

float TickColumn(const GraphPane& pane, float value) {
  return static_cast<float>(std::floor(pane.xAxis.Normalize(value) * pane.pixelWidth) + 0.5);
}

float TickRow(const GraphPane& pane, float value) {
  return static_cast<float>(std::floor((1.0 - pane.yAxis.Normalize(value)) * pane.pixelHeight) + 0.5);
}

void FullLineTickStyle::DrawXTicks(GraphPane* pane, const std::vector<float>& ticks, Grandel::DrawingContext& context) {
  const Span columns = Columns(*pane);
  const Span rows = Rows(*pane);
  Grandel::Path path;
  for (float tick : ticks) {
    const float x = TickColumn(*pane, tick);
    if (!columns.Holds(x)) continue;
    path.MoveTo({x, rows.low});
    path.LineTo({x, rows.high});
  }
  context.StrokePath(path, color, lineWidth);
}

void FullLineTickStyle::DrawYTicks(GraphPane* pane, const std::vector<float>& ticks, Grandel::DrawingContext& context) {
  const Span columns = Columns(*pane);
  const Span rows = Rows(*pane);
  Grandel::Path path;
  for (float tick : ticks) {
    const float y = TickRow(*pane, tick);
    if (!rows.Holds(y)) continue;
    path.MoveTo({columns.low, y});
    path.LineTo({columns.high, y});
  }
  context.StrokePath(path, color, lineWidth);
}

void ShortTickStyle::DrawXTicks(GraphPane* pane, const std::vector<float>& ticks, Grandel::DrawingContext& context) {
  const Span columns = Columns(*pane);
  const float zero = ClampedToView(TickRow(*pane, 0), pane->GetSize().height);
  Grandel::Path path;
  for (float tick : ticks) {
    const float x = TickColumn(*pane, tick);
    if (!columns.Holds(x)) continue;
    path.MoveTo({x, zero - halfLength});
    path.LineTo({x, zero + halfLength});
  }
  context.StrokePath(path, color, lineWidth);
}

void ShortTickStyle::DrawYTicks(GraphPane* pane, const std::vector<float>& ticks, Grandel::DrawingContext& context) {
  const Span rows = Rows(*pane);
  const float zero = ClampedToView(TickColumn(*pane, 0), pane->GetSize().width);
  Grandel::Path path;
  for (float tick : ticks) {
    const float y = TickRow(*pane, tick);
    if (!rows.Holds(y)) continue;
    path.MoveTo({zero - halfLength, y});
    path.LineTo({zero + halfLength, y});
  }
  context.StrokePath(path, color, lineWidth);
}

void FullLineTickBitmapStyle::DrawXTicksIntoBitmap(GraphPane* pane, const std::vector<float>& ticks, Bmp* bitmap) {
  if (bitmap == nullptr || bitmap->Pixels() == nullptr) return;
  const Span columns = Columns(*pane);
  const Span rows = Rows(*pane);
  const PixelBytes bytes = BytesOf(color, bitmap->IsOpaque());
  std::uint32_t top = 0, bottom = 0;
  if (!PixelRange(rows.low, rows.high, bitmap->Height(), &top, &bottom)) return;
  for (float tick : ticks) {
    const float x = TickColumn(*pane, tick);
    std::uint32_t column = 0;
    if (!columns.Holds(x) || !PixelIndex(x, bitmap->Width(), &column)) continue;
    for (std::uint32_t row = top; row < bottom; ++row) Write(*bitmap, column, row, bytes);
  }
}

void FullLineTickBitmapStyle::DrawYTicksIntoBitmap(GraphPane* pane, const std::vector<float>& ticks, Bmp* bitmap) {
  if (bitmap == nullptr || bitmap->Pixels() == nullptr) return;
  const Span columns = Columns(*pane);
  const Span rows = Rows(*pane);
  const PixelBytes bytes = BytesOf(color, bitmap->IsOpaque());
  std::uint32_t left = 0, right = 0;
  if (!PixelRange(columns.low, columns.high, bitmap->Width(), &left, &right)) return;
  for (float tick : ticks) {
    const float y = TickRow(*pane, tick);
    std::uint32_t row = 0;
    if (!rows.Holds(y) || !PixelIndex(y, bitmap->Height(), &row)) continue;
    for (std::uint32_t column = left; column < right; ++column) Write(*bitmap, column, row, bytes);
  }
}
