#pragma once
// A PNG for the icon tests: red with a half-transparent blue corner.

#include <cairo.h>

#include <filesystem>
#include <string>

namespace platform::gui::testing {

// Writes the picture to the file and answers it as an image the caller
// destroys.
cairo_surface_t* WriteIconPng(const std::filesystem::path& file);
// An ASCII Linux path as the Windows path that names it.
std::u16string WindowsPathOf(const std::filesystem::path& file);

}  // namespace platform::gui::testing
