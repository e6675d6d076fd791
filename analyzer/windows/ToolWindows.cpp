#include "analyzer/windows/ToolWindows.h"

ToolWindowFactories BuiltInToolWindows() {
  ToolWindowFactories factories;
  return factories;
}
