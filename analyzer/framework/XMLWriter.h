#pragma once
// libxml2's streaming text writer on a std::ostream, with the item-tree
// files' layout: a tab per level, start tags on lines of their own, end tags
// on a new line only after child lines. Every failure of libxml2 or of the
// stream throws kParamErr.

#include <cstddef>
#include <ostream>

#include "analyzer/framework/Noncopyable.h"
#include "analyzer/framework/UString.h"

struct _xmlTextWriter;

namespace Grandel {

class XMLWriter : private Noncopyable<void> {
 public:
  // Writes the XML declaration. Throws std::bad_alloc when libxml2 cannot
  // make its buffer or writer.
  explicit XMLWriter(std::ostream& stream);
  ~XMLWriter();

  void StartElement(const char* name);
  void EndElement();
  // Characters outside the XML ranges (and unpaired surrogates) in values,
  // texts and comments are written as U+FFFD, so every file written reads back.
  void WriteAttribute(const char* name, const UString& value);
  void WriteASCIIAttribute(const char* name, const char* value);
  // One space alone is written as "XML_SPACE_ENCODE", which the reader turns back.
  void WriteText(const UString& text);
  void WriteASCIIText(const char* text);
  void WriteComment(const UString& comment);
  // A line feed and a tab per level.
  void Indent();
  // Flushes everything to the stream; throws when any of it failed.
  void Finish();

 private:
  void Check(int result);

  std::ostream& stream_;
  _xmlTextWriter* writer_ = nullptr;
  int depth_ = 0;
  bool lineEnded_ = false;  // the last thing written was a line break or an end tag
};

}  // namespace Grandel
