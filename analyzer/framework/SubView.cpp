/*
 * Keeps a tree of views that each draw into their own off-screen bitmap, and shows them through
 * the nearest ancestor with a window. Invalidate marks a view dirty, stores its rectangle in
 * window coordinates and invalidates that part of the window. The WM_PAINT that follows runs
 * Paint: dirty views redraw their bitmaps, these are composed into the root's bitmap, and the
 * result is copied to the screen, while opaque views with nothing over them can skip the root. The
 * root's exposed_ region carries pixels that must be cleared and composed again from one paint to
 * the next.
 */
#include "analyzer/framework/SubView.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "analyzer/framework/Application.h"
#include "analyzer/framework/View.h"
#include "analyzer/framework/ViewInput.h"
#include "analyzer/framework/WindowClass.h"
#include "platform/gui/Windows.h"
#include "platform/gui/controls/ToolTips.h"
#include "platform/gui/gdiplus/GdiPlus.h"

namespace Grandel {

using namespace Gdiplus;

namespace {

constexpr PCWSTR kClassName = u"QuvoGrandelSubView";
constexpr DWORD kExControlParent = 0x00010000;

LRESULT SubViewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The pixels a rectangle covers completely (its edges may fall inside
// pixels, which compose anti-aliased).
RECT InnerRect(const Rect& rect) {
  return {static_cast<LONG>(std::ceil(rect.Left())), static_cast<LONG>(std::ceil(rect.Top())),
          static_cast<LONG>(std::floor(rect.Left() + rect.Width())),
          static_cast<LONG>(std::floor(rect.Top() + rect.Height()))};
}

// Disjoint inputs give an inverted result, for example left 20 and right 10, which IsEmpty below
// counts as empty.
RECT Intersection(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

bool IsEmpty(const RECT& rect) { return rect.left >= rect.right || rect.top >= rect.bottom; }

bool IsWholePixels(const Rect& rect) {
  return std::floor(rect.x) == rect.x && std::floor(rect.y) == rect.y && std::floor(rect.width) == rect.width &&
         std::floor(rect.height) == rect.height;
}

// Whether a shown view among `views`, or below one of them, lies on `area`.
bool AnyShownOn(std::span<SubView* const> views, const RECT& area) {
  return std::any_of(views.begin(), views.end(), [&area](const SubView* view) {
    return view->IsShown() &&
           (!IsEmpty(Intersection(OuterRect(view->WindowRect()), area)) || AnyShownOn(view->Children(), area));
  });
}

void AddRect(RegionHandle& region, const RECT& rect) {
  HRGN area = CreateRectRgn(rect.left, rect.top, rect.right, rect.bottom);
  region.Add(area);
  DeleteObject(area);
}

// Null until CreateChildWindow has stored the view and again once the destructor has cleared it;
// the messages Windows sends in those phases then get default handling instead of reaching an
// unfinished object.
SubView* StateOfWindow(HWND window) {
  auto* state = reinterpret_cast<SubView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  return state != nullptr && state->Window() == window ? state : nullptr;
}

void ForShownViews(SubView& view, void (*visit)(SubView&)) {
  if (!view.IsShown()) return;
  visit(view);
  for (SubView* child : view.Children()) ForShownViews(*child, visit);
}

LRESULT SubViewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  SubView* state = StateOfWindow(window);
  if (state == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_SIZE:
      for (SubView* child : state->Children()) child->Invalidate(true);
      break;
    case WM_ACTIVATE:
      ForShownViews(*state, [](SubView& view) { view.Owner()->WindowActivated(); });
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      HandleFocus(*state, message);
      return 0;
    case WM_NOTIFY:
      if (auto result = HandleNotify(*state, wParam, lParam)) return *result;
      break;
    case WM_PAINT:
      state->Paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SHOWWINDOW:
      state->SetVisible(wParam != 0);
      break;
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
      if (HandleKey(*state, message, wParam)) return 0;
      break;
    case WM_COMMAND:
      if (auto result = DispatchAcceleratorCommand(wParam)) return *result;
      break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_MOUSELEAVE:
      HandleMouse(*state, message, wParam, lParam);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

SubView::SubView(View* owner) : owner_(owner) {}

SubView::~SubView() {
  ForgetView(this);
  while (!children_.empty()) children_.front()->Owner()->Detach();
  Detach();
  SetGraphics(nullptr);
  SetAlpha(1.0f);
  graphics_.reset();
  backBuffer_.reset();
  if (toolTip_ != nullptr) DestroyWindow(toolTip_);
  if (window_ != nullptr) {
    // DestroyWindow sends messages synchronously; with the pointer cleared they no longer reach
    // the view being destroyed.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

// True when this view or an ancestor is both enabled and has a window; the flag of a view without
// a window has no say.
bool SubView::EnabledInChain() const {
  if (enabled_ && window_ != nullptr) return true;
  return parent_ != nullptr && parent_->EnabledInChain();
}

SubView* SubView::FindHWNDOwner() const {
  for (const SubView* view = this; view != nullptr; view = view->parent_) {
    if (view->window_ != nullptr) return const_cast<SubView*>(view);
  }
  return nullptr;
}

SubView* SubView::Root() {
  SubView* view = this;
  while (view->parent_ != nullptr) view = view->parent_;
  return view;
}

// Adds the offsets of the views up to, but not including, the one with the window. Point (1, 1) in
// a view at (10, 5), inside a view at (20, 30) of the window's view, gives (31, 36).
Point SubView::LocalToWindow(const Point& point) const {
  Point result = point;
  for (const SubView* view = this; view != nullptr && view->window_ == nullptr; view = view->parent_) {
    result.x += view->frame_.x;
    result.y += view->frame_.y;
  }
  return result;
}

void SubView::DetachFromParent() {
  if (parent_ == nullptr) return;
  SubView* oldParent = parent_;
  ExposeInRoot();
  std::erase(oldParent->children_, this);
  oldParent->Invalidate(false);
  parent_ = nullptr;
  if (SubView* window = oldParent->FindHWNDOwner()) window->RebuildTrackedViews();
}

void SubView::ExposeInRoot() {
  // Acts only for a shown direct child of the root. Redraw skips the root, so its bitmap keeps the
  // child's old picture until Paint clears the area recorded here.
  if (parent_ == nullptr || parent_->parent_ != nullptr || parent_->window_ == nullptr || !IsShown()) return;
  if (!parent_->exposed_) parent_->exposed_ = std::make_unique<RegionHandle>();
  RegionHandle area;
  // windowRect_ still holds the place stored by the last Invalidate, so a moved or resized view
  // exposes where it was, not where it goes.
  area.SetRect(windowRect_);
  parent_->exposed_->Add(area.get());
  const RECT rect = OuterRect(windowRect_);
  InvalidateRect(parent_->window_, &rect, FALSE);
}

void SubView::Attach(SubView& parent, float x, float y) {
  DetachFromParent();
  parent_ = &parent;
  parent.children_.push_back(this);
  // Taking the parent's state first means the update below finds no change for this view, so its
  // owner gets no VisibilityChanged; views below it may still report one.
  effectivelyVisible_ = parent.IsShown();
  if (SubView* window = FindHWNDOwner()) window->RebuildTrackedViews();
  UpdateEffectiveVisibility(visible_);
  if (window_ == nullptr) {
    frame_.x = x;
    frame_.y = y;
    if (IsShown()) InvalidateParentTree();
  }
  Invalidate(true);
}

void SubView::Detach() { DetachFromParent(); }

void SubView::InvalidateParentTree() {
  if (parent_ != nullptr) parent_->Invalidate(true);
}

void SubView::RebuildTrackedViews() {
  trackedViews_.clear();
  auto walk = [this](auto& self, SubView& view) -> void {
    for (SubView* child : view.children_) {
      if (child->owner_->SupportsFeature(kFeatureMouseMoved)) trackedViews_.push_back(child);
      self(self, *child);
    }
  };
  walk(walk, *this);
}

// Recomputes the subtree from the top, since each child reads its parent's fresh state. rootValue
// counts only for a view with a window and no parent. SetVisible passes the earlier state, because
// visible_ has already changed by then and IsShown() would no longer tell the difference.
void SubView::UpdateEffectiveVisibility(bool rootValue, std::optional<bool> wasShownBefore) {
  const bool wasShown = wasShownBefore.value_or(IsShown());
  effectivelyVisible_ = parent_ != nullptr ? parent_->IsShown() : window_ != nullptr && rootValue;
  if (IsShown() != wasShown) owner_->VisibilityChanged();
  for (SubView* child : children_) child->UpdateEffectiveVisibility(rootValue);
}

void SubView::SetVisible(bool visible) {
  if (visible == visible_) return;
  // Before the flag changes, because ExposeInRoot does nothing for a view that is no longer shown.
  if (!visible) ExposeInRoot();
  const bool wasShown = IsShown();
  visible_ = visible;
  UpdateEffectiveVisibility(visible, wasShown);
  InvalidateParentTree();
}

void SubView::SetOrigin(float x, float y) {
  if (window_ != nullptr) return;
  if (IsShown()) ExposeInRoot();
  frame_.x = x;
  frame_.y = y;
  if (IsShown()) InvalidateParentTree();
}

void SubView::SetSize(float width, float height) {
  if (width == frame_.width && height == frame_.height) return;
  feature4_ = owner_->SupportsFeature(kFeatureResizeNote);
  opaque_ = false;
  SetGraphics(nullptr);
  SetAlpha(1.0f);
  auto buffer = std::make_unique<GdiPlusBitmap>();
  auto graphics = std::make_unique<GdiPlusGraphics>();
  // Only a root's buffer goes to the screen; every other view's composes over
  // its parent, which shows through wherever the view draws nothing (a label's
  // background, a graph pane over its view's own drawing).
  MakeSurface(static_cast<int>(width), static_cast<int>(height), *buffer, *graphics, window_ != nullptr);
  graphics_ = std::move(graphics);
  SetGraphics(graphics_.get());
  SetAlpha(1.0f);
  if (backBuffer_ && frame_.width > 0 && frame_.height > 0) {
    graphics_->Track(
        GdipDrawImageRect(graphics_->handle(), backBuffer_->handle(), frame_.x, frame_.y, frame_.width, frame_.height));
  }
  // The old bitmap is freed only now: the Graphics drawing into it went first, and its picture has
  // been carried over.
  backBuffer_ = std::move(buffer);
  // windowRect_ still has the old size here, so the edge a shrinking view gives up is cleared too.
  if (IsShown()) ExposeInRoot();
  frame_.width = width;
  frame_.height = height;
  if (window_ != nullptr) {
    SetWindowPos(window_, nullptr, 0, 0, static_cast<int>(width), static_cast<int>(height), SWP_NOMOVE | SWP_NOZORDER);
  }
  if (IsShown()) InvalidateParentTree();
}

// A hidden view stops the walk, its children included. A view without a parent is not marked dirty
// itself but still passes a recursive call to its children.
void SubView::Invalidate(bool recursive) {
  if (!IsShown()) return;
  if (parent_ != nullptr) {
    dirty_ = true;
    if (SubView* window = FindHWNDOwner()) {
      const Point origin = parent_->owner_->LocalToWindow({frame_.x, frame_.y});
      windowRect_ = {origin.x, origin.y, frame_.width, frame_.height};
      // Rounded outwards: a view from 10.5 to 30.5 invalidates from 10 up to 31, as its edges
      // touch both outer pixels.
      const RECT rect = OuterRect(windowRect_);
      InvalidateRect(window->window_, &rect, FALSE);
    }
  }
  if (!recursive) return;
  for (SubView* child : children_) child->Invalidate(true);
}

void SubView::CreateChildWindow(HWND parent) {
  RegisterFrameworkClass(kClassName, SubViewProcedure);
  Application* application = Application::Get();
  window_ = CreateWindowExW(kExControlParent, kClassName, u"", WS_CHILD, 0, 0, 0, 0, parent, nullptr,
                            application ? application->GetInstance() : nullptr, nullptr);
  if (window_ == nullptr) return;
  // Must come before ShowWindow, whose WM_SHOWWINDOW has to find the view for SetVisible to run.
  // The messages sent during creation itself still go to default handling.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowPos(window_, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
  CreateToolTip(*this);
  ShowWindow(window_, SW_SHOW);
}

void SubView::Redraw(RegionHandle& drawn, RegionHandle& scratch, std::vector<SubView*>& redrawn) {
  if (parent_ == nullptr || !IsShown() || !graphics_) return;
  // A clean view keeps its bitmap, but the walk goes on below it, since a child may be dirty on
  // its own.
  if (dirty_) {
    redrawn.push_back(this);
    graphics_->Track(GdipResetClip(graphics_->handle()));
    SetAlpha(1.0f);
    StartCoverage({0, 0, frame_.width, frame_.height});
    owner_->Draw(*this);
    FinishCoverage();
    opaque_ = CoversSurface();
    scratch.SetRect(windowRect_);
    drawn.Add(scratch.get());
  }
  for (SubView* child : children_) child->Redraw(drawn, scratch, redrawn);
}

// Returns the pixels that can go from this view's bitmap straight to the screen. An empty result
// means it has to be composed: it is not opaque, lies between pixels, has a child or a later view
// on it, or is see-through along its chain.
RECT SubView::AreaShownAsItIs() const {
  constexpr RECT kNone{0, 0, 0, 0};
  // Composing copies such a buffer pixel for pixel (see Compose).
  if (!opaque_ || !graphics_ || !backBuffer_ || !IsWholePixels(windowRect_)) return kNone;
  RECT area = OuterRect(windowRect_);
  if (AnyShownOn(children_, area)) return kNone;
  float opacity = opacity_;
  for (const SubView* view = this; view->window_ == nullptr && view->parent_ != nullptr; view = view->parent_) {
    const SubView& parent = *view->parent_;
    opacity *= parent.opacity_;
    // Each parent clips its children to itself; the view with the window to
    // its buffer.
    area = Intersection(area, parent.window_ == nullptr ? InnerRect(parent.windowRect_)
                                                        : OuterRect({0, 0, parent.frame_.width, parent.frame_.height}));
    // The views after it are composed over it.
    const auto later = std::find(parent.children_.begin(), parent.children_.end(), view) + 1;
    if (AnyShownOn({later, parent.children_.end()}, area)) return kNone;
  }
  return opacity >= 1 && !IsEmpty(area) ? area : kNone;
}

void SubView::AddOpaqueCover(RegionHandle& cover, const RECT& within, float opacity) const {
  for (const SubView* child : children_) {
    const float childOpacity = opacity * child->opacity_;
    if (!child->IsShown() || !child->graphics_ || !child->backBuffer_ || !(childOpacity >= 1)) continue;
    // Rounded inwards: an edge pixel is only partly covered and what lies beneath still shows. A
    // child from 10.5 to 30.5 covers 11 to 30.
    const RECT inner = Intersection(InnerRect(child->windowRect_), within);
    if (inner.left >= inner.right || inner.top >= inner.bottom) continue;
    if (!child->opaque_) {
      // A child that is not opaque may still hold opaque ones, counted only inside its own
      // rectangle; an opaque child already covers all that its children could add.
      child->AddOpaqueCover(cover, inner, childOpacity);
      continue;
    }
    HRGN area = CreateRectRgn(inner.left, inner.top, inner.right, inner.bottom);
    cover.Add(area);
    DeleteObject(area);
  }
}

void SubView::Compose(GdiPlusGraphics& target, HRGN drawn, float inheritedOpacity) {
  if (!IsShown() || !graphics_ || !backBuffer_) return;
  const RECT rect = OuterRect(windowRect_);
  if (!RectInRegion(drawn, &rect)) return;
  const float opacity = opacity_ * inheritedOpacity;
  const Rect area{windowRect_.Left(), windowRect_.Top(), windowRect_.Width(), windowRect_.Height()};
  // What opaque views below this one paint over it need not be composed
  // first: a plot that repaints costs one pass, not one for every view it
  // lies on.
  RegionHandle covered;
  AddOpaqueCover(covered, InnerRect(windowRect_), opacity);
  RegionHandle shown;
  shown.SetRect(windowRect_);
  CombineRgn(shown.get(), shown.get(), drawn, RGN_AND);
  // What is left is this view's own visible share: its rectangle, within the redrawn area, minus
  // what is covered. When that is empty its bitmap is not drawn at all, but its children still
  // are.
  if (CombineRgn(shown.get(), shown.get(), covered.get(), RGN_DIFF) != NULLREGION) {
    GraphicsState composing = 0;
    target.Track(GdipSaveGraphics(target.handle(), &composing));
    target.Track(GdipSetClipHrgn(target.handle(), covered.get(), CombineModeExclude));
    // Opaque pixels at full opacity replace what is beneath: a copy, not a blend.
    if (opaque_ && opacity >= 1) target.Track(GdipSetCompositingMode(target.handle(), CompositingModeSourceCopy));
    DrawImageScaled(target, backBuffer_->handle(), {area.x, area.y, area.width, area.height}, area.width, area.height,
                    opacity);
    // Undoes the copy mode and the excluded area, since the covering children still have to be
    // drawn there.
    target.Track(GdipRestoreGraphics(target.handle(), composing));
  }
  dirty_ = false;
  GraphicsState state = 0;
  target.Track(GdipSaveGraphics(target.handle(), &state));
  // Intersecting adds to the clips already in force, so a deep child is cut to every view composed
  // above it in its chain.
  target.Track(GdipSetClipRect(target.handle(), area.x, area.y, area.width, area.height, CombineModeIntersect));
  for (SubView* child : children_) child->Compose(target, drawn, opacity);
  target.Track(GdipRestoreGraphics(target.handle(), state));
}

void SubView::Paint() {
  RegionHandle update;
  RegionHandle drawn;
  RegionHandle scratch;
  // Read before BeginPaint, which validates the window and so empties the update region.
  GetUpdateRgn(window_, update.get(), FALSE);
  // An opaque view with nothing over it goes to the screen from its own
  // buffer: composing it into the root's first would copy every pixel of a
  // repainting plot once more, for a picture only the screen shows.
  std::vector<std::pair<SubView*, RECT>> shownAsTheyAre;
  RegionHandle fromViews;
  if (graphics_) {
    std::vector<SubView*> redrawn;
    for (SubView* child : children_) child->Redraw(drawn, scratch, redrawn);
    for (SubView* view : redrawn) {
      const RECT area = view->AreaShownAsItIs();
      if (IsEmpty(area)) continue;
      shownAsTheyAre.emplace_back(view, area);
      AddRect(fromViews, area);
    }
    if (exposed_) {
      // Areas of views taken off the root, or last shown from views' buffers:
      // nothing covers them until the views still there are composed again.
      CombineRgn(exposed_->get(), exposed_->get(), fromViews.get(), RGN_DIFF);
      graphics_->Track(GdipSetClipHrgn(graphics_->handle(), exposed_->get(), CombineModeReplace));
      graphics_->Track(GdipGraphicsClear(graphics_->handle(), 0));
      drawn.Add(exposed_->get());
      exposed_.reset();
    }
    CombineRgn(drawn.get(), drawn.get(), fromViews.get(), RGN_DIFF);
    graphics_->Track(GdipSetClipHrgn(graphics_->handle(), drawn.get(), CombineModeReplace));
    for (SubView* child : children_) child->Compose(*graphics_, drawn.get(), opacity_);
    // Compose returns early for views whose pixels all go directly to the screen, so their flags
    // would stay set and they would be redrawn at each paint.
    for (SubView* view : redrawn) view->dirty_ = false;
    if (!shownAsTheyAre.empty()) {
      // The root's bitmap is now out of date under these views. Marking the area exposed makes the
      // next paint compose it, unless the views are redrawn and go directly again; without this an
      // old picture would return when the window repaints.
      exposed_ = std::make_unique<RegionHandle>();
      exposed_->Add(fromViews.get());
    }
  }
  PAINTSTRUCT paint{};
  if (HDC dc = BeginPaint(window_, &paint); dc != nullptr && backBuffer_) {
    GdiPlusGraphics screen;
    screen.Track(GdipCreateFromHDC(dc, screen.out()));
    screen.Track(GdipSetPageUnit(screen.handle(), UnitPixel));
    screen.Track(GdipSetCompositingMode(screen.handle(), CompositingModeSourceCopy));
    screen.Track(GdipSetRenderingOrigin(screen.handle(), 0, 0));
    RegionHandle fromRoot;
    if (CombineRgn(fromRoot.get(), update.get(), fromViews.get(), RGN_DIFF) != NULLREGION) {
      screen.Track(GdipSetClipHrgn(screen.handle(), fromRoot.get(), CombineModeReplace));
      screen.Track(GdipDrawImageRect(screen.handle(), backBuffer_->handle(), 0, 0, frame_.width, frame_.height));
    }
    for (const auto& [view, area] : shownAsTheyAre) {
      RegionHandle shown;
      AddRect(shown, area);
      // The clip is limited by both the view's free area and the update region, though the whole
      // bitmap is drawn: parts beyond a parent's edge stay out.
      if (CombineRgn(shown.get(), shown.get(), update.get(), RGN_AND) == NULLREGION) continue;
      const Rect& at = view->windowRect_;
      screen.Track(GdipSetClipHrgn(screen.handle(), shown.get(), CombineModeReplace));
      screen.Track(GdipDrawImageRect(screen.handle(), view->backBuffer_->handle(), at.x, at.y, at.width, at.height));
    }
  }
  EndPaint(window_, &paint);
}

}  // namespace Grandel
