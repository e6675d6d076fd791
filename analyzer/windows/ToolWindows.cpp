#include "analyzer/windows/ToolWindows.h"

#include "analyzer/windows/PhaseWindow.h"
#include "analyzer/windows/ScopeWindow.h"
#include "analyzer/windows/ScopeWindowXY.h"

ToolWindowFactories BuiltInToolWindows() {
  ToolWindowFactories factories;
  factories[kOscilloscopeTool] = [](const AnalysisWindowArgs& args) -> std::unique_ptr<AnalysisToolWindow> {
    return std::make_unique<ScopeWindow>(args);
  };
  factories[kXYScopeTool] = [](const AnalysisWindowArgs& args) -> std::unique_ptr<AnalysisToolWindow> {
    return std::make_unique<ScopeWindowXY>(args);
  };
  factories[kPhaseTool] = [](const AnalysisWindowArgs& args) -> std::unique_ptr<AnalysisToolWindow> {
    return std::make_unique<PhaseWindow>(args);
  };
  return factories;
}
