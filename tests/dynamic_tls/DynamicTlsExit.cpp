// Loads a library with thread-locals and makes the main thread's block of them
// start 16 bytes into a page, the placement that once made the sanitizer
// runtime's leak check at exit fail. Prints where the block landed
// ("block at page offset N") and exits 0; 1 when the library cannot be used.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::uintptr_t kPage = 4096;
// The library's block (40 bytes) shares its allocation size class, whose
// chunks lie this far apart, with the chunks allocated here.
constexpr std::size_t kBlockBytes = 40;
constexpr std::uintptr_t kChunkSpacing = 64;
constexpr int kMaxChunks = 1 << 16;

// Kept reachable, so the leak check has nothing to report.
void* gKept[kMaxChunks];

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  auto values = library ? reinterpret_cast<long* (*)()>(dlsym(library, "ThreadLocalValues")) : nullptr;
  if (!values) return 1;
  // Allocates until the next chunk of the size class starts a page.
  for (int i = 0; i < kMaxChunks; ++i) {
    gKept[i] = std::malloc(kBlockBytes);
    if ((reinterpret_cast<std::uintptr_t>(gKept[i]) + kChunkSpacing) % kPage == 16) break;
  }
  std::printf("block at page offset %lu\n",
              static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(values()) % kPage));
  std::fflush(stdout);
  return 0;
}
