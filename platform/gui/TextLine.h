#pragma once
// Text the layer draws itself (menus, message boxes): DejaVu Sans at 13
// pixels, measured at 72 dots per inch like every surface of the layer.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>

namespace platform::gui {

class TextLine {
 public:
  // With `wrapWidth` above 0 the text breaks into lines at words.
  explicit TextLine(const std::u16string& text, int wrapWidth = 0);
  ~TextLine();
  TextLine(const TextLine&) = delete;
  TextLine& operator=(const TextLine&) = delete;

  int Width() const;
  int Height() const;
  // Draws at x, vertically centred in a row of `rowHeight` from `rowTop`.
  void Draw(cairo_t* cairo, double x, double rowTop, int rowHeight) const;

 private:
  PangoContext* context_;
  PangoLayout* layout_;
};

}  // namespace platform::gui
