// Font families and fonts.

#include "platform/base/Utf16.h"
#include "platform/gui/gdiplus/CallLog.h"
#include "platform/gui/gdiplus/FontCatalog.h"
#include "platform/gui/gdiplus/GdiPlus.h"
#include "platform/gui/gdiplus/GdiPlusObjects.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace Gdiplus {
namespace {

// Shared by the four metric getters, which differ only in the member pointer they pass. The first
// request for a face loads a font; later ones are answered from the cache in MetricsOf.
Status FamilyMetric(const GpFontFamily* family, UINT16* value, UINT16 FaceMetrics::*field, INT style) {
  if (family == nullptr || value == nullptr) return InvalidParameter;
  *value = MetricsOf(family->name, style).*field;
  return Ok;
}

}  // namespace

double GpFont::EmPixels() const { return emSize * PixelsPerUnit(unit); }

Status GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* collection, GpFontFamily** family) {
  if (family == nullptr) return InvalidParameter;
  *family = nullptr;
  if (name == nullptr) return InvalidParameter;
  // Only the installed families are offered; private collections are not.
  if (collection != nullptr) return NotImplemented;
  if (!GdiplusStarted()) return GdiplusNotInitialized;
  const std::string wanted = platform::Utf16ToUtf8(name);
  // An empty name is answered as not found without a look at the installed list.
  if (wanted.empty()) return FontFamilyNotFound;
  const std::optional<std::string> installed = InstalledFamily(wanted);
  if (!installed) return FontFamilyNotFound;
  *family = new GpFontFamily{*installed};
  return Ok;
}

Status GdipGetGenericFontFamilySansSerif(GpFontFamily** family) {
  if (family == nullptr) return InvalidParameter;
  *family = nullptr;
  if (!GdiplusStarted()) return GdiplusNotInitialized;
  *family = new GpFontFamily{GenericSansSerifFamily()};
  return Ok;
}

// The clone is a separate object, so it and the source must each be deleted with
// GdipDeleteFontFamily.
Status GdipCloneFontFamily(GpFontFamily* family, GpFontFamily** clone) {
  if (clone == nullptr) return InvalidParameter;
  *clone = nullptr;
  if (family == nullptr) return InvalidParameter;
  *clone = new GpFontFamily(*family);
  return Ok;
}

Status GdipDeleteFontFamily(GpFontFamily* family) {
  if (family == nullptr) return InvalidParameter;
  delete family;
  return Ok;
}

// The language argument is ignored; the installed name is the answer for every language.
Status GdipGetFamilyName(const GpFontFamily* family, WCHAR name[32], WORD) {
  constexpr std::size_t kNameUnits = 32;
  if (family == nullptr || name == nullptr) return InvalidParameter;
  glong units = 0;
  gunichar2* wide = g_utf8_to_utf16(family->name.c_str(), -1, nullptr, &units, nullptr);
  // The terminating zero takes one of the 32 units, so a longer name is cut after 31. A failed
  // conversion leaves `wide` null and gives an empty name.
  const std::size_t count = wide == nullptr ? 0 : std::min<std::size_t>(units, kNameUnits - 1);
  std::copy_n(wide, count, name);
  name[count] = 0;
  g_free(wide);
  return Ok;
}

Status GdipGetEmHeight(const GpFontFamily* family, INT style, UINT16* emHeight) {
  return FamilyMetric(family, emHeight, &FaceMetrics::emHeight, style);
}

Status GdipGetCellAscent(const GpFontFamily* family, INT style, UINT16* cellAscent) {
  return FamilyMetric(family, cellAscent, &FaceMetrics::cellAscent, style);
}

Status GdipGetCellDescent(const GpFontFamily* family, INT style, UINT16* cellDescent) {
  return FamilyMetric(family, cellDescent, &FaceMetrics::cellDescent, style);
}

Status GdipGetLineSpacing(const GpFontFamily* family, INT style, UINT16* lineSpacing) {
  return FamilyMetric(family, lineSpacing, &FaceMetrics::lineSpacing, style);
}

Status GdipCreateFont(const GpFontFamily* family, REAL emSize, INT style, Unit unit, GpFont** font) {
  if (font == nullptr) return InvalidParameter;
  *font = nullptr;
  // The negated comparison refuses NaN as well as zero and negative sizes. UnitDisplay lies
  // between UnitWorld and UnitMillimeter, so the range test alone would let it through.
  if (family == nullptr || !(emSize > 0) || unit == UnitDisplay || unit < UnitWorld || unit > UnitMillimeter) {
    return InvalidParameter;
  }
  if (!GdiplusStarted()) return GdiplusNotInitialized;
  CountCall("GdipCreateFont");
  *font = new GpFont{*family, emSize, style, unit};
  return Ok;
}

Status GdipDeleteFont(GpFont* font) {
  if (font == nullptr) return InvalidParameter;
  delete font;
  return Ok;
}

// Answers a new family object that the caller must delete, not a pointer into the font.
Status GdipGetFamily(GpFont* font, GpFontFamily** family) {
  if (family == nullptr) return InvalidParameter;
  *family = nullptr;
  if (font == nullptr) return InvalidParameter;
  *family = new GpFontFamily(font->family);
  return Ok;
}

// The size is in the unit the font was created with, not in pixels; EmPixels does that conversion.
Status GdipGetFontSize(GpFont* font, REAL* size) {
  if (font == nullptr || size == nullptr) return InvalidParameter;
  *size = font->emSize;
  return Ok;
}

Status GdipGetFontStyle(GpFont* font, INT* style) {
  if (font == nullptr || style == nullptr) return InvalidParameter;
  *style = font->style;
  return Ok;
}

Status GdipGetFontHeightGivenDPI(const GpFont* font, REAL dpi, REAL* height) {
  if (font == nullptr || height == nullptr) return InvalidParameter;
  // If no face could be loaded, the default em of 2048 keeps the division below from dividing by
  // zero and the height comes out as 0.
  const FaceMetrics metrics = MetricsOf(font->family.name, font->style);
  // Surfaces have 72 dots per inch, so pixels over 72 are inches, which dpi turns into dots. An em
  // of 12 pixels with a line spacing of 2400 in 2048 units at 96 dpi gives 2400 * (12 / 72) * 96 /
  // 2048 = 18.75.
  const double emInches = font->EmPixels() / 72.0;
  *height = static_cast<REAL>(metrics.lineSpacing * emInches * dpi / metrics.emHeight);
  return Ok;
}

}  // namespace Gdiplus
