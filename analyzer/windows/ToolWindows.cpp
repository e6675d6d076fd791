#include "analyzer/windows/ToolWindows.h"

#include "analyzer/windows/PhaseWindow.h"

ToolWindowFactories BuiltInToolWindows() {
  ToolWindowFactories factories;
  factories[kPhaseTool] = [](const AnalysisWindowArgs& args) { return std::make_unique<PhaseWindow>(args); };
  return factories;
}
