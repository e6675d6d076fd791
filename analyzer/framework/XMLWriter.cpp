/*
 * Writes indented XML through libxml2 to a stream. Calls go through Check, which turns a negative
 * result into an exception. StartElement, EndElement and Indent share depth_ and lineEnded_, which
 * decide where lines break. Attributes must follow their StartElement before any content, and
 * Finish comes last.
 */
#include "analyzer/framework/XMLWriter.h"

#include <libxml/xmlwriter.h>

#include <algorithm>
#include <new>
#include <string>

#include "analyzer/framework/FrameworkErrors.h"
#include "analyzer/framework/XMLText.h"

namespace Grandel {
namespace {

constexpr char kSpaceMarker[] = "XML_SPACE_ENCODE";
constexpr int kTabsAtOnce = 32;

const xmlChar* Xml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// libxml2 stops writing at the first failure this reports.
int WriteToStream(void* context, const char* buffer, int length) {
  auto& stream = *static_cast<std::ostream*>(context);
  stream.write(buffer, length);
  return stream ? length : -1;
}

}  // namespace

XMLWriter::XMLWriter(std::ostream& stream) : stream_(stream) {
  xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(WriteToStream, nullptr, &stream_, nullptr);
  if (!buffer) {
    throw std::bad_alloc();
  }
  writer_ = xmlNewTextWriter(buffer);  // owns the buffer from here on
  if (!writer_) {
    // The failed call did not take the buffer over, so it is closed here.
    xmlOutputBufferClose(buffer);
    throw std::bad_alloc();
  }
  try {
    Check(xmlTextWriterStartDocument(writer_, nullptr, "UTF-8", nullptr));
    Indent();
  } catch (...) {
    // The destructor does not run when a constructor throws.
    xmlFreeTextWriter(writer_);
    throw;
  }
}

XMLWriter::~XMLWriter() { xmlFreeTextWriter(writer_); }

void XMLWriter::Check(int result) {
  if (result < 0) {
    ThrowParamErr();
  }
}

// Indents before raising the depth, so the root's tag gets no tab and its child's gets one.
// Clearing lineEnded_ keeps <a>text</a> on one line.
void XMLWriter::StartElement(const char* name) {
  Indent();
  Check(xmlTextWriterStartElement(writer_, Xml(name)));
  lineEnded_ = false;
  ++depth_;
}

void XMLWriter::EndElement() {
  // Lowered first, so that an end tag on its own line stands under its start tag.
  --depth_;
  if (lineEnded_) {
    Indent();
  }
  Check(xmlTextWriterEndElement(writer_));
  lineEnded_ = true;
}

void XMLWriter::WriteAttribute(const char* name, const UString& value) {
  Check(xmlTextWriterWriteAttribute(writer_, Xml(name), Xml(ToXMLUTF8(value).c_str())));
}

void XMLWriter::WriteASCIIAttribute(const char* name, const char* value) {
  Check(xmlTextWriterWriteAttribute(writer_, Xml(name), Xml(value)));
}

void XMLWriter::WriteText(const UString& text) {
  // XMLReader skips blank content, so a lone space would read back as empty text.
  if (text == u" ") {
    WriteASCIIText(kSpaceMarker);
    return;
  }
  Check(xmlTextWriterWriteString(writer_, Xml(ToXMLUTF8(text).c_str())));
}

void XMLWriter::WriteASCIIText(const char* text) { Check(xmlTextWriterWriteString(writer_, Xml(text))); }

void XMLWriter::WriteComment(const UString& comment) {
  Check(xmlTextWriterWriteComment(writer_, Xml(ToXMLUTF8(comment).c_str())));
}

// At depth 40 the first write is the line feed and 32 tabs; the loop then adds the other 8,
// starting past the line feed.
void XMLWriter::Indent() {
  static const std::string lineStart = "\n" + std::string(kTabsAtOnce, '\t');
  int count = 1 + std::min(depth_, kTabsAtOnce);
  Check(xmlTextWriterWriteRawLen(writer_, Xml(lineStart.c_str()), count));
  for (int remaining = depth_ - kTabsAtOnce; remaining > 0; remaining -= kTabsAtOnce) {
    count = std::min(remaining, kTabsAtOnce);
    Check(xmlTextWriterWriteRawLen(writer_, Xml(lineStart.c_str() + 1), count));
  }
  lineEnded_ = true;
}

// Call this before destruction, as the destructor cannot report a failed write. libxml2's buffer
// goes to the stream first, then the stream's own is flushed.
void XMLWriter::Finish() {
  Check(xmlTextWriterFlush(writer_));
  stream_.flush();
  if (!stream_) {
    ThrowParamErr();
  }
}

}  // namespace Grandel
