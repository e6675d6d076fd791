#pragma once
// Owns what the user sees: the Setup window, its setup panel and the one tool
// window in the panel's tool area. Keeps the window fitted to the tool,
// answers Close and the close button, takes the command focus when the window
// is active, and saves the setup choices and the window's place when
// everything closes. GUI thread only.

#include <memory>

#include "analyzer/Source/AnalysisToolWindow.h"
#include "analyzer/framework/Noncopyable.h"
#include "analyzer/framework/RequestHandler.h"
#include "analyzer/framework/UString.h"
#include "analyzer/framework/Window.h"

class Device;
class DeviceControllerClient;
class SNGhostSetup;

class WindowManagerSonoptic : public WindowManager,
                              public Grandel::Window::WindowEventClient,
                              public Grandel::RequestHandler {
 public:
  static constexpr unsigned kSetupWidth = 766;
  static constexpr unsigned kSetupHeight = 512;
  static constexpr unsigned kSetupFlags = Grandel::Window::kMinimiseBox;

  WindowManagerSonoptic(DeviceControllerClient* owner, Grandel::RequestHandler* next, Device* device,
                        ToolWindowFactories factories = {});
  ~WindowManagerSonoptic() override;

  void ResizeToolArea(const Size& size) override;
  void MakeActive(bool active, std::int32_t tool) override;
  bool HasSetup() const override { return setup_ != nullptr; }
  void DeviceChanged();
  void SetTitle(const UString& title) { title_ = title; }
  void OpenSetupWindow();
  void CloseAll();

  void WindowClosedNotification(Grandel::Window* window) override;
  void WindowActivationChanged(Grandel::Window* window, bool active) override;
  bool CanHandle(const Grandel::Command& command) override;
  bool HandleCommand(const Grandel::Command& command) override;
  bool ResignFocus() override { return true; }

  Grandel::Window* SetupWindow() const { return window_.get(); }
  SNGhostSetup* Setup() const { return setup_.get(); }
  AnalysisToolWindow* ToolWindow(std::int32_t tool) const { return tools_[tool].get(); }

 private:
  Device* device_;
  DeviceControllerClient* owner_;
  UString title_;
  UString group_;
  ToolWindowFactories factories_;
  std::array<std::unique_ptr<AnalysisToolWindow>, kToolCount> tools_;
  std::unique_ptr<Grandel::Window> window_;
  std::unique_ptr<SNGhostSetup> setup_;
};
