#include "analyzer/framework/LocalizedStrings.h"

#include <boost/shared_ptr.hpp>

#include "analyzer/framework/ContainerItem.h"
#include "analyzer/framework/ItemTreeXML.h"
#include "analyzer/framework/ResourceLocator.h"

namespace Grandel {
namespace {

struct TextTable {
  bool loaded = false;
  boost::shared_ptr<ContainerItem> root;
};

TextTable& Table() {
  static TextTable table;
  return table;
}

void Load(TextTable& table) {
  // Marked loaded first: a table that cannot be read is reported once (the
  // error report itself looks texts up) and then counts as missing.
  table.loaded = true;
  table.root = ReadItemTree(ResourceLocator::Instance().FindFile(u"LocalizableStrings", u"xml"));
}

}  // namespace

UString LocalizedStringForKey(const UString& key) {
  TextTable& table = Table();
  if (!table.loaded) {
    Load(table);
  }
  if (!table.root) {
    return {};
  }
  const boost::shared_ptr<UStringItem> text = table.root->FindText(key);
  return text ? text->GetValue() : key;
}

UString LocalizedString(const char* key) { return LocalizedStringForKey(UString(key, UString::kLatin1)); }

void ResetLocalizedStringsForTesting() { Table() = TextTable(); }

}  // namespace Grandel
