/*
 * Writes item trees as XML and reads them back. Writing recurses between WriteElement, which puts
 * out the tags and common attributes, and WriteValue, through which a container writes its
 * children. Reading recurses between ParseSerialXML, which walks the elements and decides what to
 * keep, and MakeItem, which builds one item and fills it if it is a container. One reader or
 * writer is shared by the whole recursion and its current element is the position, so each element
 * entered has to be left again. The file functions add only path checks and opening to the stream
 * functions.
 */
#include "analyzer/framework/ItemTreeXML.h"

#include <cstdio>
#include <fstream>

#include <boost/make_shared.hpp>

#include "analyzer/framework/FrameworkErrors.h"
#include "analyzer/framework/ReplacingFile.h"
#include "analyzer/framework/XMLReader.h"
#include "analyzer/framework/XMLWriter.h"

namespace Grandel {
namespace {

constexpr char kDocumentElement[] = "resource_list";
constexpr OSType kThisPlatform = MakeOSType("Wind");
constexpr std::size_t kBytesPerRow = 16;

const UString kNameAttribute = u"name";
const UString kValueAttribute = u"value";
const UString kSizeAttribute = u"size";
const UString kLanguageAttribute = u"lang";
const UString kPlatformAttribute = u"platform";

// The first match wins. The pointer leads into the vector and is good only while that is neither
// changed nor moved from.
const UString* FindAttribute(const Item::Attributes& attributes, const UString& name) {
  for (const auto& [key, value] : attributes) {
    if (key == name) {
      return &value;
    }
  }
  return nullptr;
}

// The type code's characters up to the first zero byte, as a C string.
struct ElementName {
  explicit ElementName(OSType type) {
    for (int i = 0; i < 4; ++i) {
      // The highest byte comes first: 0x53494E54 gives "SINT". The fifth character stays zero and
      // ends the string.
      text[i] = static_cast<char>((type >> (24 - 8 * i)) & 0xFF);
    }
  }
  char text[5] = {};
};

int HexDigit(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  return -1;
}

// Digit pairs into the buffer, other characters passed over, until the text
// or the buffer ends; bytes left over stay zero.
void DecodeHex(const UString& text, RawDataBuffer& buffer) {
  unsigned char* target = buffer.Bytes();
  unsigned char* const end = target + buffer.Size();
  // Holds the first digit of a pair, -1 when none is waiting. It survives skipped characters, so
  // "a 5" still gives 0xA5, while a single digit at the end of the text is dropped.
  int high = -1;
  for (char16_t unit : text) {
    if (target == end) {
      break;
    }
    const int digit = HexDigit(unit);
    if (digit < 0) {
      continue;
    }
    if (high < 0) {
      high = digit;
    } else {
      *target++ = static_cast<unsigned char>((high << 4) | digit);
      high = -1;
    }
  }
}

boost::shared_ptr<RawDataBuffer> ReadRawData(XMLReader& reader, const Item::Attributes& attributes) {
  const UString* size = FindAttribute(attributes, kSizeAttribute);
  const std::int32_t count = size ? UStringToInt(*size) : 0;
  // The count comes straight from the file, so its range is checked before a buffer of that size
  // is made. Exactly 16777216 bytes is still in range; a missing size counts as 0.
  if (count < 0 || count > kMaxRawDataSize) {
    reader.Refuse("DATA size out of range");
  }
  auto buffer = boost::make_shared<RawDataBuffer>(count);
  DecodeHex(reader.ReadText(), *buffer);
  return buffer;
}

// The item an element stands for; empty for an unknown type code.
boost::shared_ptr<Item> MakeItem(XMLReader& reader, OSType type, const UString& name,
                                 const Item::Attributes& attributes, OSType language) {
  const UString* value = FindAttribute(attributes, kValueAttribute);
  switch (type) {
    case kSInt32Type:
      return boost::make_shared<SInt32Item>(name, value ? UStringToInt(*value) : 0);
    case kDoubleType:
      return boost::make_shared<DoubleItem>(name, value ? UStringToDouble(*value) : 0.0);
    case kOSTypeType:
      return boost::make_shared<OSTypeItem>(name, value ? UStringToOSType(*value) : 0);
    case kTextType:
      // A "value" attribute takes precedence over the element's text. Writing uses the text form,
      // whichever form was read.
      return boost::make_shared<UStringItem>(name, value ? *value : reader.ReadText());
    case kRawDataType:
      return boost::make_shared<RawDataItem>(name, ReadRawData(reader, attributes));
    case kContainerType: {
      auto container = boost::make_shared<ContainerItem>(name);
      // The children have to be read here, into the new container; the caller's own pass over the
      // element's content would add them to the parent instead.
      ParseSerialXML(reader, *container, language);
      return container;
    }
    default:
      return {};
  }
}

}  // namespace

void Item::WriteElement(XMLWriter& writer) {
  if (!comment_.empty()) {
    UString comment = comment_;
    // XML forbids two hyphens in a row inside a comment. The search resumes at the same place
    // after each removal, so longer runs shrink as well: "a---b" becomes "a--b", then "a-b".
    for (std::size_t pair = comment.find(u"--"); pair != UString::npos; pair = comment.find(u"--", pair)) {
      comment.erase(pair, 1);
    }
    writer.Indent();
    writer.WriteComment(comment);
  }
  writer.StartElement(ElementName(type_).text);
  writer.WriteAttribute("name", name_);
  for (const auto& [key, value] : attributes_) {
    // These three are written from the item itself, here or in WriteValue. Writing the kept copies
    // too could repeat an attribute, which XML does not allow, or put an outdated value in the
    // file.
    if (key != kNameAttribute && key != kValueAttribute && key != kSizeAttribute) {
      writer.WriteAttribute(key.ToUTF8().c_str(), value);
    }
  }
  WriteValue(writer);
  changed_ = false;
  writer.EndElement();
}

void WriteItemValue(XMLWriter& writer, std::int32_t value) {
  NumberText text;
  writer.WriteASCIIAttribute("value", FormatInt(value, text));
}

void WriteItemValue(XMLWriter& writer, double value) {
  NumberText text;
  writer.WriteASCIIAttribute("value", FormatDouble(value, text));
}

void WriteItemValue(XMLWriter& writer, OSType value) { writer.WriteAttribute("value", OSTypeToUString(value)); }

void WriteItemValue(XMLWriter& writer, const UString& value) { writer.WriteText(value); }

void WriteItemValue(XMLWriter& writer, const boost::shared_ptr<RawDataBuffer>& buffer) {
  // Without a buffer neither size nor digits are written, and such an element reads back as a
  // buffer of 0 bytes.
  if (!buffer) {
    return;
  }
  NumberText size;
  writer.WriteASCIIAttribute("size", FormatInt(buffer->Size(), size));
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto total = static_cast<std::size_t>(buffer->Size());
  // Sixteen bytes make a row, so 20 bytes give one row of 32 digits and one of 8. The indentation
  // between rows does no harm on reading, because DecodeHex passes over whatever is not a digit.
  for (std::size_t start = 0; start < total; start += kBytesPerRow) {
    char row[kBytesPerRow * 2 + 1];
    const std::size_t count = std::min(kBytesPerRow, total - start);
    for (std::size_t i = 0; i < count; ++i) {
      row[2 * i] = kDigits[buffer->Bytes()[start + i] >> 4];
      row[2 * i + 1] = kDigits[buffer->Bytes()[start + i] & 0xF];
    }
    row[count * 2] = 0;
    writer.Indent();
    writer.WriteASCIIText(row);
  }
}

void ContainerItem::WriteValue(XMLWriter& writer) {
  for (const auto& child : children_) {
    child->WriteElement(writer);
  }
}

void ParseSerialXML(XMLReader& reader, ContainerItem& parent, OSType language) {
  // The last item made at this level if it was kept, else empty; it is the one a translated entry
  // may replace.
  boost::shared_ptr<Item> previous;
  while (reader.NextChildElement()) {
    Item::Attributes attributes;
    reader.ReadAttributes(attributes);
    const UString* entryLanguageText = FindAttribute(attributes, kLanguageAttribute);
    const OSType entryLanguage = entryLanguageText ? UStringToOSType(*entryLanguageText) : kDefaultLanguage;
    const UString* platform = FindAttribute(attributes, kPlatformAttribute);
    if (platform && UStringToOSType(*platform) != kThisPlatform) {
      // NextChildElement has already entered the element, so it must be left before going on to
      // its sibling.
      reader.LeaveElement();
      continue;
    }
    const UString* name = FindAttribute(attributes, kNameAttribute);
    boost::shared_ptr<Item> item;
    if (name) {
      item = MakeItem(reader, UStringToOSType(reader.ElementLocalName()), *name, attributes, language);
      if (!item) {
        std::fputs("ParseSerialXML: unknown type!\n", stdout);
      }
    }
    // An element that is no item passes its children on to the parent, as do
    // the elements of an item's further content.
    ParseSerialXML(reader, parent, language);
    if (item) {
      // Moved only now, because the name and platform pointers lead into these attributes and are
      // no longer needed.
      item->SetAttributes(std::move(attributes));
      // A translation takes the place of the entry before it when name and type agree. Read in
      // "frfr", a "Title" without "lang" is added first, then removed when a "Title" of the same
      // type with lang "frfr" follows. In the default language nothing is replaced.
      if (entryLanguage != kDefaultLanguage && entryLanguage == language && previous &&
          previous->GetName() == item->GetName() && previous->GetType() == item->GetType()) {
        parent.Remove(previous);
      }
      previous.reset();
      if (entryLanguage == kDefaultLanguage || entryLanguage == language) {
        parent.Add(item);
        previous = item;
      }
    }
    reader.LeaveElement();
  }
  // A tree that has just been read counts as unchanged.
  parent.SetChanged(false);
}

void WriteItemTreeStream(const boost::shared_ptr<ContainerItem>& root, std::ostream& stream) {
  if (!root) {
    return;
  }
  XMLWriter writer(stream);
  writer.StartElement(kDocumentElement);
  root->WriteElement(writer);
  writer.EndElement();
  writer.Finish();
}

boost::shared_ptr<ContainerItem> ReadItemTreeDocument(XMLReader& reader, OSType language) {
  // A nameless container stands for the document level. The document element has no "name", so it
  // makes no item and its children land here; the first of them is the tree, or the cast gives an
  // empty pointer if it is no container.
  ContainerItem document{UString()};
  ParseSerialXML(reader, document, language);
  return boost::dynamic_pointer_cast<ContainerItem>(document.First());
}

boost::shared_ptr<ContainerItem> ReadItemTreeStream(std::istream& stream) {
  XMLReader reader(stream);
  return ReadItemTreeDocument(reader, kDefaultLanguage);
}

void WriteItemTree(const FilePath& path, const boost::shared_ptr<ContainerItem>& root) {
  if (!path.HasRoot() || !root) {
    return;
  }
  ReplaceFile(path.ToStreamPath(), [&](std::ostream& stream) { WriteItemTreeStream(root, stream); });
}

boost::shared_ptr<ContainerItem> ReadItemTree(const FilePath& path) {
  // Tested apart from opening, so that a missing file gives an empty result while one that exists
  // but cannot be opened is an error.
  if (!path.Exists()) {
    return {};
  }
  std::ifstream stream(path.ToStreamPath(), std::ios::binary);
  if (!stream) {
    ThrowParamErr();
  }
  return ReadItemTreeStream(stream);
}

}  // namespace Grandel
