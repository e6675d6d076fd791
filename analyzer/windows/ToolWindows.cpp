#include "analyzer/windows/ToolWindows.h"

#include "analyzer/windows/ScopeWindow.h"
#include "analyzer/windows/ScopeWindowXY.h"

ToolWindowFactories BuiltInToolWindows() {
  ToolWindowFactories factories;
  factories[kOscilloscopeTool] = [](const AnalysisWindowArgs& args) { return std::make_unique<ScopeWindow>(args); };
  factories[kXYScopeTool] = [](const AnalysisWindowArgs& args) { return std::make_unique<ScopeWindowXY>(args); };
  return factories;
}
