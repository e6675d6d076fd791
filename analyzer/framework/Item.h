#pragma once
// The item tree: named, typed values in containers, shared by pointer. Every
// item keeps the XML attributes it was read with, so a file passes through a
// read and a write without losing attributes the program does not interpret.

#include <utility>
#include <vector>

#include "analyzer/framework/Noncopyable.h"
#include "analyzer/framework/TextConversions.h"
#include "analyzer/framework/UString.h"

namespace Grandel {

class XMLWriter;

inline constexpr OSType kSInt32Type = MakeOSType("SINT");
inline constexpr OSType kDoubleType = MakeOSType("DBLE");
inline constexpr OSType kOSTypeType = MakeOSType("OSTY");
inline constexpr OSType kTextType = MakeOSType("TEXT");
inline constexpr OSType kRawDataType = MakeOSType("DATA");
inline constexpr OSType kContainerType = MakeOSType("XSET");

class Item : private Noncopyable<void> {
 public:
  using Attributes = std::vector<std::pair<UString, UString>>;

  Item(OSType type, const UString& name) : type_(type), name_(name) {}
  virtual bool IsChanged() const { return changed_; }
  virtual ~Item() = default;
  // The kind's value inside the item's element.
  virtual void WriteValue(XMLWriter& writer) = 0;

  // The whole element: comment, start tag, "name", the kept attributes, the
  // value, end tag. Clears the changed flag.
  void WriteElement(XMLWriter& writer);

  OSType GetType() const { return type_; }
  const UString& GetName() const { return name_; }
  void SetComment(const UString& comment) { comment_ = comment; }
  const Attributes& GetAttributes() const { return attributes_; }
  void SetAttributes(Attributes attributes) { attributes_ = std::move(attributes); }
  void SetChanged(bool changed) { changed_ = changed; }

 private:
  const OSType type_;
  const UString name_;
  UString comment_;
  Attributes attributes_;
  bool changed_ = false;
};

}  // namespace Grandel
