/*
 * Draws through GDI+ on borrowed graphics and puts off clearing the surface until it is known
 * whether a clear is needed. StartCoverage arms the clear; the drawing calls and the graphics
 * getters then pass through ClearUnlessReplaced, which clears or, for an opaque drawing over the
 * whole surface, skips it. FinishCoverage clears if nothing was drawn. The context's alpha is
 * multiplied into colours at the time of drawing, except for the built-in text style, whose colour
 * is updated whenever the alpha changes.
 */
#include "analyzer/framework/DrawingContext.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "analyzer/framework/ColorBytes.h"
#include "analyzer/framework/FrameworkErrors.h"

namespace Grandel {

using namespace Gdiplus;

struct DrawingContext::DrawingContextData {
  struct SavedState {
    GraphicsState state;
    float alpha;
    bool clipped;
  };
  // Borrowed: set by SetGraphics and not deleted here. Null means that drawing is not possible
  // now.
  GdiPlusGraphics* graphics = nullptr;
  std::vector<SavedState> savedStates;
  TextLayoutWin textStyle;
  // Kept unscaled, so that repeated alpha changes start from the original colour and do not
  // compound.
  Color textColor{0, 0, 0, 1};
  float alpha = 1.0f;
  Rect surface;
  bool clipped = false;
  bool covered = false;
  bool clearPending = false;
};

void DrawImageWithAlpha(GdiPlusGraphics* graphics, PngImageWin& image, float x, float y, float width, float height,
                        float alpha) {
  DrawImageScaled(*graphics, image.Handle(), {x, y, width, height}, image.GetWidth(), image.GetHeight(), alpha);
}

DrawingContext::WithSavedState::WithSavedState(DrawingContext& context) : context_(context) { context_.SaveState(); }

// The graphics must still be set when the scope ends: RestoreState throws without them, and an
// exception leaving a destructor ends the program.
DrawingContext::WithSavedState::~WithSavedState() { context_.RestoreState(); }

DrawingContext::DrawingContext() : data_(std::make_unique<DrawingContextData>()) {
  data_->textStyle.SetWrap(false);
  data_->textStyle.SetColor({0, 0, 0, data_->alpha});
  data_->textStyle.SetFont(0, 10);
}

DrawingContext::~DrawingContext() = default;

void DrawingContext::RequireGraphics() const {
  if (data_->graphics != nullptr) return;
  std::fputs("Attempt to draw outside of Draw event", stdout);
  std::fflush(stdout);
  throw static_cast<ULONG>(kParamErr);
}

void DrawingContext::FillRect(const Rect& rect, Color color) {
  RequireGraphics();
  GdiPlusSolidFill brush;
  const std::uint32_t argb = ToARGB(color, data_->alpha);
  // Judged on the final byte, after scaling and truncation: an alpha of 0.999 gives 254 and does
  // not count as opaque.
  const bool opaque = (argb >> 24) == 0xFF;
  // Has to come before the fill, since a later clear would erase it.
  ClearUnlessReplaced(opaque ? &rect : nullptr);
  brush.Track(GdipCreateSolidFill(argb, brush.out()));
  data_->graphics->Track(GdipFillRectangle(data_->graphics->handle(), brush.handle(), rect.Left(), rect.Top(),
                                           rect.Width(), rect.Height()));
  if (opaque) NoteOpaqueArea(rect);
}

void DrawingContext::FillPath(const Path& path, Color color) {
  RequireGraphics();
  ClearUnlessReplaced();
  GdiPlusSolidFill brush;
  brush.Track(GdipCreateSolidFill(ToARGB(color, data_->alpha), brush.out()));
  data_->graphics->Track(GdipFillPath(data_->graphics->handle(), brush.handle(), path.Handle()));
}

void DrawingContext::StrokePath(const Path& path, Color color, float width) {
  RequireGraphics();
  ClearUnlessReplaced();
  GdiPlusPen pen;
  pen.Track(GdipCreatePen1(ToARGB(color, data_->alpha), width, UnitWorld, pen.out()));
  data_->graphics->Track(GdipDrawPath(data_->graphics->handle(), pen.handle(), path.Handle()));
}

void DrawingContext::ClipToRect(const Rect& rect) {
  RequireGraphics();
  // The clear comes before the clip, because GDI+ clears only inside the current clip region and
  // would leave the rest of the surface as it was.
  ClearUnlessReplaced();
  data_->graphics->Track(GdipSetClipRect(data_->graphics->handle(), rect.Left(), rect.Top(), rect.Width(),
                                         rect.Height(), CombineModeIntersect));
  data_->clipped = true;
}

void DrawingContext::SaveState() {
  RequireGraphics();
  GraphicsState state = 0;
  data_->graphics->Track(GdipSaveGraphics(data_->graphics->handle(), &state));
  // The alpha and the clip flag are saved beside the GDI+ state, which knows neither. The text
  // font and colour are not saved, nor are the coverage flags, which describe pixels already
  // drawn.
  data_->savedStates.push_back({state, data_->alpha, data_->clipped});
}

void DrawingContext::RestoreState() {
  RequireGraphics();
  if (data_->savedStates.empty()) {
    std::puts("RestoreState without a matching SaveState ignored");
    std::fflush(stdout);
    return;
  }
  // A copy, because the pop destroys the entry.
  const DrawingContextData::SavedState saved = data_->savedStates.back();
  data_->savedStates.pop_back();
  data_->graphics->Track(GdipRestoreGraphics(data_->graphics->handle(), saved.state));
  data_->clipped = saved.clipped;
  // The text style's colour has the alpha built in, so it must be computed again when the alpha
  // changes.
  if (saved.alpha != data_->alpha) {
    data_->alpha = saved.alpha;
    ApplyTextColor();
  }
}

void DrawingContext::DrawImage(PngImage& image, const Point& point) {
  RequireGraphics();
  ClearUnlessReplaced();
  // Another kind of image draws nothing, though a pending clear has been made by then.
  if (auto* drawable = dynamic_cast<PngImageWin*>(&image)) {
    DrawImageWithAlpha(data_->graphics, *drawable, point.x, point.y, drawable->GetWidth(), drawable->GetHeight(),
                       data_->alpha);
  }
}

void DrawingContext::SetAlpha(float alpha) {
  if (alpha == data_->alpha) return;
  data_->alpha = alpha;
  ApplyTextColor();
}

float DrawingContext::GetAlpha() const { return data_->alpha; }

void DrawingContext::ApplyTextColor() {
  const Color& c = data_->textColor;
  data_->textStyle.SetColor({c.red, c.green, c.blue, c.alpha * data_->alpha});
}

void DrawingContext::DrawText(const UString& text, int alignment, Rect rect) {
  // Written as negated comparisons so that NaN sizes are rejected too.
  if (!(rect.width > 0) || !(rect.height > 0)) return;
  ClearUnlessReplaced();
  data_->textStyle.SetAlignment(alignment);
  data_->textStyle.SetText(text);
  data_->textStyle.DrawInRect(data_->graphics, rect);
}

void DrawingContext::DrawTextLayout(TextLayout* layout, const Point& point) {
  auto* drawable = dynamic_cast<TextLayoutWin*>(layout);
  if (drawable == nullptr || data_->graphics == nullptr) return;
  ClearUnlessReplaced();
  // The context's own text style already carries the alpha; scaling it again would square it, 0.5
  // becoming 0.25. At full alpha there is nothing to scale.
  if (drawable == &data_->textStyle || data_->alpha >= 1) {
    drawable->DrawAt(data_->graphics, point);
    return;
  }
  // The layout belongs to the caller, so its colour is changed only for this drawing and then put
  // back.
  const Color own = drawable->GetColor();
  drawable->SetColor({own.red, own.green, own.blue, own.alpha * data_->alpha});
  drawable->DrawAt(data_->graphics, point);
  drawable->SetColor(own);
}

void DrawingContext::SetTextFont(int kind, int size, const Color& color) {
  data_->textColor = color;
  ApplyTextColor();
  data_->textStyle.SetFont(kind, size);
}

float DrawingContext::MeasureText(const UString& text) {
  // Overwrites the alignment and text left in the shared style; DrawText sets both again before it
  // draws.
  data_->textStyle.SetAlignment(1);
  data_->textStyle.SetText(text);
  return data_->textStyle.MeasureWidth();
}

TextLayoutWin& DrawingContext::TextStyle() { return data_->textStyle; }

GdiPlusGraphics* DrawingContext::GetGraphics() {
  ClearUnlessReplaced();
  return data_->graphics;
}

GdiPlusGraphics* DrawingContext::GetGraphicsToReplace(const Rect& area) {
  ClearUnlessReplaced(&area);
  return data_->graphics;
}

// Call this before the surface's first drawing: the flags start anew, and coverage noted for an
// earlier surface is forgotten.
void DrawingContext::StartCoverage(const Rect& surface) {
  data_->surface = surface;
  data_->clipped = false;
  data_->covered = false;
  data_->clearPending = true;
}

void DrawingContext::FinishCoverage() { ClearUnlessReplaced(); }

bool DrawingContext::CoversSurface() const { return data_->covered; }

bool DrawingContext::HoldsSurface(const Rect& area) const {
  // A clip could keep pixels from being written, and a context alpha below 1 lets what lies
  // beneath show through. For a surface 100 wide at 0, an area 100 wide at 0.5 fails on the left
  // edge.
  if (data_->clipped || !(data_->alpha >= 1)) return false;
  const Rect& surface = data_->surface;
  // Edges inside the surface would be anti-aliased, so only an area that
  // holds it whole counts.
  return area.Left() <= surface.Left() && area.Top() <= surface.Top() &&
         area.Left() + area.Width() >= surface.Left() + surface.Width() &&
         area.Top() + area.Height() >= surface.Top() + surface.Height();
}

void DrawingContext::ClearUnlessReplaced(const Rect* replaced) {
  // Without graphics nothing is drawn, and the clear waits for them.
  if (!data_->clearPending || data_->graphics == nullptr) return;
  // Dropped even when the clear is skipped, since the opaque drawing that follows does its work.
  // The decision is thus made once per StartCoverage.
  data_->clearPending = false;
  if (replaced != nullptr && HoldsSurface(*replaced)) return;
  // Colour 0 is fully transparent, so what lies beneath shows wherever nothing is drawn.
  data_->graphics->Track(GdipGraphicsClear(data_->graphics->handle(), 0));
}

void DrawingContext::NoteOpaqueArea(const Rect& area) {
  // Only ever sets the flag: several partial areas do not add up, and a later small one does not
  // undo full coverage.
  if (HoldsSurface(area)) data_->covered = true;
}

void DrawingContext::SetGraphics(GdiPlusGraphics* graphics) { data_->graphics = graphics; }

}  // namespace Grandel
