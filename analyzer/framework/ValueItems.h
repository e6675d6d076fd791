#pragma once
// The item kinds that hold one value. A new value marks the item changed only
// when it differs from the held one.

#include <cstdint>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "analyzer/framework/Item.h"

namespace Grandel {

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

// How each kind's value goes into its element (the item-tree XML writer).
void WriteItemValue(XMLWriter& writer, std::int32_t value);
void WriteItemValue(XMLWriter& writer, double value);
void WriteItemValue(XMLWriter& writer, OSType value);
void WriteItemValue(XMLWriter& writer, const UString& value);
// Without a buffer it writes no size and no bytes.
void WriteItemValue(XMLWriter& writer, const boost::shared_ptr<RawDataBuffer>& value);

template <OSType kType, typename T>
class ValueItem : public Item {
 public:
  ValueItem(const UString& name, const T& value) : Item(kType, name), value_(value) {}
  void WriteValue(XMLWriter& writer) override { WriteItemValue(writer, value_); }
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

using SInt32Item = ValueItem<kSInt32Type, std::int32_t>;
using DoubleItem = ValueItem<kDoubleType, double>;
using OSTypeItem = ValueItem<kOSTypeType, OSType>;
using UStringItem = ValueItem<kTextType, UString>;
using RawDataItem = ValueItem<kRawDataType, boost::shared_ptr<RawDataBuffer>>;

}  // namespace Grandel
