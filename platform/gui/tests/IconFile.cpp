/*
 * Paints the small icon picture for the tests and widens a path to UTF-16 char by char, leaving
 * its slashes as they are.
 */
#include "platform/gui/tests/IconFile.h"

namespace platform::gui::testing {

cairo_surface_t* WriteIconPng(const std::filesystem::path& file) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
  cairo_t* cairo = cairo_create(image);
  cairo_set_source_rgb(cairo, 0.8, 0.1, 0.1);
  cairo_paint(cairo);
  // SOURCE replaces the red, alpha included; the default OVER would blend the blue into it and
  // leave the corner opaque.
  cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cairo, 0, 0, 1, 0.5);
  cairo_rectangle(cairo, 0, 0, 4, 4);
  cairo_fill(cairo);
  cairo_destroy(cairo);
  cairo_surface_write_to_png(image, file.c_str());
  return image;
}

std::u16string WindowsPathOf(const std::filesystem::path& file) {
  const std::string text = file.string();
  return std::u16string(text.begin(), text.end());
}

}  // namespace platform::gui::testing
