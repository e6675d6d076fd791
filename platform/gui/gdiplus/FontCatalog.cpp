/*
 * Finds installed font families and measures their faces, with Pango listing and loading fonts,
 * fontconfig choosing the generic family and HarfBuzz reading the design metrics. The family list,
 * the generic name and each measured face are kept in function statics, so later calls answer from
 * memory. Names are compared by a case-folded key, while answers carry the installed spelling.
 * MetricsOf loads its font through DescribeFont; its cache is a plain map without a lock, so calls
 * must not overlap.
 */
#include "platform/gui/gdiplus/FontCatalog.h"

#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <hb-ot.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace Gdiplus {
namespace {

std::string Folded(const std::string& text) {
  gchar* folded = g_utf8_casefold(text.c_str(), -1);
  std::string result(folded);
  g_free(folded);
  return result;
}

// Fonts do not come and go while the program runs; the list is read once.
const std::map<std::string, std::string>& FamiliesByFoldedName() {
  static const std::map<std::string, std::string> families = [] {
    std::map<std::string, std::string> byName;
    PangoFontFamily** list = nullptr;
    int count = 0;
    pango_font_map_list_families(pango_cairo_font_map_get_default(), &list, &count);
    for (int i = 0; i < count; ++i) {
      const std::string name = pango_font_family_get_name(list[i]);
      // emplace keeps the first entry, so of two families whose names fold alike the one listed
      // first wins.
      byName.emplace(Folded(name), name);
    }
    // Only the array is the caller's to free; the families belong to the font map.
    g_free(list);
    return byName;
  }();
  return families;
}

UINT16 DesignUnits(hb_position_t value) {
  // Only the magnitude is kept, as a descent may come as a negative number: -434 becomes 434.
  // Values above 65535 stop there instead of wrapping.
  return static_cast<UINT16>(std::clamp<hb_position_t>(std::abs(value), 0, 0xFFFF));
}

}  // namespace

std::optional<std::string> InstalledFamily(const std::string& name) {
  const auto& families = FamiliesByFoldedName();
  auto found = families.find(Folded(name));
  if (found == families.end()) return std::nullopt;
  return found->second;
}

std::string GenericSansSerifFamily() {
  static const std::string family = [] {
    // This name stands when fontconfig finds no match or the match carries no family.
    std::string name = "sans-serif";
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    // Fontconfig expects both substitutions before a match: the first applies the configured
    // aliases, the second fills in properties left unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
      FcChar8* matched = nullptr;
      if (FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch) {
        // The string belongs to the matched pattern, so it is copied before the pattern is
        // destroyed.
        name = reinterpret_cast<const char*>(matched);
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return name;
  }();
  return family;
}

// The caller owns the description and frees it with pango_font_description_free.
PangoFontDescription* DescribeFont(const std::string& family, double emPixels, INT style) {
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, family.c_str());
  // An absolute size is in device units times PANGO_SCALE, which is 1024, so 12 pixels become
  // 12288 and no resolution is applied. Negative sizes are held at 0.
  pango_font_description_set_absolute_size(description, std::max(emPixels, 0.0) * PANGO_SCALE);
  pango_font_description_set_style(description, (style & FontStyleItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_font_description_set_weight(description, (style & FontStyleBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  return description;
}

FaceMetrics MetricsOf(const std::string& family, INT style) {
  static std::map<std::pair<std::string, INT>, FaceMetrics> known;
  // Only the bold and italic bits choose a face, so an underlined style shares the entry of the
  // plain one.
  const auto key = std::make_pair(family, style & FontStyleBoldItalic);
  if (auto found = known.find(key); found != known.end()) return found->second;

  FaceMetrics metrics;
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  // The size of 100 does not reach the result, since the metrics are read from a separate font in
  // design units.
  PangoFontDescription* description = DescribeFont(family, 100, style);
  PangoFont* font = pango_font_map_load_font(map, context, description);
  pango_font_description_free(description);
  // When no font loads, the defaults stay, with an em of 2048 and zeros elsewhere, and they are
  // cached like any other result.
  if (font != nullptr) {
    hb_face_t* face = hb_font_get_face(pango_font_get_hb_font(font));
    // A fresh font of the face measures in design units.
    hb_font_t* design = hb_font_create(face);
    metrics.emHeight = static_cast<UINT16>(hb_face_get_upem(face));
    hb_position_t ascent = 0;
    hb_position_t descent = 0;
    hb_position_t lineGap = 0;
    hb_ot_metrics_get_position_with_fallback(design, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &ascent);
    hb_ot_metrics_get_position_with_fallback(design, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &descent);
    hb_ot_metrics_get_position_with_fallback(design, HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP, &lineGap);
    // The cell is the clipping box of the font's own table where it has one.
    hb_position_t cellAscent = ascent;
    hb_position_t cellDescent = descent;
    if (!hb_ot_metrics_get_position(design, HB_OT_METRICS_TAG_HORIZONTAL_CLIPPING_ASCENT, &cellAscent)) {
      cellAscent = ascent;
    }
    if (!hb_ot_metrics_get_position(design, HB_OT_METRICS_TAG_HORIZONTAL_CLIPPING_DESCENT, &cellDescent)) {
      cellDescent = descent;
    }
    metrics.cellAscent = DesignUnits(cellAscent);
    metrics.cellDescent = DesignUnits(cellDescent);
    // The larger of the cell height and the ascent, descent and gap together: a cell of 1900 + 500
    // against 1600 + 400 + 100 gives 2400.
    const hb_position_t spacing = std::max<hb_position_t>(std::abs(cellAscent) + std::abs(cellDescent),
                                                          std::abs(ascent) + std::abs(descent) + lineGap);
    metrics.lineSpacing = DesignUnits(spacing);
    hb_font_destroy(design);
    g_object_unref(font);
  }
  g_object_unref(context);
  known.emplace(key, metrics);
  return metrics;
}

}  // namespace Gdiplus
