#pragma once

#include <filesystem>

// The control pages' folder: "www" in the product's folder under Program
// Files, or under "C:\Program Files" when the shell cannot name that folder.
std::filesystem::path ControlPagesFolder();

// Copies the pages shipped in `source` into `destination`, replacing older
// copies; false when they could not be copied. Nothing when `source` is absent.
bool InstallControlPages(const std::filesystem::path& source, const std::filesystem::path& destination);
