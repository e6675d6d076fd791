#include "analyzer/windows/ToolWindows.h"

#include "analyzer/windows/ScopeWindow.h"

ToolWindowFactories BuiltInToolWindows() {
  ToolWindowFactories factories;
  factories[kOscilloscopeTool] = [](const AnalysisWindowArgs& args) { return std::make_unique<ScopeWindow>(args); };
  return factories;
}
