#pragma once
// The installed font families as fontconfig offers them through Pango, and
// the design metrics of one family's face.

// The layer's types come first: glib's TRUE and FALSE are macros.
#include "platform/gui/gdiplus/GdiPlusTypes.h"

#include <pango/pango.h>

#include <optional>
#include <string>

namespace Gdiplus {

// The installed family of that name, letter case aside, as installed; nothing
// when no family has exactly that name (fontconfig would substitute one).
std::optional<std::string> InstalledFamily(const std::string& name);
// The family fontconfig gives for "sans-serif".
std::string GenericSansSerifFamily();

// A Pango description of the family at the size in pixels per em and style.
PangoFontDescription* DescribeFont(const std::string& family, double emPixels, INT style);

// Design units of the face that draws the family in that style.
struct FaceMetrics {
  UINT16 emHeight = 2048;
  UINT16 cellAscent = 0;
  UINT16 cellDescent = 0;
  UINT16 lineSpacing = 0;
};
FaceMetrics MetricsOf(const std::string& family, INT style);

}  // namespace Gdiplus
