/*
 * Turns tick values into pixel-centred lines and either strokes them through a drawing context or
 * writes them straight into a bitmap. Each style method picks how far its lines reach, ColumnLines
 * or RowLines pairs that reach with the axis the ticks lie on, and StrokeTicks or WriteTicks does
 * the output. Both outputs place and filter ticks with the same functions, so they agree on which
 * ticks fall inside the plot area.
 */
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
// Rows grow downwards, so the axis maximum gives the low end and the minimum the high end.
Span Rows(const GraphPane& pane) { return {TickRow(pane, pane.yAxis.max), TickRow(pane, pane.yAxis.min)}; }

float ClampedToView(float position, float extent) {
  if (position < 0) return 0;
  // Written as a negation so that a position that is not a number ends at the extent too.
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
  // Also false when either end is not a number, because std::max and std::min hand back their
  // first argument then. From 2.5 to 7.5 gives pixels 2 to 6; a range wholly outside the limit
  // gives none.
  if (!(low < high)) return false;
  *first = static_cast<std::uint32_t>(low);
  *end = static_cast<std::uint32_t>(high);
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
  // Scaling by the alpha byte, not by the exact alpha times 255, makes a full channel equal to
  // that byte.
  const float a = alpha;
  return {TruncatedLowByte(color.blue * a), TruncatedLowByte(color.green * a), TruncatedLowByte(color.red * a), alpha};
}

void Write(Bmp& bitmap, std::uint32_t x, std::uint32_t y, const PixelBytes& bytes) {
  bitmap.SetPixel(x, y, bytes.red, bytes.green, bytes.blue, bytes.alpha);
}

}  // namespace

float TickColumn(const GraphPane& pane, float value) {
  // The half puts the line on a pixel's centre, so a stroke one pixel wide fills one column
  // instead of straddling two. A normalised 0.25 across 101 pixels is 25.25, which gives 25.5.
  return static_cast<float>(std::floor(pane.xAxis.Normalize(value) * pane.pixelWidth) + 0.5);
}

float TickRow(const GraphPane& pane, float value) {
  // Subtracting from 1 turns the axis over, so larger values lie higher: a normalised 0.25 over
  // 100 pixels gives 75.5.
  return static_cast<float>(std::floor((1.0 - pane.yAxis.Normalize(value)) * pane.pixelHeight) + 0.5);
}

namespace {

// One tick line per tick strictly inside its own axis's span, across the
// other axis from `from` to `to`; vertical lines for the horizontal axis.
struct TickLines {
  // Has to be the function that `along` was built with: a tick at an axis limit then lands exactly
  // on the span's end, and the strict comparison leaves it out.
  float (*position)(const GraphPane&, float);
  Span along;
  float from;
  float to;
  bool vertical;
};

TickLines ColumnLines(const GraphPane& pane, float from, float to) {
  return {TickColumn, Columns(pane), from, to, true};
}

TickLines RowLines(const GraphPane& pane, float from, float to) { return {TickRow, Rows(pane), from, to, false}; }

void StrokeTicks(const GraphPane& pane, const std::vector<float>& ticks, const TickLines& lines,
                 const ColoredTickStyle& style, Grandel::DrawingContext& context) {
  // All ticks go into one path, so the context strokes once however many there are.
  Grandel::Path path;
  for (float tick : ticks) {
    const float p = lines.position(pane, tick);
    if (!lines.along.Holds(p)) continue;
    path.MoveTo(lines.vertical ? Point{p, lines.from} : Point{lines.from, p});
    path.LineTo(lines.vertical ? Point{p, lines.to} : Point{lines.to, p});
  }
  context.StrokePath(path, style.color, style.lineWidth);
}

void WriteTicks(const GraphPane& pane, const std::vector<float>& ticks, const TickLines& lines, const Color& color,
                Bmp* bitmap) {
  if (bitmap == nullptr || bitmap->Pixels() == nullptr) return;
  const PixelBytes bytes = BytesOf(color, bitmap->IsOpaque());
  // `along` is the direction in which the ticks are spaced, `across` the one each line runs in;
  // they swap with the lines' orientation.
  const std::uint32_t alongLimit = lines.vertical ? bitmap->Width() : bitmap->Height();
  const std::uint32_t acrossLimit = lines.vertical ? bitmap->Height() : bitmap->Width();
  std::uint32_t first = 0, end = 0;
  // The reach is the same for every tick, so it is cut to the bitmap once, before the loop.
  if (!PixelRange(lines.from, lines.to, acrossLimit, &first, &end)) return;
  for (float tick : ticks) {
    const float p = lines.position(pane, tick);
    std::uint32_t line = 0;
    // The span comes from the pane and the limit from the bitmap, so a tick inside the plot area
    // must still be checked against the bitmap's own size.
    if (!lines.along.Holds(p) || !PixelIndex(p, alongLimit, &line)) continue;
    for (std::uint32_t across = first; across < end; ++across) {
      if (lines.vertical) {
        Write(*bitmap, line, across, bytes);
      } else {
        Write(*bitmap, across, line, bytes);
      }
    }
  }
}

}  // namespace

void FullLineTickStyle::DrawXTicks(GraphPane* pane, const std::vector<float>& ticks, Grandel::DrawingContext& context) {
  const Span rows = Rows(*pane);
  StrokeTicks(*pane, ticks, ColumnLines(*pane, rows.low, rows.high), *this, context);
}

void FullLineTickStyle::DrawYTicks(GraphPane* pane, const std::vector<float>& ticks, Grandel::DrawingContext& context) {
  const Span columns = Columns(*pane);
  StrokeTicks(*pane, ticks, RowLines(*pane, columns.low, columns.high), *this, context);
}

void ShortTickStyle::DrawXTicks(GraphPane* pane, const std::vector<float>& ticks, Grandel::DrawingContext& context) {
  // The ticks straddle the other axis's zero line. Where zero is out of view they sit at the
  // nearest edge, with half their length beyond it. Zero at 75.5 and a half length of 3 give 72.5
  // to 78.5.
  const float zero = ClampedToView(TickRow(*pane, 0), pane->GetSize().height);
  StrokeTicks(*pane, ticks, ColumnLines(*pane, zero - halfLength, zero + halfLength), *this, context);
}

void ShortTickStyle::DrawYTicks(GraphPane* pane, const std::vector<float>& ticks, Grandel::DrawingContext& context) {
  const float zero = ClampedToView(TickColumn(*pane, 0), pane->GetSize().width);
  StrokeTicks(*pane, ticks, RowLines(*pane, zero - halfLength, zero + halfLength), *this, context);
}

void FullLineTickBitmapStyle::DrawXTicksIntoBitmap(GraphPane* pane, const std::vector<float>& ticks, Bmp* bitmap) {
  // Where the axis limits normalise to 0 and 1 in a pane 100 pixels high, the rows run from 0.5 to
  // 100.5, which PixelRange turns into 0 to 99 for a bitmap of that height.
  const Span rows = Rows(*pane);
  WriteTicks(*pane, ticks, ColumnLines(*pane, rows.low, rows.high), color, bitmap);
}

void FullLineTickBitmapStyle::DrawYTicksIntoBitmap(GraphPane* pane, const std::vector<float>& ticks, Bmp* bitmap) {
  const Span columns = Columns(*pane);
  WriteTicks(*pane, ticks, RowLines(*pane, columns.low, columns.high), color, bitmap);
}
