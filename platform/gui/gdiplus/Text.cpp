// String formats, and text measured and drawn through Pango layouts.

#include "platform/base/Utf16.h"
#include "platform/gui/gdiplus/FontCatalog.h"
#include "platform/gui/gdiplus/GdiPlus.h"
#include "platform/gui/gdiplus/GdiPlusObjects.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace Gdiplus {
namespace {

// Used when the caller passes no format.
const GpStringFormat kDefaultFormat{};

// The share of the spare room that goes before the text: 40 units centred in 100 leave 60, of
// which 0.5 * 60 = 30 come first.
double AlignmentShare(StringAlignment align) {
  return align == StringAlignmentCenter ? 0.5 : align == StringAlignmentFar ? 1.0 : 0.0;
}

bool Ellipsis(StringTrimming trimming) {
  return trimming == StringTrimmingEllipsisCharacter || trimming == StringTrimmingEllipsisWord ||
         trimming == StringTrimmingEllipsisPath;
}

cairo_antialias_t TextAntialias(TextRenderingHint hint) {
  switch (hint) {
    case TextRenderingHintSingleBitPerPixel:
    case TextRenderingHintSingleBitPerPixelGridFit:
      return CAIRO_ANTIALIAS_NONE;
    default:
      return CAIRO_ANTIALIAS_GRAY;
  }
}

// One string laid out in a rectangle: the Pango layout and where its top-left
// corner goes.
class LaidOutText {
 public:
  // The steps depend on their order: font options, font, text and width must all be set before the
  // extents are read, and the position is worked out from those extents.
  LaidOutText(const GpGraphics& graphics, std::u16string_view text, const GpFont& font, const RectF& rect,
              const GpStringFormat& format)
      : layout_(pango_cairo_create_layout(graphics.cr)), rect_(rect) {
    // Unhinted outlines and metrics: measures agree with what is drawn at
    // any position and on every machine.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, TextAntialias(graphics.settings.textHint));
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout_), options);
    cairo_font_options_destroy(options);
    // The options went to the context behind the layout's back; this makes the layout drop what it
    // worked out with the old ones.
    pango_layout_context_changed(layout_);

    PangoFontDescription* description = DescribeFont(font.family.name, font.EmPixels(), font.style);
    pango_layout_set_font_description(layout_, description);
    pango_font_description_free(description);
    const std::string utf8 = platform::Utf16ToUtf8(text);
    // The length is in UTF-8 bytes, not UTF-16 units. Pango keeps its own copy, so the local
    // string may go.
    pango_layout_set_text(layout_, utf8.data(), static_cast<int>(utf8.size()));

    const bool wrap = !(format.flags & StringFormatFlagsNoWrap);
    const bool ellipsis = Ellipsis(format.trimming);
    // A width of 0 or less sets no limit: the text is neither wrapped nor cut, whatever the format
    // says.
    const bool limited = rect.Width > 0;
    // Pango aligns within a width it also wraps at; unwrapped text without
    // an ellipsis is aligned here instead.
    const bool aligningHere = !limited || (!wrap && !ellipsis);
    if (!aligningHere) {
      // Pango counts in units of 1 / PANGO_SCALE, so lengths are multiplied on the way in and
      // divided on the way out.
      pango_layout_set_width(layout_, static_cast<int>(rect.Width * PANGO_SCALE));
      pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
      pango_layout_set_alignment(layout_, format.align == StringAlignmentCenter ? PANGO_ALIGN_CENTER
                                          : format.align == StringAlignmentFar  ? PANGO_ALIGN_RIGHT
                                                                                : PANGO_ALIGN_LEFT);
      // Pango takes a positive height as an extent and a negative one as a number of lines per
      // paragraph, so -1 stands for one line.
      if (ellipsis) {
        pango_layout_set_ellipsize(
            layout_, format.trimming == StringTrimmingEllipsisPath ? PANGO_ELLIPSIZE_MIDDLE : PANGO_ELLIPSIZE_END);
        // Unwrapped text keeps one line; wrapped text as many as fit.
        pango_layout_set_height(layout_, wrap && rect.Height > 0 ? static_cast<int>(rect.Height * PANGO_SCALE) : -1);
      }
    }
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    // Pango gives an empty layout the height of a line, but empty text has to measure 0 by 0.
    width_ = text.empty() ? 0 : static_cast<double>(logical.width) / PANGO_SCALE;
    height_ = text.empty() ? 0 : static_cast<double>(logical.height) / PANGO_SCALE;
    const double share = AlignmentShare(format.align);
    // Pango's own alignment shows in the extents' left edge.
    logicalX_ = static_cast<double>(logical.x) / PANGO_SCALE;
    left_ = rect.X + logicalX_;
    // With X = 10 and a text width of 40, centring in a width of 100 gives 10 + 30 = 40. Without a
    // width X is the anchor itself: far alignment gives 10 - 40 = -30, so the text ends at X.
    // Where Pango aligned, its offset is already in left_ and adding a share would count it twice.
    if (aligningHere) left_ += (limited ? rect.Width - width_ : -width_) * share;
    top_ = rect.Y;
    // Text taller than the rectangle sticks out: 30 units centred in 20 start 5 above it. A
    // rectangle without height leaves the text starting at Y.
    if (rect.Height > 0) top_ += (rect.Height - height_) * AlignmentShare(format.lineAlign);
    // Both sides must be positive, since clipping to a rectangle without area would hide all the
    // text.
    clipped_ = !(format.flags & StringFormatFlagsNoClip) && rect.Width > 0 && rect.Height > 0;
  }
  // Creating the layout gave this object its one reference, which is why copying is deleted.
  ~LaidOutText() { g_object_unref(layout_); }
  LaidOutText(const LaidOutText&) = delete;
  LaidOutText& operator=(const LaidOutText&) = delete;

  RectF Bounds() const {
    return {static_cast<REAL>(left_), static_cast<REAL>(top_), static_cast<REAL>(width_), static_cast<REAL>(height_)};
  }
  int Lines() const { return pango_layout_get_line_count(layout_); }

  void Draw(cairo_t* cr, ARGB color) const {
    // The save and restore keep the clip and the colour from reaching the caller's later drawing.
    cairo_save(cr);
    if (clipped_) {
      // A path left on the context would otherwise become part of the clip.
      cairo_new_path(cr);
      cairo_rectangle(cr, rect_.X, rect_.Y, rect_.Width, rect_.Height);
      cairo_clip(cr);
    }
    SetSourceColor(cr, color);
    // Pango draws from the layout's origin and adds its own alignment offset again. For 40 units
    // it centred in 100 at X = 10, logicalX_ is 30 and left_ is 40, so the origin goes back to 10.
    cairo_move_to(cr, left_ - logicalX_, top_);
    pango_cairo_show_layout(cr, layout_);
    cairo_restore(cr);
  }

 private:
  PangoLayout* layout_;
  RectF rect_;
  bool clipped_ = false;
  double width_ = 0;
  double height_ = 0;
  double logicalX_ = 0;
  double left_ = 0;
  double top_ = 0;
};

