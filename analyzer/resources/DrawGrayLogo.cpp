// Draws the program's grey logo, the mark in the Setup window's corner.
//   draw-gray-logo FOLDER   writes FOLDER/GrayLogo.png

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw-gray-logo FOLDER\n");
    return 2;
  }
  constexpr int kWidth = 80;
  constexpr int kHeight = 24;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 0.55, 0.55, 0.55, 1.0);
  cairo_set_line_width(cr, 2.0);
  // Three rising bars and a sine across them.
  for (int bar = 0; bar < 3; ++bar) {
    cairo_rectangle(cr, 4 + bar * 7, kHeight - 6 - bar * 5, 4, 4 + bar * 5);
    cairo_fill(cr);
  }
  // A ring with a tail, and one period of a sine beside it.
  cairo_arc(cr, 36, 12, 7, 0, 2 * 3.141592653589793);
  cairo_stroke(cr);
  cairo_move_to(cr, 39, 15);
  cairo_line_to(cr, 45, 21);
  cairo_stroke(cr);
  for (int x = 0; x <= 26; ++x) {
    const double y = 12 - 7 * std::sin(x * 2 * 3.141592653589793 / 26);
    x == 0 ? cairo_move_to(cr, 50 + x, y) : cairo_line_to(cr, 50 + x, y);
  }
  cairo_stroke(cr);
  cairo_destroy(cr);
  const std::string file = std::string(argv[1]) + "/GrayLogo.png";
  const bool written = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written ? 0 : 1;
}
