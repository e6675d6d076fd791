/*
 * Walks an item tree depth first, each parent before its children, and writes it to a stream.
 * Value picks the text form by the item's dynamic type, and Quoted escapes control characters in
 * names and strings so they cannot break a line. PrintItemTree calls itself for the children of a
 * container.
 */
#include "tools/itemtree/ItemTreePrinter.h"

#include <cstdio>
#include <string>

namespace {

std::string Quoted(const UString& text) {
  std::string quoted = "\"";
  for (char c : text.ToUTF8()) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The cast keeps UTF-8 bytes from 0x80 up out of this branch where char is signed; a newline
      // becomes \x0a.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string Hex(const Grandel::RawDataBuffer& buffer) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::int32_t i = 0; i < buffer.Size(); ++i) {
    hex += kDigits[buffer.Bytes()[i] >> 4];
    hex += kDigits[buffer.Bytes()[i] & 0xF];
  }
  return hex;
}

// Empty for a type not tested here, and PrintItemTree then leaves the value out; an empty string
// item still shows its two quotes.
std::string Value(const Grandel::Item& item) {
  using namespace Grandel;
  if (const auto* number = dynamic_cast<const SInt32Item*>(&item)) {
    return IntToUString(number->GetValue()).ToUTF8();
  }
  if (const auto* number = dynamic_cast<const DoubleItem*>(&item)) {
    return DoubleToUString(number->GetValue()).ToUTF8();
  }
  if (const auto* code = dynamic_cast<const OSTypeItem*>(&item)) {
    return "'" + OSTypeToUString(code->GetValue()).ToUTF8() + "'";
  }
  if (const auto* text = dynamic_cast<const UStringItem*>(&item)) {
    return Quoted(text->GetValue());
  }
  if (const auto* data = dynamic_cast<const RawDataItem*>(&item)) {
    // A null buffer gives "no data", an empty one "0 bytes ".
    return data->GetValue() ? std::to_string(data->GetValue()->Size()) + " bytes " + Hex(*data->GetValue()) : "no data";
  }
  return {};
}

}  // namespace

void PrintItemTree(const Grandel::Item& item, std::ostream& out, int depth) {
  // Depth must not be negative: the cast would make it a huge count.
  out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << Grandel::OSTypeToUString(item.GetType()).ToUTF8()
      << ' ' << Quoted(item.GetName());
  if (const std::string value = Value(item); !value.empty()) {
    out << ' ' << value;
  }
  for (const auto& [name, value] : item.GetAttributes()) {
    if (name != u"name" && name != u"value" && name != u"size") {
      out << ' ' << name.ToUTF8() << '=' << Quoted(value);
    }
  }
  out << '\n';
  if (const auto* container = dynamic_cast<const Grandel::ContainerItem*>(&item)) {
    for (const auto& child : container->GetChildren()) {
      PrintItemTree(*child, out, depth + 1);
    }
  }
}
