#include "analyzer/windows/ToolWindows.h"

#include "analyzer/windows/ScopeWindow.h"
#include "analyzer/windows/ScopeWindowXY.h"
#include "analyzer/windows/SpectralWindow.h"

ToolWindowFactories BuiltInToolWindows() {
  ToolWindowFactories factories;
  factories[kSpectrumTool] = [](const AnalysisWindowArgs& args) { return std::make_unique<SpectralWindow>(args); };
  factories[kOscilloscopeTool] = [](const AnalysisWindowArgs& args) { return std::make_unique<ScopeWindow>(args); };
  factories[kXYScopeTool] = [](const AnalysisWindowArgs& args) { return std::make_unique<ScopeWindowXY>(args); };
  return factories;
}
