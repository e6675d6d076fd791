/*
 * Maps icon identifiers to PNG files and loads each picture at its first successful LoadIconW.
 * Registering only records a path; loading resolves it, decodes the file and caches the result,
 * whose address becomes the HICON. One mutex guards both maps, and cached icons are not removed,
 * so a handle stays good until static objects are destroyed.
 */
#include "platform/gui/Icons.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/Utf16.h"
#include "platform/root/WindowsPath.h"

namespace platform::gui {
namespace {

// What an HICON points at: a loaded picture, shared by every load of its
// identifier, as icons of a program's resources are.
struct Icon {
  explicit Icon(cairo_surface_t* loaded) : image(loaded) {}
  ~Icon() { cairo_surface_destroy(image); }
  // The destructor gives up the surface's reference, so a copy would release it twice.
  Icon(const Icon&) = delete;
  Icon& operator=(const Icon&) = delete;
  cairo_surface_t* image;
};

struct IconResources {
  std::mutex mutex;
  std::map<WORD, std::u16string> files;
  std::map<WORD, std::unique_ptr<Icon>> loaded;
};

IconResources& Resources() {
  static IconResources resources;
  return resources;
}

// Windows passes numeric identifiers as pointers below 65536: 101 is one, the address of a real
// string is not.
bool IsIntegerResource(PCWSTR name) { return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0; }

}  // namespace

bool RegisterIconFile(WORD identifier, const std::u16string& windowsPath) {
  IconResources& resources = Resources();
  std::lock_guard lock(resources.mutex);
  // Handles already given out show the old picture, so a loaded identifier cannot change its file.
  // Before loading, a second registration replaces the first.
  if (resources.loaded.contains(identifier)) return false;
  resources.files[identifier] = windowsPath;
  return true;
}

// The surface still belongs to the icon. The handle is not looked up, so it must come from
// LoadIconW.
cairo_surface_t* IconImage(HICON icon) { return icon ? reinterpret_cast<Icon*>(icon)->image : nullptr; }

}  // namespace platform::gui

using namespace platform::gui;

HICON LoadIconW(HINSTANCE, PCWSTR name) {
  if (name == nullptr || !IsIntegerResource(name)) return nullptr;
  const auto identifier = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
  IconResources& resources = Resources();
  std::lock_guard lock(resources.mutex);
  if (auto found = resources.loaded.find(identifier); found != resources.loaded.end()) {
    return reinterpret_cast<HICON>(found->second.get());
  }
  auto file = resources.files.find(identifier);
  if (file == resources.files.end()) return nullptr;
  const std::filesystem::path path = platform::MapWindowsPath(platform::Utf16ToUtf8(file->second));
  if (path.empty()) return nullptr;
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  // Cairo reports a failed load through an error surface, not null. Failures are not cached, so a
  // later call tries the file again.
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return nullptr;
  }
  auto& icon = resources.loaded[identifier];
  // The icon has its own allocation, so its address stays the same as the map grows.
  icon = std::make_unique<Icon>(image);
  return reinterpret_cast<HICON>(icon.get());
}
