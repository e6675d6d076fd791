#include "analyzer/windows/ToolWindows.h"

#include "analyzer/windows/SpectralWindow.h"

ToolWindowFactories BuiltInToolWindows() {
  ToolWindowFactories factories;
  factories[kSpectrumTool] = [](const AnalysisWindowArgs& args) { return std::make_unique<SpectralWindow>(args); };
  return factories;
}
