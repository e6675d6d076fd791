#pragma once
// The GDI+ flat interface as the analysis program calls it, drawn with Cairo
// and laid out with Pango. Every surface has 72 dots per inch, so a point is
// a pixel. Calls answer a status and never throw; a failed creation leaves the
// output null.

#include "platform/gui/gdiplus/GdiPlusTypes.h"
#include "platform/gui/gdiplus/Regions.h"

namespace Gdiplus {

// Start-up is counted: objects can be made while at least one start-up is
// not shut down.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// Images. A bitmap over the caller's pixels reads them at every draw, so
// writes between draws show at the next one; opaque pixels ignore their alpha
// byte, ARGB ones are straight alpha and PARGB ones premultiplied (each colour
// at most its alpha), drawn as they are.
Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0, GpBitmap** bitmap);
// PNG files; a file that is missing or cannot be decoded gives a null image.
Status GdipLoadImageFromFile(const WCHAR* path, GpImage** image);
Status GdipDisposeImage(GpImage* image);
Status GdipGetImageWidth(GpImage* image, UINT* width);
Status GdipGetImageHeight(GpImage* image, UINT* height);
Status GdipBitmapSetResolution(GpBitmap* bitmap, REAL xdpi, REAL ydpi);
// The pixel as straight ARGB; opaque bitmaps answer alpha 255.
Status GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color);

// Graphics.
Status GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
// Over a window's device context (BeginPaint's), at its origin and within its
// clip.
Status GdipCreateFromHDC(HDC dc, GpGraphics** graphics);
Status GdipDeleteGraphics(GpGraphics* graphics);
Status GdipSetPageUnit(GpGraphics* graphics, Unit unit);
Status GdipSetCompositingMode(GpGraphics* graphics, CompositingMode mode);
Status GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode);
Status GdipSetPixelOffsetMode(GpGraphics* graphics, PixelOffsetMode mode);
Status GdipSetTextRenderingHint(GpGraphics* graphics, TextRenderingHint hint);
// Contrast runs from 0 to 12.
Status GdipSetTextContrast(GpGraphics* graphics, UINT contrast);
Status GdipSetRenderingOrigin(GpGraphics* graphics, INT x, INT y);
Status GdipGraphicsClear(GpGraphics* graphics, ARGB color);
Status GdipResetClip(GpGraphics* graphics);
Status GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL width, REAL height, CombineMode mode);
// The region's pixels as they are now; later changes to the region do not
// reach the clip.
Status GdipSetClipHrgn(GpGraphics* graphics, HRGN region, CombineMode mode);
Status GdipSaveGraphics(GpGraphics* graphics, GraphicsState* state);
// Restores the state saved under the token and drops the ones saved after it.
Status GdipRestoreGraphics(GpGraphics* graphics, GraphicsState state);

// Brushes and pens.
Status GdipCreateSolidFill(ARGB color, GpSolidFill** brush);
Status GdipDeleteBrush(GpBrush* brush);
Status GdipCreatePen1(ARGB color, REAL width, Unit unit, GpPen** pen);
Status GdipDeletePen(GpPen* pen);

// Paths.
Status GdipCreatePath(FillMode mode, GpPath** path);
Status GdipClonePath(GpPath* path, GpPath** clone);
Status GdipDeletePath(GpPath* path);
Status GdipStartPathFigure(GpPath* path);
Status GdipClosePathFigure(GpPath* path);
Status GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2);
Status GdipAddPathRectangle(GpPath* path, REAL x, REAL y, REAL width, REAL height);
// An arc of the ellipse in the box, from the start angle through the sweep,
// in degrees clockwise from the positive x axis (y grows downwards); a
// negative sweep runs counter-clockwise.
Status GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle);
Status GdipGetPointCount(GpPath* path, INT* count);
Status GdipGetPathPoints(GpPath* path, PointF* points, INT count);
Status GdipGetPathTypes(GpPath* path, BYTE* types, INT count);
// The bounds of the outline itself, without a transform or pen.
Status GdipGetPathWorldBounds(GpPath* path, RectF* bounds, const void* matrix, const GpPen* pen);

// Filling and stroking.
Status GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height);
Status GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path);
Status GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path);

// Images drawn; the attributes scale alpha through the colour matrix's
// alpha-to-alpha entry (other matrices are not supported).
Status GdipCreateImageAttributes(GpImageAttributes** attributes);
Status GdipDisposeImageAttributes(GpImageAttributes* attributes);
Status GdipSetImageAttributesColorMatrix(GpImageAttributes* attributes, ColorAdjustType type, BOOL enable,
                                         const ColorMatrix* colorMatrix, const ColorMatrix* grayMatrix,
                                         ColorMatrixFlags flags);
Status GdipDrawImageRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL width, REAL height);
Status GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dstx, REAL dsty, REAL dstwidth, REAL dstheight,
                             REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight, Unit srcUnit,
                             const GpImageAttributes* attributes, void* callback, void* callbackData);

// Font families: a name is looked up exactly (letter case aside) among the
// installed families, never substituted.
Status GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* collection, GpFontFamily** family);
Status GdipGetGenericFontFamilySansSerif(GpFontFamily** family);
Status GdipCloneFontFamily(GpFontFamily* family, GpFontFamily** clone);
Status GdipDeleteFontFamily(GpFontFamily* family);
// The name of the family as installed; `name` holds 32 units.
Status GdipGetFamilyName(const GpFontFamily* family, WCHAR name[32], WORD language);
Status GdipGetEmHeight(const GpFontFamily* family, INT style, UINT16* emHeight);
Status GdipGetCellAscent(const GpFontFamily* family, INT style, UINT16* cellAscent);
Status GdipGetCellDescent(const GpFontFamily* family, INT style, UINT16* cellDescent);
Status GdipGetLineSpacing(const GpFontFamily* family, INT style, UINT16* lineSpacing);

// Fonts.
Status GdipCreateFont(const GpFontFamily* family, REAL emSize, INT style, Unit unit, GpFont** font);
Status GdipDeleteFont(GpFont* font);
Status GdipGetFamily(GpFont* font, GpFontFamily** family);
Status GdipGetFontSize(GpFont* font, REAL* size);
Status GdipGetFontStyle(GpFont* font, INT* style);
Status GdipGetFontHeightGivenDPI(const GpFont* font, REAL dpi, REAL* height);

// String formats: path ellipsis leaves the ends and elides the middle,
// character ellipsis elides the end.
Status GdipCreateStringFormat(INT formatFlags, WORD language, GpStringFormat** format);
Status GdipDeleteStringFormat(GpStringFormat* format);
Status GdipSetStringFormatFlags(GpStringFormat* format, INT flags);
Status GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment align);
Status GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment align);
Status GdipSetStringFormatTrimming(GpStringFormat* format, StringTrimming trimming);

// Text. A length of -1 reads to the terminating zero. A layout rectangle of
// width 0 sets no limit; text is clipped to a non-empty rectangle unless the
// format says not to.
Status GdipMeasureString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                         const RectF* layoutRect, const GpStringFormat* format, RectF* boundingBox,
                         INT* codepointsFitted, INT* linesFilled);
Status GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font, const RectF* layoutRect,
                      const GpStringFormat* format, const GpBrush* brush);

}  // namespace Gdiplus
