#pragma once
// The demo's images and icon, installed into a test's system root where the
// demo looks for its resources.

#include <filesystem>

namespace grandel_demo_test {

inline void InstallDemoResources(const std::filesystem::path& root) {
  const std::filesystem::path source = std::filesystem::path(GRANDEL_DEMO_RESOURCES) / "English.lproj";
  const std::filesystem::path target = root / "Program Files/Quvo/Quvo Sonoptic/Resources/English.lproj";
  std::filesystem::create_directories(target);
  for (const auto& file : std::filesystem::directory_iterator(source)) {
    std::filesystem::copy_file(file.path(), target / file.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace grandel_demo_test
