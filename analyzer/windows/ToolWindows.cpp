/*
 * Builds the table from tool number to factory, where each factory makes one window class from the
 * arguments it is called with.
 */
#include "analyzer/windows/ToolWindows.h"

#include "analyzer/windows/PhaseWindow.h"
#include "analyzer/windows/ScopeWindow.h"
#include "analyzer/windows/ScopeWindowXY.h"
#include "analyzer/windows/SpectralWindow.h"

namespace {

template <typename Window>
ToolWindowFactory FactoryOf() {
  // The return type is spelled out so that every factory yields the base pointer, whichever window
  // it makes.
  return [](const AnalysisWindowArgs& args) -> std::unique_ptr<AnalysisToolWindow> {
    return std::make_unique<Window>(args);
  };
}

}  // namespace

ToolWindowFactories BuiltInToolWindows() {
  ToolWindowFactories factories;
  factories[kSpectrumTool] = FactoryOf<SpectralWindow>();
  factories[kOscilloscopeTool] = FactoryOf<ScopeWindow>();
  factories[kXYScopeTool] = FactoryOf<ScopeWindowXY>();
  factories[kPhaseTool] = FactoryOf<PhaseWindow>();
  return factories;
}
