#pragma once
// Item trees as XML files: a "resource_list" element holding one 'XSET', each
// item an element named by its type code with "name", its kept attributes and
// its value. Reading picks the entries of one language and of this platform.

#include <istream>
#include <ostream>

#include <boost/shared_ptr.hpp>

#include "analyzer/framework/ContainerItem.h"
#include "analyzer/framework/FilePath.h"

namespace Grandel {

class XMLReader;

// The language of entries without "lang"; every file of the program is read in it.
inline constexpr OSType kDefaultLanguage = MakeOSType("enus");
// A 'DATA' element announcing more bytes than this is refused.
inline constexpr std::int32_t kMaxRawDataSize = 16 * 1024 * 1024;

// Writes nothing for a path without a root or an empty root item. Replaces the
// file whole or leaves it as it was; throws kParamErr when it cannot be written.
void WriteItemTree(const FilePath& path, const boost::shared_ptr<ContainerItem>& root);
// An empty pointer for a missing file or a document without a container;
// kParamErr for a file that cannot be read as an item tree.
boost::shared_ptr<ContainerItem> ReadItemTree(const FilePath& path);

void WriteItemTreeStream(const boost::shared_ptr<ContainerItem>& root, std::ostream& stream);
boost::shared_ptr<ContainerItem> ReadItemTreeStream(std::istream& stream);
// The tree of a whole document read in a language.
boost::shared_ptr<ContainerItem> ReadItemTreeDocument(XMLReader& reader, OSType language);

// Reads the child elements of the reader's current element into `parent`.
void ParseSerialXML(XMLReader& reader, ContainerItem& parent, OSType language);

}  // namespace Grandel
