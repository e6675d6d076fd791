#pragma once
// Text on its way into an XML file.

#include <string>

#include "analyzer/framework/UString.h"

namespace Grandel {

// UTF-8 of the text with every character outside the XML character ranges
// (tab, line feed, carriage return, 0x20-0xD7FF, 0xE000-0xFFFD,
// 0x10000-0x10FFFF) and every unpaired surrogate replaced by U+FFFD.
std::string ToXMLUTF8(const UString& text);

}  // namespace Grandel
