#pragma once
// Large blocks a driver freed, kept for the next request of the same size. On
// a real system non-paged pool and free physical pages are memory that has
// been in use, there the moment it is handed out; here a new block is fresh
// memory of the host, and on a virtual machine the first write to each of its
// pages costs many microseconds, and handing it back more (tens of
// milliseconds for a stream's buffers). A stream that restarts frees its
// buffers and makes the same ones again at once: from the shelf they are the
// pages it wrote before. A block on the shelf is poisoned for the address
// sanitizer, so a driver that still touches what it freed is caught as before.

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::kernel {

template <typename Block>
class ResidentShelf {
 public:
  explicit ResidentShelf(std::size_t mostBytes) : mostBytes_(mostBytes) {}
  ResidentShelf(const ResidentShelf&) = delete;
  ResidentShelf& operator=(const ResidentShelf&) = delete;

  // Keeps `block`, whose memory is [address, address + bytes); the oldest
  // blocks kept go back to the host when more would be kept than the shelf holds.
  void Keep(void* address, std::size_t bytes, Block block) {
    if (bytes > mostBytes_) return;  // `block` goes back to the host as it leaves
    std::deque<Kept> leaving;
    ASAN_POISON_MEMORY_REGION(address, bytes);
    {
      std::lock_guard guard(lock_);
      kept_.push_back({address, bytes, std::move(block)});
      keptBytes_ += bytes;
      while (keptBytes_ > mostBytes_) {
        keptBytes_ -= kept_.front().bytes;
        leaving.push_back(std::move(kept_.front()));
        kept_.pop_front();
      }
    }
    for (const Kept& kept : leaving) ASAN_UNPOISON_MEMORY_REGION(kept.address, kept.bytes);
  }

  // The most recently kept block of `bytes`, if any.
  std::optional<Block> Take(std::size_t bytes) {
    std::lock_guard guard(lock_);
    for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept) {
      if (kept->bytes != bytes) continue;
      ASAN_UNPOISON_MEMORY_REGION(kept->address, kept->bytes);
      Block block = std::move(kept->block);
      keptBytes_ -= bytes;
      kept_.erase(std::next(kept).base());
      return block;
    }
    return std::nullopt;
  }

 private:
  struct Kept {
    void* address;
    std::size_t bytes;
    Block block;
  };

  const std::size_t mostBytes_;
  std::mutex lock_;
  std::deque<Kept> kept_;
  std::size_t keptBytes_ = 0;
};

}  // namespace platform::kernel
