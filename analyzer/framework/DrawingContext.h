#pragma once
// What a view draws with: the GDI+ graphics of its back buffer, an alpha that
// scales fills, strokes, images and separate text layouts, a text style for
// labels, and a stack of saved states.

#include <memory>

#include "analyzer/framework/GdiPlusObjects.h"
#include "analyzer/framework/Geometry.h"
#include "analyzer/framework/Noncopyable.h"
#include "analyzer/framework/Path.h"
#include "analyzer/framework/PngImage.h"
#include "analyzer/framework/TextLayout.h"
#include "analyzer/framework/UString.h"

namespace Grandel {

// The graphics' own failure is kept in it. Alpha below 1 goes through a
// colour matrix, otherwise the image is drawn plainly.
void DrawImageWithAlpha(GdiPlusGraphics* graphics, PngImageWin& image, float x, float y, float width, float height,
                        float alpha);

class DrawingContext : public Noncopyable<void> {
 public:
  // Saves the state for its lifetime.
  class WithSavedState {
   public:
    explicit WithSavedState(DrawingContext& context);
    virtual ~WithSavedState();
    WithSavedState(const WithSavedState&) = delete;
    WithSavedState& operator=(const WithSavedState&) = delete;

   private:
    DrawingContext& context_;
  };

  DrawingContext();
  virtual ~DrawingContext();

  // Guarded: without graphics they print "Attempt to draw outside of Draw
  // event" and throw the ULONG 0xFFFFFFCE.
  void FillRect(const Rect& rect, Color color);
  void FillPath(const Path& path, Color color);
  void StrokePath(const Path& path, Color color, float width);
  void ClipToRect(const Rect& rect);
  void SaveState();
  // Without a matching SaveState nothing is restored and a diagnostic is
  // printed.
  void RestoreState();
  void DrawImage(PngImage& image, const Point& point);

  void SetAlpha(float alpha);
  float GetAlpha() const;
  // Text style alignment and text, drawn into the rectangle; nothing for a
  // rectangle without area or without graphics.
  void DrawText(const UString& text, int alignment, Rect rect);
  // A separate layout at the point, with its alpha scaled by the context's.
  void DrawTextLayout(TextLayout* layout, const Point& point);

  // The text style's font and colour (the colour's alpha scaled by the
  // context's), and the width of a text in it.
  void SetTextFont(int kind, int size, const Color& color);
  float MeasureText(const UString& text);
  TextLayoutWin& TextStyle();

  // The graphics of the back buffer, owned by the view state that sets it,
  // for drawing on it directly.
  GdiPlusGraphics* GetGraphics();
  // The same for a drawing that replaces every pixel of `area` with an opaque
  // one whatever lay there (an opaque bitmap): a surface to be cleared is
  // not, when the area holds it whole.
  GdiPlusGraphics* GetGraphicsToReplace(const Rect& area);
  void SetGraphics(GdiPlusGraphics* graphics);

  // Whether what is drawn covers the surface with opaque pixels, which lets
  // the view state skip composing what lies beneath. Starts an unclipped
  // surface that is to be cleared: it is, before the first drawing that does
  // not replace all of it with opaque pixels (a repainting plot's opaque
  // backdrop need not be laid over a cleared buffer).
  void StartCoverage(const Rect& surface);
  // Clears a surface still to be cleared: after drawing, when nothing did.
  void FinishCoverage();
  // True once an opaque fill or image at full alpha, unclipped, has held the
  // whole surface (later drawing over it keeps it opaque).
  bool CoversSurface() const;
  // An area just filled with opaque pixels; drawing that writes pixels
  // without the context (an opaque bitmap) tells it here.
  void NoteOpaqueArea(const Rect& area);

 private:
  struct DrawingContextData;
  void RequireGraphics() const;
  void ApplyTextColor();
  // Whether an opaque drawing of `area` replaces every pixel of the surface.
  bool HoldsSurface(const Rect& area) const;
  // Clears a surface still to be cleared, unless the opaque drawing of
  // `replaced` about to be made replaces all of it.
  void ClearUnlessReplaced(const Rect* replaced = nullptr);

  std::unique_ptr<DrawingContextData> data_;
};

}  // namespace Grandel
