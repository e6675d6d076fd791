#pragma once
// The tool windows built into the program, by tool number.

#include "analyzer/Source/AnalysisToolWindow.h"

ToolWindowFactories BuiltInToolWindows();
