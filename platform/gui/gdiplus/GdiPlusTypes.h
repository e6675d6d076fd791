#pragma once
// The values and records of the GDI+ flat interface that the analysis program
// uses: statuses, units, modes, pixel formats, geometry, colour matrices and
// the opaque object handles. The objects themselves are private to the layer.

#include "platform/base/WindowsTypes.h"

using cairo_surface_t = struct _cairo_surface;

namespace Gdiplus {

using REAL = float;
using ARGB = DWORD;
using PixelFormat = INT;
using GraphicsState = UINT;
using UINT16 = WORD;

enum Status : INT {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};
using GpStatus = Status;

enum Unit : INT {
  UnitWorld = 0,
  UnitDisplay = 1,
  UnitPixel = 2,
  UnitPoint = 3,
  UnitInch = 4,
  UnitDocument = 5,
  UnitMillimeter = 6,
};
using GpUnit = Unit;

enum CompositingMode : INT { CompositingModeSourceOver = 0, CompositingModeSourceCopy = 1 };

enum SmoothingMode : INT {
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4,
};

enum PixelOffsetMode : INT {
  PixelOffsetModeDefault = 0,
  PixelOffsetModeHighSpeed = 1,
  PixelOffsetModeHighQuality = 2,
  PixelOffsetModeNone = 3,
  PixelOffsetModeHalf = 4,
};

enum TextRenderingHint : INT {
  TextRenderingHintSystemDefault = 0,
  TextRenderingHintSingleBitPerPixelGridFit = 1,
  TextRenderingHintSingleBitPerPixel = 2,
  TextRenderingHintAntiAliasGridFit = 3,
  TextRenderingHintAntiAlias = 4,
  TextRenderingHintClearTypeGridFit = 5,
};

enum FillMode : INT { FillModeAlternate = 0, FillModeWinding = 1 };
using GpFillMode = FillMode;

enum CombineMode : INT {
  CombineModeReplace = 0,
  CombineModeIntersect = 1,
  CombineModeUnion = 2,
  CombineModeXor = 3,
  CombineModeExclude = 4,
  CombineModeComplement = 5,
};

enum StringAlignment : INT { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };

enum StringTrimming : INT {
  StringTrimmingNone = 0,
  StringTrimmingCharacter = 1,
  StringTrimmingWord = 2,
  StringTrimmingEllipsisCharacter = 3,
  StringTrimmingEllipsisWord = 4,
  StringTrimmingEllipsisPath = 5,
};

enum StringFormatFlags : INT {
  StringFormatFlagsNoWrap = 0x00001000,
  StringFormatFlagsNoClip = 0x00004000,
};

enum FontStyle : INT {
  FontStyleRegular = 0,
  FontStyleBold = 1,
  FontStyleItalic = 2,
  FontStyleBoldItalic = 3,
  FontStyleUnderline = 4,
  FontStyleStrikeout = 8,
};

enum ColorAdjustType : INT { ColorAdjustTypeDefault = 0, ColorAdjustTypeBitmap = 1 };
enum ColorMatrixFlags : INT { ColorMatrixFlagsDefault = 0 };

// Opaque views keep the surface's alpha byte unused; ARGB keeps colours
// apart from their alpha and is blended when drawn; PARGB holds colours
// already multiplied by their alpha, as the renderer blends them.
inline constexpr PixelFormat PixelFormat32bppRGB = 0x22009;
inline constexpr PixelFormat PixelFormat32bppARGB = 0x26200A;
inline constexpr PixelFormat PixelFormat32bppPARGB = 0xE200B;

// Point types of a path's points: a figure starts, lines, cubic curves in
// threes, and the flag on a figure's last point that closes it.
inline constexpr BYTE PathPointTypeStart = 0;
inline constexpr BYTE PathPointTypeLine = 1;
inline constexpr BYTE PathPointTypeBezier = 3;
inline constexpr BYTE PathPointTypePathTypeMask = 0x07;
inline constexpr BYTE PathPointTypeCloseSubpath = 0x80;

struct PointF {
  REAL X = 0;
  REAL Y = 0;
};

struct RectF {
  REAL X = 0;
  REAL Y = 0;
  REAL Width = 0;
  REAL Height = 0;
};

// Rows are the source channels red, green, blue, alpha and a constant one;
// columns the resulting channels in the same order.
struct ColorMatrix {
  REAL m[5][5];
};

struct GdiplusStartupInput {
  UINT GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};

struct GdiplusStartupOutput {
  void* NotificationHook = nullptr;
  void* NotificationUnhook = nullptr;
};

// The layer's objects, handed out by pointer. Images and brushes are kinds
// of one another as callers pass them; the others are private to the layer.
struct GpImage {
  virtual ~GpImage();
  GpImage() = default;
  GpImage(const GpImage&) = delete;
  GpImage& operator=(const GpImage&) = delete;
  INT width = 0;
  INT height = 0;
  PixelFormat format = PixelFormat32bppARGB;
  // Cairo's pixels, premultiplied or opaque; null while the pixels are the
  // caller's straight-alpha ones.
  cairo_surface_t* surface = nullptr;
  // The surface is over the caller's memory, which may change behind it.
  bool callerPixels = false;
  BYTE* straightPixels = nullptr;
  INT stride = 0;
  REAL dpiX = 72;
  REAL dpiY = 72;

  // A surface showing the pixels as they are now; the caller releases it.
  // Of straight pixels only the rows and columns from (left, top) up to
  // (right, bottom), clamped to the image, are brought up to date: a draw
  // reads no others.
  cairo_surface_t* CurrentSurface(INT left, INT top, INT right, INT bottom) const;

 private:
  // The last premultiplied copy of straight pixels, written over at the next
  // draw once no caller holds it any more.
  mutable cairo_surface_t* premultiplied_ = nullptr;
};

struct GpBitmap : GpImage {};

struct GpBrush {
  virtual ~GpBrush() = default;
  ARGB color = 0;
};

struct GpSolidFill : GpBrush {};

struct GpGraphics;
struct GpPen;
struct GpPath;
struct GpFontFamily;
struct GpFontCollection;
struct GpFont;
struct GpStringFormat;
struct GpImageAttributes;

}  // namespace Gdiplus
