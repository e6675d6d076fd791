/*
 * Lays text out once with Pango at construction, then measures and draws from that one layout.
 */
#include "platform/gui/TextLine.h"

#include "platform/base/Utf16.h"

namespace platform::gui {
namespace {

constexpr int kFontPixels = 13;

}  // namespace

TextLine::TextLine(const std::u16string& text, int wrapWidth) {
  // Created once and shared by every TextLine, so fonts are not looked up afresh for each text.
  static PangoFontMap* fontMap = pango_cairo_font_map_new();
  context_ = pango_font_map_create_context(fontMap);
  pango_cairo_context_set_resolution(context_, 72);
  layout_ = pango_layout_new(context_);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
  // Pango counts in units of 1/1024 pixel, so 13 pixels are passed as 13312; the wrap width below
  // is scaled likewise.
  pango_font_description_set_absolute_size(font, kFontPixels * PANGO_SCALE);
  pango_layout_set_font_description(layout_, font);
  pango_font_description_free(font);
  if (wrapWidth > 0) {
    pango_layout_set_width(layout_, wrapWidth * PANGO_SCALE);
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
  }
  const std::string utf8 = Utf16ToUtf8(text);
  pango_layout_set_text(layout_, utf8.c_str(), static_cast<int>(utf8.size()));
}

TextLine::~TextLine() {
  g_object_unref(layout_);
  g_object_unref(context_);
}

int TextLine::Width() const {
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout_, &width, &height);
  return width;
}

int TextLine::Height() const {
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout_, &width, &height);
  return height;
}

void TextLine::Draw(cairo_t* cairo, double x, double rowTop, int rowHeight) const {
  // Text 16 high in a row of 20 from 100 starts at 102. Text taller than the row sticks out
  // equally above and below.
  cairo_move_to(cairo, x, rowTop + (rowHeight - Height()) / 2.0);
  pango_cairo_update_context(cairo, context_);
  pango_cairo_show_layout(cairo, layout_);
}

}  // namespace platform::gui
