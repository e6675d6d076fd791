/*
 * Gives derived views their default behaviour and passes state changes on to the SubView each view
 * owns. The Point and Size overloads unpack into the float ones, and size, bounds and position are
 * all derived from GetFrame, so overriding the base form affects the others too. Input and
 * notification handlers do nothing until overridden.
 */
#include "analyzer/framework/View.h"

#include <algorithm>

#include "analyzer/framework/SubView.h"
#include "analyzer/framework/ViewInput.h"
#include "platform/gui/Windows.h"

namespace Grandel {

View::View() : state_(std::make_unique<SubView>(this)) {}

// Defined here because unique_ptr needs the complete SubView to delete it, and the header only
// declares that type.
View::~View() = default;

void View::AttachTo(View& parent, const Point& origin) { AttachTo(parent, origin.x, origin.y); }

void View::AttachTo(View& parent, float x, float y) { state_->Attach(parent.State(), x, y); }

void View::Detach() { state_->Detach(); }

void View::SetToolTip(const UString& text) { state_->SetToolTipText(text); }

void View::SetVisible(bool visible) { state_->SetVisible(visible); }

void View::SetKeyFocus(bool focus) { Grandel::SetKeyFocus(*state_, focus); }

void View::SetEnabled(bool enabled) {
  state_->SetEnabledFlag(enabled);
  // IsEnabled also depends on ancestors, so views below this one may change their look as well.
  Invalidate();
}

void View::SetFrame(const Rect& frame) {
  // A negative extent moves the origin back: x 50 with width -20 puts the view at 30. The size is
  // passed on with its sign.
  SetPosition(frame.x + std::min(frame.width, 0.0f), frame.y + std::min(frame.height, 0.0f));
  state_->SetSize(frame.width, frame.height);
}

Rect View::GetFrame() const { return state_->Frame(); }

bool View::IsVisible() const { return state_->IsShown(); }

bool View::IsInActiveWindow() const {
  if (!IsVisible()) return false;
  SubView* window = state_->FindHWNDOwner();
  if (window == nullptr) return false;
  HWND active = GetActiveWindow();
  // The root's window is a child window, so the active window is usually its ancestor rather than
  // the window itself.
  return active != nullptr && (active == window->Window() || IsChild(active, window->Window()));
}

bool View::IsEnabled() const {
  // One disabled view on the way up disables this one. The walk ends at the view that has the
  // window, after testing its flag; a tree without a window counts as disabled.
  for (const SubView* view = state_.get(); view != nullptr; view = view->Parent()) {
    if (!view->EnabledFlag()) return false;
    if (view->Window() != nullptr) return true;
  }
  return false;
}

// The qualifier is needed: a plain HideMouse would find this member and call itself without end.
void View::HideMouse(bool restore) { Grandel::HideMouse(restore); }

Point View::LocalToScreen(const Point& point) const {
  const Point inWindow = LocalToWindow(point);
  SubView* window = state_->FindHWNDOwner();
  RECT rect{};
  // Without a window position the point stays in window coordinates. Otherwise (5, 7) in a window
  // at (100, 200) becomes (105, 207).
  if (window == nullptr || !GetWindowRect(window->Window(), &rect)) return inWindow;
  return {inWindow.x + static_cast<float>(rect.left), inWindow.y + static_cast<float>(rect.top)};
}

Point View::LocalToWindow(const Point& point) const { return state_->LocalToWindow(point); }

void View::Invalidate() { state_->Invalidate(true); }

void View::UpdateNow() {
  state_->Invalidate(false);
  // UpdateWindow sends the paint message directly instead of waiting for the message queue, so
  // painting is done on return.
  if (SubView* window = state_->FindHWNDOwner()) UpdateWindow(window->Window());
}

void View::SetPosition(const Point& origin) { SetPosition(origin.x, origin.y); }

void View::SetPosition(float x, float y) { state_->SetOrigin(x, y); }

void View::SetSize(const Size& size) { SetSize(size.width, size.height); }

void View::SetSize(float width, float height) { state_->SetSize(width, height); }

Size View::GetSize() const {
  const Rect frame = GetFrame();
  return {frame.width, frame.height};
}

Rect View::GetBounds() const {
  const Size size = GetSize();
  return {0, 0, size.width, size.height};
}

Point View::GetPosition() const {
  const Rect frame = GetFrame();
  return {frame.x, frame.y};
}

void View::SetFont(int kind, int size, const Color& color) { state_->SetTextFont(kind, size, color); }

float View::MeasureText(const UString& text) { return state_->MeasureText(text); }

// A derived view that wants key focus, mouse movement or the wheel has to override this.
bool View::SupportsFeature(int feature) { return feature == kFeatureMouseDown || feature == kFeatureResizeNote; }

void View::Draw(DrawingContext&) {}

bool View::HandleKey(const UString&, int, int) { return false; }

void View::MouseMoved(bool, const Point&, int) {}

void View::ScrollWheel(const Point&, int, int, int) {}

void View::MouseDown(const Point&, int, bool) {}

void View::MouseDragged(const Point&, int) {}

void View::MouseUp(int) {}

void View::VisibilityChanged() {}

void View::FocusChanged(bool) {}

void View::WindowActivated() {}

}  // namespace Grandel