// A negative length means the text ends at its null character; otherwise no terminator is needed.
std::u16string_view TextOf(const WCHAR* text, INT length) {
  return length < 0 ? std::u16string_view(text) : std::u16string_view(text, static_cast<std::size_t>(length));
}

}  // namespace

Status GdipCreateStringFormat(INT formatFlags, WORD, GpStringFormat** format) {
  if (format == nullptr) return InvalidParameter;
  *format = nullptr;
  // The result was cleared first, so the caller holds null after this failure.
  if (!GdiplusStarted()) return GdiplusNotInitialized;
  *format = new GpStringFormat;
  (*format)->flags = formatFlags;
  return Ok;
}

// Asks for no running startup, so a format may still be freed after the last shutdown.
Status GdipDeleteStringFormat(GpStringFormat* format) {
  if (format == nullptr) return InvalidParameter;
  delete format;
  return Ok;
}

Status GdipSetStringFormatFlags(GpStringFormat* format, INT flags) {
  if (format == nullptr) return InvalidParameter;
  format->flags = flags;
  return Ok;
}

Status GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment align) {
  // The range test relies on Near and Far being the lowest and highest enumerators.
  if (format == nullptr || align < StringAlignmentNear || align > StringAlignmentFar) return InvalidParameter;
  format->align = align;
  return Ok;
}

// Takes effect only in layout rectangles with a positive height.
Status GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment align) {
  if (format == nullptr || align < StringAlignmentNear || align > StringAlignmentFar) return InvalidParameter;
  format->lineAlign = align;
  return Ok;
}

// The layout tells three groups apart: the path ellipsis cuts the middle, the character and word
// ellipses both cut the end, and the others add no ellipsis.
Status GdipSetStringFormatTrimming(GpStringFormat* format, StringTrimming trimming) {
  if (format == nullptr || trimming < StringTrimmingNone || trimming > StringTrimmingEllipsisPath) {
    return InvalidParameter;
  }
  format->trimming = trimming;
  return Ok;
}

// Lays the text out just as GdipDrawString does, so the box matches what a draw with the same
// arguments produces. It is not cut down to the layout rectangle.
Status GdipMeasureString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                         const RectF* layoutRect, const GpStringFormat* format, RectF* boundingBox,
                         INT* codepointsFitted, INT* linesFilled) {
  if (graphics == nullptr || text == nullptr || font == nullptr || layoutRect == nullptr || boundingBox == nullptr) {
    return InvalidParameter;
  }
  const std::u16string_view units = TextOf(text, length);
  const LaidOutText laidOut(*graphics, units, *font, *layoutRect, format ? *format : kDefaultFormat);
  *boundingBox = laidOut.Bounds();
  if (codepointsFitted != nullptr) *codepointsFitted = static_cast<INT>(units.size());
  // Pango counts one line even in an empty layout.
  if (linesFilled != nullptr) *linesFilled = units.empty() ? 0 : laidOut.Lines();
  return Ok;
}

Status GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font, const RectF* layoutRect,
                      const GpStringFormat* format, const GpBrush* brush) {
  if (graphics == nullptr || text == nullptr || font == nullptr || layoutRect == nullptr || brush == nullptr) {
    return InvalidParameter;
  }
  const std::u16string_view units = TextOf(text, length);
  // Empty text is a success, but only once the arguments have passed the check above.
  if (units.empty()) return Ok;
  const LaidOutText laidOut(*graphics, units, *font, *layoutRect, format ? *format : kDefaultFormat);
  laidOut.Draw(graphics->cr, brush->color);
  return Ok;
}

}  // namespace Gdiplus
