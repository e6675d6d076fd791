#pragma once
// libxml2's streaming text reader on a std::istream, stepping through child
// elements. Any error or warning of the parser throws kParamErr; the line and
// message of the first one stay readable.
//
// Files are the user's own and writable by other programs, so nothing in them
// may reach beyond them: no entity substitution, no network, no DTD loading,
// external entities refused, and a document that declares entities or names
// an external subset is refused outright. Predefined entities and character
// references read as usual.

#include <istream>
#include <string>

#include "analyzer/framework/Item.h"
#include "analyzer/framework/Noncopyable.h"
#include "analyzer/framework/UString.h"

struct _xmlTextReader;

namespace Grandel {

class XMLReader : private Noncopyable<void> {
 public:
  explicit XMLReader(std::istream& stream);
  ~XMLReader();

  // Enters the next child element of the current element; false at the
  // current element's end, at character content, or at the document's end.
  bool NextChildElement();
  // Skips the rest of the current element, its end tag included.
  void LeaveElement();
  // The current element's local name (without a namespace prefix).
  UString ElementLocalName() const;
  void ReadAttributes(Item::Attributes& attributes);
  // The current element's character content up to its end or a child element.
  UString ReadText();

  // Records the problem at the current line and throws kParamErr.
  [[noreturn]] void Refuse(const char* message);

  // Of the first problem found; 0 and empty before one.
  int ErrorLine() const { return errorLine_; }
  const std::string& ErrorMessage() const { return errorMessage_; }

 private:
  enum class Node { kElement, kText, kEnd, kSkipped, kDocumentEnd };
  Node Step();
  Node Classify(int type);
  void RefuseDeclarations();
  // The next step takes the node just read again.
  void KeepForLater(Node node);
  void EnterElement();
  void ReturnToParent();

  friend void RecordReaderError(void*, const char*, int, void*);

  std::istream& stream_;
  _xmlTextReader* reader_ = nullptr;
  bool pending_ = false;  // the last node read is still to be taken
  Node pendingNode_ = Node::kDocumentEnd;
  bool empty_ = false;  // the current element is empty
  bool atEnd_ = false;  // the current element's end tag was read
  int depth_ = 0;
  bool failed_ = false;
  int errorLine_ = 0;
  std::string errorMessage_;
};

}  // namespace Grandel
