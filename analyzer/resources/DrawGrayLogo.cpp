// Draws the program's grey logo, the mark in the Setup window's corner.
//   draw-gray-logo FOLDER   writes FOLDER/GrayLogo.png

#include <cairo.h>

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
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 13);
  cairo_move_to(cr, 27, 17);
  cairo_show_text(cr, "QUVO");
  cairo_destroy(cr);
  const std::string file = std::string(argv[1]) + "/GrayLogo.png";
  const bool written = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written ? 0 : 1;
}
