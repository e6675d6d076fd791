#pragma once
// The state of a view: its place in the tree, its back buffer and its flags.
// Being a drawing context, it is what the view's Draw receives.

#include <memory>
#include <optional>
#include <vector>

#include "analyzer/framework/DrawingContext.h"
#include "analyzer/framework/GdiPlusObjects.h"
#include "analyzer/framework/Geometry.h"
#include "analyzer/framework/RegionHandle.h"
#include "analyzer/framework/UString.h"
#include "platform/gui/WinUser.h"

namespace Grandel {

class View;

class SubView : public DrawingContext {
 public:
  explicit SubView(View* owner);
  ~SubView() override;

  View* Owner() const { return owner_; }
  SubView* Parent() const { return parent_; }
  const std::vector<SubView*>& Children() const { return children_; }
  const std::vector<SubView*>& TrackedViews() const { return trackedViews_; }
  HWND Window() const { return window_; }
  HWND ToolTip() const { return toolTip_; }
  void SetToolTipWindow(HWND toolTip) { toolTip_ = toolTip; }
  const Rect& Frame() const { return frame_; }
  const Rect& WindowRect() const { return windowRect_; }
  const UString& ToolTipText() const { return toolTipText_; }
  void SetToolTipText(const UString& text) { toolTipText_ = text; }
  bool IsDirty() const { return dirty_; }
  bool IsShown() const { return visible_ && effectivelyVisible_; }
  bool VisibleFlag() const { return visible_; }
  bool EnabledFlag() const { return enabled_; }
  void SetEnabledFlag(bool enabled) { enabled_ = enabled; }
  bool MouseInside() const { return mouseInside_; }
  void SetMouseInside(bool inside) { mouseInside_ = inside; }
  bool LeaveTracking() const { return leaveTracking_; }
  void SetLeaveTracking(bool tracking) { leaveTracking_ = tracking; }
  bool HasBackBuffer() const { return backBuffer_ != nullptr; }
  Gdiplus::GpBitmap* BackBuffer() const { return backBuffer_ ? backBuffer_->handle() : nullptr; }

  // Enabled itself with a window, or below a parent enabled in its chain.
  bool EnabledInChain() const;
  // This view or the first ancestor with a window; null when none.
  SubView* FindHWNDOwner() const;
  // The root of the tree the view is in.
  SubView* Root();
  Point LocalToWindow(const Point& point) const;

  void Attach(SubView& parent, float x, float y);
  void Detach();
  void SetVisible(bool visible);
  void SetOrigin(float x, float y);
  void SetSize(float width, float height);
  void Invalidate(bool recursive);
  // Tells every view whose shown state changed; `wasShownBefore` is the
  // view's own state before a change of its visible flag.
  void UpdateEffectiveVisibility(bool rootValue, std::optional<bool> wasShownBefore = std::nullopt);
  void RebuildTrackedViews();

  // The child window of a root, inside the top-level window.
  void CreateChildWindow(HWND parent);
  // Handles what the child window procedure passes on; nothing when the
  // message is not the painting's.
  void Paint();

 private:
  void DetachFromParent();
  void InvalidateParentTree();
  // A view taken off a root leaves its pixels in the root's buffer: the area
  // is cleared at the next paint and painted again.
  void ExposeInRoot();
  // Draws every dirty view and notes it in `redrawn`.
  void Redraw(RegionHandle& drawn, RegionHandle& scratch, std::vector<SubView*>& redrawn);
  // The pixels of the window where the composed picture is this view's
  // buffer as it is: an opaque buffer at full opacity on whole pixels, inside
  // its ancestors, with nothing composed over it. Empty when there are none.
  RECT AreaShownAsItIs() const;
  // Adds the pixels inside `within` that shown descendants at full opacity
  // cover with opaque back buffers.
  void AddOpaqueCover(RegionHandle& cover, const RECT& within, float opacity) const;
  void Compose(GdiPlusGraphics& target, HRGN drawn, float inheritedOpacity);

  View* owner_;
  SubView* parent_ = nullptr;
  HWND window_ = nullptr;
  HWND toolTip_ = nullptr;
  std::vector<SubView*> children_;
  std::vector<SubView*> trackedViews_;
  std::unique_ptr<GdiPlusBitmap> backBuffer_;
  std::unique_ptr<GdiPlusGraphics> graphics_;
  Rect frame_;
  Rect windowRect_;
  UString toolTipText_;
  float opacity_ = 1.0f;
  bool dirty_ = true;
  // The back buffer holds only opaque pixels (as its last Draw found).
  bool opaque_ = false;
  bool feature4_ = true;
  bool visible_ = false;
  bool enabled_ = true;
  bool effectivelyVisible_ = false;
  bool mouseInside_ = false;
  bool leaveTracking_ = false;
  // A root's areas of views taken off it, and those the screen last took
  // straight from views' buffers (where the root's buffer holds an older
  // picture): cleared and recomposed at the next paint.
  std::unique_ptr<RegionHandle> exposed_;
};

}  // namespace Grandel
