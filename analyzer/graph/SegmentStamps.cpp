/*
 * Keeps the covered pixels of each segment in two parallel arrays, where every stamp owns one
 * contiguous range, and finds stamps by key through an open-addressed table. BeginMask opens a
 * mask and decides from the last mask's counts whether to look up and to keep. For a segment that
 * Find misses, its pixels are appended and then Keep is called at once, as Keep claims everything
 * after the last stamp's range. A returned stamp stays valid only until the next Keep, BeginMask
 * or Forget, which may move or drop it.
 */
#include "analyzer/graph/SegmentStamps.h"

#include <algorithm>
#include <bit>

namespace {

// The keys' words compared without a call to memcmp.
bool Same(const SegmentStamps::Key& a, const SegmentStamps::Key& b) {
  std::uint32_t differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ |= a[i] ^ b[i];
  return differ == 0;
}

std::size_t Hash(const SegmentStamps::Key& key) {
  std::uint64_t hash = 0;
  for (const std::uint32_t word : key) hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
  // The slot is taken from the low bits of this result, and the low bits of a product depend only
  // on the low bits of its factors, so the better mixed upper half is used.
  return static_cast<std::size_t>(hash >> 32);
}

}  // namespace

void SegmentStamps::Forget() {
  stamps_.clear();
  indices_.clear();
  levels_.clear();
  slots_.clear();
  previous_ = kNone;
  thisMaskEntries_ = 0;
  thisFoundEntries_ = 0;
  nextTry_ = masks_ + kFirstTry;
  tryGap_ = kFirstTryGap;
}

void SegmentStamps::BeginMask() {
  ++masks_;
  lastMaskEntries_ = thisMaskEntries_;
  lastFoundEntries_ = thisFoundEntries_;
  thisMaskEntries_ = 0;
  thisFoundEntries_ = 0;
  // Found entries at least as many as made ones: the trace keeps its
  // segments. The first masks keep nothing, so that a new picture is drawn
  // as fast as a walk allows.
  const bool paid = lastFoundEntries_ > 0 && 2 * lastFoundEntries_ >= lastMaskEntries_;
  keeping_ = paid || masks_ == nextTry_;
  if (paid) {
    tryGap_ = kFirstTryGap;
    nextTry_ = masks_ + tryGap_;
  } else if (masks_ == nextTry_) {
    // The gap is used before it is doubled, so tries that do not pay fall on masks 4, 20, 52 and
    // 116.
    nextTry_ = masks_ + tryGap_;
    tryGap_ = std::min(2 * tryGap_, kLongestTryGap);
  }
  // The mask after a try looks stamps up even though it keeps none: only found entries can show
  // that the try paid.
  finding_ = paid || lastMaskEntries_ > 0;
  // This cannot wrap below zero, because a stamp's entries are counted once a mask however often
  // it comes.
  const std::size_t dead = indices_.size() - lastMaskEntries_;
  if (dead > std::max(kLeastDeadEntries, lastMaskEntries_ / 2)) Compact();
}

void SegmentStamps::Compact() {
  // Live stamps move towards the front in their order, so nothing they
  // still need is overwritten.
  std::vector<std::uint32_t> moved(stamps_.size(), kNone);
  std::uint32_t kept = 0;
  std::uint32_t entries = 0;
  for (std::uint32_t i = 0; i < stamps_.size(); ++i) {
    Stamp stamp = stamps_[i];
    // BeginMask has already advanced masks_, so this keeps the stamps used by the mask just ended.
    if (stamp.lastUsed + 1 != masks_) continue;
    std::copy(indices_.begin() + stamp.first, indices_.begin() + stamp.first + stamp.count, indices_.begin() + entries);
    std::copy(levels_.begin() + stamp.first, levels_.begin() + stamp.first + stamp.count, levels_.begin() + entries);
    stamp.first = entries;
    entries += stamp.count;
    moved[i] = kept;
    stamps_[kept++] = stamp;
  }
  if (kept == 0) {
    // Nothing paid: the memory goes back too.
    stamps_ = {};
    indices_ = {};
    levels_ = {};
    slots_ = {};
    previous_ = kNone;
    return;
  }
  stamps_.resize(kept);
  indices_.resize(entries);
  levels_.resize(entries);
  // A link to a dropped stamp becomes kNone, the value moved was filled with.
  for (Stamp& stamp : stamps_) stamp.next = stamp.next == kNone ? kNone : moved[stamp.next];
  previous_ = previous_ == kNone ? kNone : moved[previous_];
  Reindex(std::max(kLeastSlots, std::bit_ceil(stamps_.size() * 2 + 1)));
}

void SegmentStamps::Reindex(std::size_t slots) {
  slots_.assign(slots, 0);
  for (std::uint32_t i = 0; i < stamps_.size(); ++i) Index(i);
}

// Needs a power of two of slots, so that the mask wraps the probe, and a free one, so that the
// probe ends.
void SegmentStamps::Index(std::uint32_t stamp) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = Hash(stamps_[stamp].key) & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = stamp + 1;
}

std::uint32_t SegmentStamps::Look(const Key& key) const {
  if (slots_.empty()) return kNone;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = Hash(key) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if (Same(stamps_[slots_[slot] - 1].key, key)) return slots_[slot] - 1;
  }
  return kNone;
}

const SegmentStamps::Stamp* SegmentStamps::Find(const Key& key) {
  if (previous_ != kNone) {
    const std::uint32_t guess = stamps_[previous_].next;
    if (guess != kNone && Same(stamps_[guess].key, key)) return Came(guess);
  }
  const std::uint32_t stamp = Look(key);
  return stamp == kNone ? nullptr : Came(stamp);
}

const SegmentStamps::Stamp* SegmentStamps::Came(std::uint32_t stamp) {
  // previous_ outlives the mask, so the last segment of one mask leads to the first of the next.
  if (previous_ != kNone) stamps_[previous_].next = stamp;
  previous_ = stamp;
  Stamp& found = stamps_[stamp];
  if (found.lastUsed != masks_) {
    found.lastUsed = masks_;
    thisMaskEntries_ += found.count;
    thisFoundEntries_ += found.count;
  }
  return &found;
}

const SegmentStamps::Stamp& SegmentStamps::Keep(const Key& key, const PixelArea& box) {
  const std::uint32_t first = stamps_.empty() ? 0 : stamps_.back().first + stamps_.back().count;
  // Marked as used in this mask already, so Came links it without counting it as found.
  stamps_.push_back({key, first, static_cast<std::uint32_t>(indices_.size()) - first, box, masks_, kNone});
  thisMaskEntries_ += stamps_.back().count;
  const auto stamp = static_cast<std::uint32_t>(stamps_.size() - 1);
  // At most half the slots are filled: the 2049th stamp takes 4096 slots to 8192. Reindex places
  // the new stamp too.
  if (stamps_.size() * 2 > slots_.size()) {
    Reindex(std::max(kLeastSlots, slots_.size() * 2));
  } else {
    Index(stamp);
  }
  Came(stamp);
  return stamps_.back();
}
