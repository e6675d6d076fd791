#pragma once
// The four analysis tools as the window manager makes them: each a view in
// the Setup window's tool area, built by its tool's factory from the
// arguments every tool window takes.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "analyzer/framework/View.h"

class Device;
class NVEQAnalysisControllerClient;
class WindowManager;

struct AnalysisWindowArgs {
  Grandel::View* toolArea;
  Device* device;
  WindowManager* windowManager;
  NVEQAnalysisControllerClient* controller;
  float width;
  float height;
};

// A tool window; its destructor writes its settings and detaches its views.
class AnalysisToolWindow {
 public:
  virtual ~AnalysisToolWindow() = default;
  virtual void AttachToDevice() = 0;
};

// Tool numbers, as the analysis menu and "ActiveAnalysisView" know them.
inline constexpr std::int32_t kSpectrumTool = 0;
inline constexpr std::int32_t kOscilloscopeTool = 1;
inline constexpr std::int32_t kXYScopeTool = 2;
inline constexpr std::int32_t kPhaseTool = 3;
inline constexpr std::int32_t kToolCount = 4;

// Null for a tool not built into the program: choosing it leaves the tool area empty.
using ToolWindowFactory = std::function<std::unique_ptr<AnalysisToolWindow>(const AnalysisWindowArgs&)>;
using ToolWindowFactories = std::array<ToolWindowFactory, kToolCount>;

// What tool windows ask of the window manager.
class WindowManager {
 public:
  virtual ~WindowManager() = default;
  // A tool window changed its own size.
  virtual void ResizeToolArea(const Size& size) = 0;
  virtual void MakeActive(bool active, std::int32_t tool) = 0;
  virtual bool HasSetup() const = 0;
  virtual void DeviceStateChanged() {}
};
