/*
 * Walks the libraries loaded in this process and gives the resolved path of the first one whose
 * file name matches.
 */
#include "platform/com/LoadedModule.h"

#include <link.h>

#include <filesystem>

namespace platform::com {

std::optional<std::string> LoadedModulePath(std::string_view fileName) {
  struct Search {
    std::string_view fileName;
    std::optional<std::string> path;
  } search{fileName, std::nullopt};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* search = static_cast<Search*>(data);
        // Entries without a name, such as the main program, are passed over. Returning 0 goes on
        // to the next entry; 1 ends the walk.
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        std::filesystem::path path(info->dlpi_name);
        if (path.filename() != search->fileName) return 0;
        std::error_code error;
        auto canonical = std::filesystem::weakly_canonical(path, error);
        // If the path cannot be resolved, the loader's own spelling is returned.
        search->path = error ? path.string() : canonical.string();
        return 1;
      },
      &search);
  return search.path;
}

}  // namespace platform::com
