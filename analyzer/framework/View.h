#pragma once
// Views: rectangles in their parent's coordinates, nested into a tree whose
// root belongs to a window. Only the root has a Win32 window (a child window
// of class "QuvoGrandelSubView" filling the client area); every other view
// draws into a back buffer of its own. Painting redraws only the dirty views,
// composes them into the root's back buffer with their opacity and copies
// that to the screen once; an opaque view with nothing over it goes to the
// screen from its own buffer.

#include <memory>

#include "analyzer/framework/DrawingContext.h"
#include "analyzer/framework/Geometry.h"
#include "analyzer/framework/Noncopyable.h"
#include "analyzer/framework/UString.h"
#include "platform/gui/WinUser.h"

namespace Grandel {

class SubView;
using ViewData = SubView;

// Features a view is asked about.
inline constexpr int kFeatureMouseDown = 0;
inline constexpr int kFeatureKeyFocus = 1;
inline constexpr int kFeatureMouseMoved = 2;
inline constexpr int kFeatureScrollWheel = 3;
inline constexpr int kFeatureResizeNote = 4;

class View : public Noncopyable<void> {
 public:
  View();
  virtual ~View();

  virtual void AttachTo(View& parent, const Point& origin);
  virtual void AttachTo(View& parent, float x, float y);
  // The view keeps its visibility and is not told of the change.
  virtual void Detach();
  virtual void SetToolTip(const UString& text);
  virtual void SetVisible(bool visible);
  virtual void SetKeyFocus(bool focus);
  virtual void SetEnabled(bool enabled);
  virtual void SetFrame(const Rect& frame);
  virtual Rect GetFrame() const;
  // Visible and all ancestors visible.
  virtual bool IsVisible() const;
  virtual bool IsInActiveWindow() const;
  virtual bool IsEnabled() const;
  // While a left press is held on a view: false hides the pointer and makes
  // drags report movements; true shows it again where it was.
  virtual void HideMouse(bool restore);
  virtual Point LocalToScreen(const Point& point) const;
  virtual Point LocalToWindow(const Point& point) const;
  // The view and every view below it.
  virtual void Invalidate();
  // The view alone, painted at once.
  virtual void UpdateNow();
  virtual void SetPosition(const Point& origin);
  virtual void SetPosition(float x, float y);
  virtual void SetSize(const Size& size);
  virtual void SetSize(float width, float height);
  virtual Size GetSize() const;
  virtual Rect GetBounds() const;
  virtual Point GetPosition() const;
  virtual void SetFont(int kind, int size, const Color& color);
  virtual float MeasureText(const UString& text);
  // 0 and 4 by default.
  virtual bool SupportsFeature(int feature);
  virtual void Draw(DrawingContext& context);
  virtual bool HandleKey(const UString& text, int modifiers, int keyCode);
  virtual void MouseMoved(bool exited, const Point& point, int modifiers);
  virtual void ScrollWheel(const Point& point, int modifiers, int zero, int delta);
  virtual void MouseDown(const Point& point, int modifiers, bool doubleClick);
  virtual void MouseDragged(const Point& point, int modifiers);
  virtual void MouseUp(int modifiers);
  virtual void VisibilityChanged();
  virtual void FocusChanged(bool focused);
  virtual void WindowActivated();

  SubView& State() const { return *state_; }

 private:
  std::unique_ptr<SubView> state_;
};

}  // namespace Grandel
