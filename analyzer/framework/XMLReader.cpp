/*
 * Turns libxml2's flat run of nodes into a walk over nested elements. Step fetches a node and
 * Classify reduces its type to the few kinds that NextChildElement, ReadText and LeaveElement act
 * on. One node of lookahead lets a method stop at a node that belongs to another. The flags empty_
 * and atEnd_ describe the current element and keep these methods from reading into its parent.
 * Callers pair each successful NextChildElement with a LeaveElement and read attributes before
 * content. Problems end in Refuse, which keeps the first message and throws.
 */
#include "analyzer/framework/XMLReader.h"

#include <libxml/parserInternals.h>
#include <libxml/xmlreader.h>

#include <mutex>

#include "analyzer/framework/FrameworkErrors.h"
#include "analyzer/framework/TextEncoding.h"

namespace Grandel {
namespace {

// XMLWriter.cpp holds the same string; the two must change together, or a lone space no longer
// survives a round trip.
constexpr char kSpaceMarker[] = "XML_SPACE_ENCODE";

// A short read at the end of the stream sets failbit but not badbit, so the last bytes still
// count; the call after it returns 0, which libxml2 takes as the end of input.
int ReadFromStream(void* context, char* buffer, int length) {
  auto& stream = *static_cast<std::istream*>(context);
  stream.read(buffer, length);
  if (stream.bad()) {
    return -1;
  }
  return static_cast<int>(stream.gcount());
}

xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// libxml2 has one entity loader for the whole process, so this also governs its other users there.
// The flag keeps readers on several threads from setting it at once.
void RefuseExternalEntitiesEverywhere() {
  static std::once_flag once;
  std::call_once(once, [] { xmlSetExternalEntityLoader(RefuseExternalEntity); });
}

UString FromUTF8(const xmlChar* text) {
  UString out;
  if (text) {
    const char* bytes = reinterpret_cast<const char*>(text);
    UTF8ToUTF16(bytes, std::char_traits<char>::length(bytes), out);
  }
  return out;
}

// Text and CDATA arrive as separate nodes: a<![CDATA[b]]> comes in two pieces and is joined to
// "ab".
void AppendUTF8(UString& target, const xmlChar* text) {
  if (target.empty()) {
    target = FromUTF8(text);
  } else {
    target += FromUTF8(text);
  }
}

}  // namespace

// Runs inside libxml2's C code, where an exception must not pass, so it just records; Step sees
// failed_ and throws after the parser has returned.
void RecordReaderError(void* context, const char* message, int, void* locator) {
  auto& reader = *static_cast<XMLReader*>(context);
  if (!reader.failed_) {
    reader.failed_ = true;
    // Where the parser stood finds a cut-off end better than the line of the
    // node being built, which the locator answers.
    reader.errorLine_ = xmlTextReaderGetParserLineNumber(reader.reader_);
    if (reader.errorLine_ <= 0) {
      reader.errorLine_ = xmlTextReaderLocatorLineNumber(static_cast<xmlTextReaderLocatorPtr>(locator));
    }
    reader.errorMessage_ = message ? message : "";
    while (!reader.errorMessage_.empty() && reader.errorMessage_.back() == '\n') {
      reader.errorMessage_.pop_back();
    }
  }
}

// The stream is held by reference and must outlive the reader; libxml2 gets no close callback for
// it.
XMLReader::XMLReader(std::istream& stream) : stream_(stream) {
  RefuseExternalEntitiesEverywhere();
  // Without XML_PARSE_NOENT, references to declared entities come through as nodes of their own,
  // which Classify can refuse.
  reader_ = xmlReaderForIO(ReadFromStream, nullptr, &stream_, nullptr, nullptr, XML_PARSE_NONET);
  if (!reader_) {
    ThrowParamErr();
  }
  xmlTextReaderSetErrorHandler(
      reader_,
      [](void* context, const char* message, xmlParserSeverities severity, xmlTextReaderLocatorPtr locator) {
        RecordReaderError(context, message, severity, locator);
      },
      this);
}

XMLReader::~XMLReader() { xmlFreeTextReader(reader_); }

// When the parser has already recorded an error, its line and message stay and the text passed
// here is dropped.
void XMLReader::Refuse(const char* message) {
  if (!failed_) {
    failed_ = true;
    errorLine_ = xmlTextReaderGetParserLineNumber(reader_);
    errorMessage_ = message;
  }
  ThrowParamErr();
}

// A bare <!DOCTYPE name> passes. A node that cannot be examined as a DTD is refused as well.
void XMLReader::RefuseDeclarations() {
  const xmlNodePtr node = xmlTextReaderCurrentNode(reader_);
  const auto* dtd = node && node->type == XML_DTD_NODE ? reinterpret_cast<const xmlDtd*>(node) : nullptr;
  if (!dtd || dtd->ExternalID || dtd->SystemID || dtd->entities || dtd->pentities) {
    Refuse("document type declarations with entities or an external subset are not read");
  }
}

// Refuse does not return, so the refusing cases do not fall through. White space between elements
// counts as skipped, and so does an element's content when it is nothing but blanks.
XMLReader::Node XMLReader::Classify(int type) {
  switch (type) {
    case XML_READER_TYPE_ELEMENT:
      return Node::kElement;
    case XML_READER_TYPE_TEXT:
    case XML_READER_TYPE_CDATA:
      return Node::kText;
    case XML_READER_TYPE_END_ELEMENT:
      return Node::kEnd;
    case XML_READER_TYPE_DOCUMENT_TYPE:
      RefuseDeclarations();
      return Node::kSkipped;
    case XML_READER_TYPE_ENTITY_REFERENCE:
    case XML_READER_TYPE_ENTITY:
      Refuse("entity references are not read");
    case -1:
      Refuse("unreadable node");
    default:
      return Node::kSkipped;  // white space, comments, processing instructions
  }
}

XMLReader::Node XMLReader::Step() {
  if (pending_) {
    pending_ = false;
    return pendingNode_;
  }
  const int result = xmlTextReaderRead(reader_);
  // Both are checked because a mere warning sets failed_ while the read itself can succeed.
  if (failed_ || result < 0) {
    Refuse("not well-formed");
  }
  if (result == 0) {
    return Node::kDocumentEnd;
  }
  return Classify(xmlTextReaderNodeType(reader_));
}

// There is room for one node. The parser stays on it, so its name and value can still be read when
// Step hands it out again.
void XMLReader::KeepForLater(Node node) {
  pending_ = true;
  pendingNode_ = node;
}

void XMLReader::EnterElement() {
  ++depth_;
  // libxml2 reports no end node for <a/>, so this must be noted while the parser is on the start
  // tag; otherwise the parent's end tag would be taken for this element's.
  empty_ = xmlTextReaderIsEmptyElement(reader_) == 1;
  atEnd_ = false;
}

// The parent had a child, so it is not empty, and its own end tag is still to come.
void XMLReader::ReturnToParent() {
  --depth_;
  empty_ = false;
  atEnd_ = false;
}

bool XMLReader::NextChildElement() {
  if (empty_ || atEnd_) {
    return false;
  }
  for (;;) {
    switch (const Node node = Step()) {
      case Node::kElement:
        EnterElement();
        return true;
      case Node::kText:
        // The text stays available for a following ReadText.
        KeepForLater(node);
        return false;
      case Node::kEnd:
        atEnd_ = true;
        return false;
      case Node::kDocumentEnd:
        return false;
      case Node::kSkipped:
        break;
    }
  }
}

void XMLReader::LeaveElement() {
  if (!empty_ && !atEnd_) {
    int nested = 0;
    for (bool inside = true; inside;) {
      switch (Step()) {
        case Node::kElement:
          nested += xmlTextReaderIsEmptyElement(reader_) == 1 ? 0 : 1;
          break;
        case Node::kEnd:
          // With <b><c/></b></a> left inside a, b raises the count to 1, c leaves it, </b> brings
          // it back to 0, and </a> finds 0 and ends the loop.
          inside = nested-- > 0;
          break;
        case Node::kDocumentEnd:
          inside = false;
          break;
        default:
          break;
      }
    }
  }
  ReturnToParent();
}

UString XMLReader::ElementLocalName() const { return FromUTF8(xmlTextReaderConstLocalName(reader_)); }

// Names keep their namespace prefix here, unlike ElementLocalName.
void XMLReader::ReadAttributes(Item::Attributes& attributes) {
  attributes.clear();
  const int count = xmlTextReaderAttributeCount(reader_);
  if (count < 0) {
    Refuse("unreadable attributes");
  }
  attributes.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (xmlTextReaderMoveToAttributeNo(reader_, i) != 1) {
      Refuse("unreadable attribute");
    }
    attributes.emplace_back(FromUTF8(xmlTextReaderConstName(reader_)), FromUTF8(xmlTextReaderConstValue(reader_)));
  }
  // Back from the attributes to the element, so that later queries concern the element again.
  if (count > 0 && xmlTextReaderMoveToElement(reader_) < 0) {
    Refuse("unreadable element");
  }
}

UString XMLReader::ReadText() {
  UString text;
  if (empty_ || atEnd_) {
    return text;
  }
  for (;;) {
    switch (const Node node = Step()) {
      case Node::kText:
        AppendUTF8(text, xmlTextReaderConstValue(reader_));
        break;
      case Node::kElement:
        KeepForLater(node);
        return text;
      case Node::kEnd:
        atEnd_ = true;
        // Compared only at the end tag, when the marker is the whole text; text before a child
        // element is returned as it stands.
        if (text == UString(kSpaceMarker, UString::kLatin1)) {
          text = u" ";
        }
        return text;
      case Node::kDocumentEnd:
        return text;
      case Node::kSkipped:
        if (!text.empty()) {
          return text;
        }
        break;
    }
  }
}

}  // namespace Grandel
