// Draws the program's skin images into a resources folder: each PNG at the
// size and with the frames its views cut out of it. Run by the build.
//
//   graph-skins FOLDER

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Components run from 0 to 1, as cairo takes them. Opacity is not part of a colour; SetColour adds
// it for each use.
struct Rgb {
  double r, g, b;
};

constexpr Rgb kPanelGrey{0.27, 0.27, 0.27};
constexpr Rgb kWell{0.12, 0.12, 0.13};
constexpr Rgb kEdge{0.62, 0.62, 0.64};
constexpr Rgb kLight{0.43, 0.82, 1.0};
constexpr Rgb kAmber{1.0, 0.66, 0.16};
constexpr Rgb kGreen{0.30, 0.90, 0.35};
// One colour per cell of the EQ handle strips.
constexpr Rgb kBandColours[6] = {{0.95, 0.30, 0.30}, {0.95, 0.65, 0.20}, {0.90, 0.90, 0.25},
                                 {0.35, 0.85, 0.40}, {0.35, 0.65, 1.00}, {0.75, 0.45, 0.95}};

// The colour stays the context's source until another is set, so one call serves every fill and
// stroke that follows.
void SetColour(cairo_t* cr, const Rgb& c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

Rgb Darker(const Rgb& c, double factor) { return {c.r * factor, c.g * factor, c.b * factor}; }

// A 10 × 10 box with a bevelled edge, checked or not.
void CheckBoxFrame(cairo_t* cr, double x, bool on) {
  SetColour(cr, kWell);
  // The half-pixel inset puts the one-pixel edge exactly on pixels: the left line, centred on 0.5,
  // covers column 0 and the right one, centred on 9.5, covers column 9.
  cairo_rectangle(cr, x + 0.5, 0.5, 9, 9);
  // The path is kept so that the stroke below can follow the same rectangle.
  cairo_fill_preserve(cr);
  SetColour(cr, kEdge);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  if (!on) return;
  SetColour(cr, kLight);
  cairo_set_line_width(cr, 1.6);
  cairo_move_to(cr, x + 2.5, 5);
  cairo_line_to(cr, x + 4.3, 7.3);
  cairo_line_to(cr, x + 7.7, 2.5);
  cairo_stroke(cr);
}

// Two bars; lit while paused, darker while held.
void PauseFrame(cairo_t* cr, double x, const Rgb& bars) {
  SetColour(cr, kWell);
  cairo_rectangle(cr, x, 0, 10, 10);
  cairo_fill(cr);
  SetColour(cr, bars);
  cairo_rectangle(cr, x + 2, 1, 2, 8);
  cairo_rectangle(cr, x + 6, 1, 2, 8);
  cairo_fill(cr);
}

// The flat side is on top and the point at the bottom centre: 0, 0, 9, 7 puts the point at (4.5,
// 7).
void DownTriangle(cairo_t* cr, double left, double top, double width, double height, const Rgb& c) {
  SetColour(cr, c);
  cairo_move_to(cr, left, top);
  cairo_line_to(cr, left + width, top);
  cairo_line_to(cr, left + width / 2, top + height);
  cairo_close_path(cr);
  cairo_fill(cr);
}

// A round lamp filling a square cell.
void Lamp(cairo_t* cr, double cx, double cy, double radius, const Rgb& c, bool ring) {
  // The inner circle sits a third of the radius up and to the left, which places the highlight
  // there. The outer circle is the lamp's own edge, so the rim gets the darkest colour. The
  // coordinates are absolute, so each lamp needs its own pattern.
  cairo_pattern_t* glow = cairo_pattern_create_radial(cx - radius / 3, cy - radius / 3, 0, cx, cy, radius);
  // The lightened centre is capped at 1: a red of 0.95 would otherwise become 1.30.
  cairo_pattern_add_color_stop_rgb(glow, 0, std::fmin(1, c.r + 0.35), std::fmin(1, c.g + 0.35),
                                   std::fmin(1, c.b + 0.35));
  cairo_pattern_add_color_stop_rgb(glow, 1, c.r * 0.7, c.g * 0.7, c.b * 0.7);
  cairo_set_source(cr, glow);
  cairo_arc(cr, cx, cy, radius, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
  // The context holds its own reference to the pattern, so this releases only the one from its
  // creation.
  cairo_pattern_destroy(glow);
  if (!ring) return;
  cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
  cairo_set_line_width(cr, 1);
  // Half a pixel inside the radius, the one-pixel ring ends exactly at the lamp's edge and the
  // lamp does not grow.
  cairo_arc(cr, cx, cy, radius - 0.5, 0, 2 * std::numbers::pi);
  cairo_stroke(cr);
}

void DrawTBCheckBox(cairo_t* cr) {
  CheckBoxFrame(cr, 0, false);
  CheckBoxFrame(cr, 10, true);
}

void DrawPauseButton(cairo_t* cr) {
  // Frames are 10 pixels apart: unlit, lit, then the same two darkened in the same order.
  PauseFrame(cr, 0, kEdge);
  PauseFrame(cr, 10, kAmber);
  PauseFrame(cr, 20, Darker(kEdge, 0.6));
  PauseFrame(cr, 30, Darker(kAmber, 0.7));
}

void DrawMenuTriangle(cairo_t* cr) { DownTriangle(cr, 0, 0, 9, 7, kLight); }

// Left cap 0-4, middle tile 5-64, right cap 65-81 with the menu's triangle.
void DrawMenuLong(cairo_t* cr) {
  // The shade changes only from top to bottom, so the middle tile can be repeated sideways without
  // a seam.
  cairo_pattern_t* shade = cairo_pattern_create_linear(0, 0, 0, 21);
  cairo_pattern_add_color_stop_rgb(shade, 0, 0.30, 0.30, 0.32);
  cairo_pattern_add_color_stop_rgb(shade, 1, 0.16, 0.16, 0.17);
  cairo_set_source(cr, shade);
  cairo_rectangle(cr, 0, 1, 82, 19);
  cairo_fill(cr);
  cairo_pattern_destroy(shade);
  SetColour(cr, kEdge);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, 0, 0.5);
  cairo_line_to(cr, 82, 0.5);
  cairo_move_to(cr, 0, 20.5);
  cairo_line_to(cr, 82, 20.5);
  cairo_move_to(cr, 0.5, 0);
  cairo_line_to(cr, 0.5, 21);
  cairo_move_to(cr, 81.5, 0);
  cairo_line_to(cr, 81.5, 21);
  // The divider lies in the right cap, as the outer edges lie in the caps; inside columns 5-64 it
  // would be repeated with the tile.
  cairo_move_to(cr, 66.5, 3);
  cairo_line_to(cr, 66.5, 18);
  cairo_stroke(cr);
  DownTriangle(cr, 70, 8, 8, 6, kLight);
}

// Six columns of 8 × 8 cells: selected handles in the first row, the others
// in the second.
void DrawNVEQTargets(cairo_t* cr) {
  for (int column = 0; column < 6; ++column) {
    // Cell centres are 8 apart. The last is at 44, and with radius 3.5 it ends at 47.5, inside the
    // 48-pixel strip; a larger radius would bleed into the neighbouring cell.
    Lamp(cr, column * 8 + 4, 4, 3.5, kBandColours[column], true);
    Lamp(cr, column * 8 + 4, 12, 3.0, Darker(kBandColours[column], 0.8), false);
  }
}

void DrawNVEQTargetsBold(cairo_t* cr) {
  for (int column = 0; column < 6; ++column) Lamp(cr, column * 9 + 4.5, 4.5, 4.0, kBandColours[column], true);
}

// Holding, waiting, triggered.
void DrawTriggerIndicator(cairo_t* cr) {
  Lamp(cr, 4.5, 4.5, 4, Darker(kEdge, 0.5), false);
  Lamp(cr, 13.5, 4.5, 4, kAmber, false);
  Lamp(cr, 22.5, 4.5, 4, kGreen, false);
}

void DrawGrowBox(cairo_t* cr) {
  SetColour(cr, kEdge);
  cairo_set_line_width(cr, 1);
  for (int step = 0; step < 3; ++step) {
    // The lines start at 4, 8 and 12 and shorten towards the bottom right corner. The rest of the
    // image stays transparent.
    const double at = 4 + step * 4;
    cairo_move_to(cr, at, 15);
    cairo_line_to(cr, 15, at);
  }
  cairo_stroke(cr);
}

// A dark panel with fine vertical grain, tiled behind the scope windows.
void DrawBackgroundScope(cairo_t* cr) {
  SetColour(cr, kPanelGrey);
  cairo_paint(cr);
  cairo_set_line_width(cr, 1);
  for (int x = 0; x < 64; ++x) {
    // The grain is a fixed function of the column, so every run draws the same image. A positive
    // shade lightens with white, a negative one darkens with black, and its size is the opacity:
    // column 1 gives about 0.037, a faint white.
    const double shade = 0.04 * std::sin(x * 1.7) * std::cos(x * 0.37);
    cairo_set_source_rgba(cr, shade > 0 ? 1 : 0, shade > 0 ? 1 : 0, shade > 0 ? 1 : 0, std::fabs(shade));
    cairo_move_to(cr, x + 0.5, 0);
    cairo_line_to(cr, x + 0.5, 64);
    // Each column has its own colour, so it must be stroked before the next source is set.
    cairo_stroke(cr);
  }
}

// The size must agree with the coordinates written into the draw function, since anything drawn
// beyond it is cut off. DrawnSkins in ButtonsTest.cpp repeats these names and sizes.
struct Skin {
  const char* name;
  int width;
  int height;
  std::function<void(cairo_t*)> draw;
};

const std::vector<Skin>& Skins() {
  static const std::vector<Skin> skins = {
      {"TBCheckBox", 20, 10, DrawTBCheckBox},
      {"PauseButton", 40, 10, DrawPauseButton},
      {"MenuTriangle", 9, 7, DrawMenuTriangle},
      {"MenuLong", 82, 21, DrawMenuLong},
      {"NVEQTargets", 48, 16, DrawNVEQTargets},
      {"NVEQTargetsBold", 54, 9, DrawNVEQTargetsBold},
      {"TriggerIndicator", 27, 9, DrawTriggerIndicator},
      {"GrowBox", 15, 15, DrawGrowBox},
      {"BackgroundScope", 64, 64, DrawBackgroundScope},
  };
  return skins;
}

bool Write(const Skin& skin, const std::filesystem::path& folder) {
  // A new image surface is fully transparent, so whatever a skin leaves undrawn is transparent in
  // the PNG.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, skin.width, skin.height);
  cairo_t* cr = cairo_create(surface);
  skin.draw(cr);
  cairo_destroy(cr);
  const std::string file = (folder / (std::string(skin.name) + ".png")).string();
  // A surface that could not be created reports its error here too, so this one status covers both
  // steps.
  const cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "graph-skins: cannot write %s: %s\n", file.c_str(), cairo_status_to_string(status));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: graph-skins FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  // Missing parent folders are made as well, and a folder that already exists is no error.
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "graph-skins: cannot create %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  bool written = true;
  // Write stands first in the condition so that the remaining skins are still drawn after one
  // fails.
  for (const Skin& skin : Skins()) written = Write(skin, folder) && written;
  // This may run only once no cairo object is alive; Write has destroyed its own by now.
  cairo_debug_reset_static_data();
  return written ? 0 : 1;
}
