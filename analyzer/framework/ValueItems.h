#pragma once
// The item kinds that hold one value. A new value marks the item changed only
// when it differs from the held one.

#include <cstdint>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "analyzer/framework/Item.h"

namespace Grandel {

template <OSType kType, typename T>
class ValueItem : public Item {
 public:
  ValueItem(const UString& name, const T& value) : Item(kType, name), value_(value) {}
  const T& GetValue() const { return value_; }
  void SetValue(const T& value) {
    if (!(value == value_)) {
      value_ = value;
      SetChanged(true);
    }
  }

 private:
  T value_;
};

class SInt32Item : public ValueItem<kSInt32Type, std::int32_t> {
 public:
  using ValueItem::ValueItem;
  void WriteValue(XMLWriter& writer) override;
};

class DoubleItem : public ValueItem<kDoubleType, double> {
 public:
  using ValueItem::ValueItem;
  void WriteValue(XMLWriter& writer) override;
};

class OSTypeItem : public ValueItem<kOSTypeType, OSType> {
 public:
  using ValueItem::ValueItem;
  void WriteValue(XMLWriter& writer) override;
};

class UStringItem : public ValueItem<kTextType, UString> {
 public:
  using ValueItem::ValueItem;
  void WriteValue(XMLWriter& writer) override;
};

// A byte count and that many bytes, zero until filled.
class RawDataBuffer : private Noncopyable<void> {
 public:
  explicit RawDataBuffer(std::int32_t size) : bytes_(static_cast<std::size_t>(size > 0 ? size : 0)) {}
  std::int32_t Size() const { return static_cast<std::int32_t>(bytes_.size()); }
  unsigned char* Bytes() { return bytes_.data(); }
  const unsigned char* Bytes() const { return bytes_.data(); }

 private:
  std::vector<unsigned char> bytes_;
};

// Without a buffer it writes no size and no bytes.
class RawDataItem : public ValueItem<kRawDataType, boost::shared_ptr<RawDataBuffer>> {
 public:
  using ValueItem::ValueItem;
  void WriteValue(XMLWriter& writer) override;
};

}  // namespace Grandel
