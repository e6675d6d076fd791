#pragma once
// What each segment of a set of thin lines covered in a mask, kept from one
// mask to the next while the segment comes again: a trace that moves on by
// a block between masks is walked only where it is new. A stamp is the list
// of the pixels (index in the mask, level) that the segment's own walk gave
// coverage. Stamps no mask used since the last one are dropped once they are
// most of what is kept, and the whole store is bounded. Stamps are kept only
// while they pay: a mask whose segments were mostly new (a trace whose
// points all move, as warped persistence does) makes the next ones walk
// without keeping or looking up anything, trying again after a number of
// masks that doubles with every try that does not pay.

#include <array>
#include <cstdint>
#include <vector>

#include "analyzer/graph/PixelArea.h"

class SegmentStamps {
 public:
  // The segment's ends, pen width and joins, bit for bit.
  using Key = std::array<std::uint32_t, 6>;
  struct Stamp {
    Key key;
    std::uint32_t first, count;  // its entries
    PixelArea box;               // holds its pixels
    std::uint32_t lastUsed;      // the mask that last used it
    std::uint32_t next;          // the stamp found after it last time
  };

  // Five bytes an entry: 40 MiB at most.
  static constexpr std::size_t kMostEntries = std::size_t{1} << 23;
  explicit SegmentStamps(std::size_t mostEntries = kMostEntries) : mostEntries_(mostEntries) {}

  // Drops every stamp (the mask changed size); the fourth mask from here
  // tries keeping them again.
  void Forget();
  // A new mask starts.
  void BeginMask();
  // The stamp of `key`, or null. Segments tend to come in the order they
  // came before, so the stamp found after the last one is tried first.
  const Stamp* Find(const Key& key);
  // Whether stamps are looked up in this mask.
  bool Finding() const { return finding_; }
  // Whether a walk's entries may be kept.
  bool HasRoom() const { return keeping_ && indices_.size() < mostEntries_; }
  void Append(std::uint32_t index, std::uint8_t level) {
    indices_.push_back(index);
    levels_.push_back(level);
  }
  // Makes the entries appended since the last stamp the stamp of `key`.
  const Stamp& Keep(const Key& key, const PixelArea& box);
  const std::uint32_t* Indices() const { return indices_.data(); }
  const std::uint8_t* Levels() const { return levels_.data(); }

 private:
  static constexpr std::uint32_t kNone = ~0u;
  // Fewer dead entries than this are never compacted away.
  static constexpr std::size_t kLeastDeadEntries = std::size_t{1} << 16;
  static constexpr std::size_t kLeastSlots = 4096;
  // Masks between tries at keeping stamps while they do not pay: at first,
  // and at most.
  static constexpr std::uint32_t kFirstTryGap = 16;
  static constexpr std::uint32_t kLongestTryGap = 1024;

  // Keeps the stamps the last mask used, in their order, and indexes them afresh.
  void Compact();
  void Reindex(std::size_t slots);
  void Index(std::uint32_t stamp);
  std::uint32_t Look(const Key& key) const;
  // Notes that `stamp` came now, after the one before.
  const Stamp* Came(std::uint32_t stamp);

  std::size_t mostEntries_;
  std::vector<Stamp> stamps_;
  std::vector<std::uint32_t> indices_;
  std::vector<std::uint8_t> levels_;
  // Open-addressed by key: stamp number + 1, 0 free.
  std::vector<std::uint32_t> slots_;
  std::uint32_t masks_ = 0;
  std::uint32_t previous_ = kNone;
  // The entries of the stamps the last mask and this one used, and of
  // those among them found rather than made.
  std::size_t lastMaskEntries_ = 0;
  std::size_t thisMaskEntries_ = 0;
  std::size_t lastFoundEntries_ = 0;
  std::size_t thisFoundEntries_ = 0;
  bool finding_ = false;
  bool keeping_ = false;
  // A style replaced at every mask (a field being dragged) never pays the
  // first keeping mask's fresh memory.
  static constexpr std::uint32_t kFirstTry = 4;
  std::uint32_t nextTry_ = kFirstTry;
  std::uint32_t tryGap_ = kFirstTryGap;
};
