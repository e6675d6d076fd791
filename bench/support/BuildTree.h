#pragma once
// The build tree a benchmark runs from: TESSARO_BUILD_DIR when set, else the
// tree the program itself was built in (it lies at bench/<folder>/<program>
// there), so it finds the kernel host and the tools from any current folder.

#include <cstdlib>
#include <filesystem>

namespace bench_support {

inline std::filesystem::path BenchBuildTree() {
  if (const char* build = std::getenv("TESSARO_BUILD_DIR"); build && *build) return build;
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().parent_path();
}

}  // namespace bench_support
