/*
 * Checks the conversion between item trees and XML in both directions, mostly on strings and
 * finally on files. Helpers wrap a body in a document, read it through an XMLReader into a tree
 * and write a tree back to text, so that a test can compare exact output or a round trip.
 * Unreadable documents make the reader throw an int, whereas a document without a root container
 * gives an empty pointer. The tests that touch files need a scoped root, under which their C:
 * paths are mapped.
 */
#include "analyzer/framework/ItemTreeXML.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "analyzer/framework/FrameworkErrors.h"
#include "analyzer/framework/ReplacingFile.h"
#include "analyzer/framework/XMLReader.h"
#include "analyzer/framework/tests/HostileDocuments.h"
#include "platform/debug/tests/ScopedTestRoot.h"

namespace Grandel {
namespace {

// The two empty lines after the declaration are part of the written format; the layout tests
// compare them character for character.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n\n";

// Throws an int when the document cannot be read and returns an empty pointer when it holds no
// root container, so callers must tell the two apart.
boost::shared_ptr<ContainerItem> Read(const std::string& document, OSType language = kDefaultLanguage) {
  std::istringstream stream(document);
  XMLReader reader(stream);
  return ReadItemTreeDocument(reader, language);
}

// The document with `body` inside the root container P.
std::string InRoot(const std::string& body) {
  return std::string(kDeclaration) + "<resource_list><XSET name=\"P\">" + body + "</XSET></resource_list>";
}

// Writing also clears the tree's change mark, so the call is not without effect on its argument.
std::string Write(const boost::shared_ptr<ContainerItem>& root) {
  std::ostringstream stream;
  WriteItemTreeStream(root, stream);
  return stream.str();
}

boost::shared_ptr<ContainerItem> NewContainer(const UString& name) {
  return boost::shared_ptr<ContainerItem>(new ContainerItem(name));
}

// Turns the thrown code into a value; 0 means the document was read. Anything thrown that is not
// an int passes through and fails the test.
int ReadError(const std::string& document) {
  try {
    Read(document);
  } catch (int error) {
    return error;
  }
  return 0;
}

TEST(ItemTreeXML, WritesTheLayoutAndReadsItBack) {
  const auto root = NewContainer(u"P");
  root->AddSInt32(u"a", 5);
  // A text of one space is written as a marker word, because white space alone does not survive
  // reading: the two spaces in ReadsValues come back empty.
  root->AddText(u"t", u" ");
  const std::string written = Write(root);
  EXPECT_EQ(written, std::string(kDeclaration) +
                         "<resource_list>\n"
                         "\t<XSET name=\"P\">\n"
                         "\t\t<SINT name=\"a\" value=\"5\"/>\n"
                         "\t\t<TEXT name=\"t\">XML_SPACE_ENCODE</TEXT>\n"
                         "\t</XSET>\n"
                         "</resource_list>");
  EXPECT_FALSE(root->IsChanged());
  const auto back = Read(written);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetName(), u"P");
  EXPECT_EQ(back->FindSInt32(u"a")->GetValue(), 5);
  EXPECT_EQ(back->FindText(u"t")->GetValue(), u" ");
  // Building the tree sets values and adds children, yet a tree just read must count as unchanged.
  EXPECT_FALSE(back->IsChanged());
}

TEST(ItemTreeXML, WritesEveryKind) {
  const auto root = NewContainer(u"R");
  root->AddDouble(u"one", 1.0);
  // A whole number is written without decimals, any other here with six.
  root->AddDouble(u"quarter", 1.25);
  // The two zero bytes at the end are left out, so the value is written as "AB".
  root->Add(boost::shared_ptr<Item>(new OSTypeItem(u"o", MakeOSType("AB\0\0"))));
  auto bytes = boost::shared_ptr<RawDataBuffer>(new RawDataBuffer(20));
  for (int i = 0; i < 20; ++i) {
    // The largest value is 19 times 13, 247 or f7, so no byte wraps. Twenty bytes also show the
    // line break after sixteen.
    bytes->Bytes()[i] = static_cast<unsigned char>(i * 13);
  }
  root->Add(boost::shared_ptr<Item>(new RawDataItem(u"d", bytes)));
  // An item without a buffer and one with an empty buffer stay distinct: the first is written
  // without a size, the second with size 0.
  root->Add(boost::shared_ptr<Item>(new RawDataItem(u"none", {})));
  root->Add(boost::shared_ptr<Item>(new RawDataItem(u"zero", boost::shared_ptr<RawDataBuffer>(new RawDataBuffer(0)))));
  root->AddContainer(u"empty");
  const auto commented = root->AddText(u"c", u"a&b<\"c\"");
  // XML forbids two hyphens in a row inside a comment, so each run is shortened to one. The
  // comment is written on the line before its item.
  commented->SetComment(u"x--y---z");
  EXPECT_EQ(Write(root), std::string(kDeclaration) +
                             "<resource_list>\n"
                             "\t<XSET name=\"R\">\n"
                             "\t\t<DBLE name=\"one\" value=\"1\"/>\n"
                             "\t\t<DBLE name=\"quarter\" value=\"1.250000\"/>\n"
                             "\t\t<OSTY name=\"o\" value=\"AB\"/>\n"
                             "\t\t<DATA name=\"d\" size=\"20\">\n"
                             "\t\t\t000d1a2734414e5b6875828f9ca9b6c3\n"
                             "\t\t\td0ddeaf7\n"
                             "\t\t</DATA>\n"
                             "\t\t<DATA name=\"none\"/>\n"
                             "\t\t<DATA name=\"zero\" size=\"0\"/>\n"
                             "\t\t<XSET name=\"empty\"/>\n"
                             "\t\t<!--x-y-z-->\n"
                             "\t\t<TEXT name=\"c\">a&amp;b&lt;&quot;c&quot;</TEXT>\n"
                             "\t</XSET>\n"
                             "</resource_list>");
}

TEST(ItemTreeXML, TextsOutsideTheXMLRangesAreWrittenReadably) {
  const auto root = NewContainer(u"R");
  // Four units cannot stand in XML: the control character, the high surrogate followed by b,
  // 0xFFFE and the low surrogate without a partner. Each becomes one U+FFFD, while the last two
  // units are a valid pair and survive as U+1F600.
  const std::u16string bad{u'a', 0x01, 0xD800, u'b', 0xFFFE, 0xDC00, 0xD83D, 0xDE00};
  root->AddText(u"t", bad);
  // Names are cleaned like texts, so after reading the item is found only under the replaced name.
  root->AddText(u"n\x02", u"v");
  const auto back = Read(Write(root));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->FindText(u"t")->GetValue(), u"a\uFFFD\uFFFDb\uFFFD\uFFFD\U0001F600");
  EXPECT_EQ(back->FindText(u"n\uFFFD")->GetValue(), u"v");
}

TEST(ItemTreeXML, ReadsValues) {
  const auto tree =
      Read(InRoot("<TEXT name=\"two\">  </TEXT><DBLE name=\"d\" value=\"1.5e3\"/>"
                  "<DATA name=\"hex\" size=\"2\">0a1B2c</DATA>"
                  "<DATA name=\"short\" size=\"4\">0a 1-B\n2</DATA>"
                  "<SINT name=\"novalue\"/><TEXT name=\"attr\" value=\"v\">ignored</TEXT>"
                  "<TEXT name=\"ref\">&lt;&#233;&#x20AC;&amp;</TEXT><TEXT name=\"cdata\"><![CDATA[<x>]]></TEXT>"
                  "<OSTY name=\"os\" value=\"enUSX\"/>"));
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->FindText(u"two")->GetValue(), u"");
  EXPECT_EQ(tree->FindDouble(u"d")->GetValue(), 1500.0);
  const auto hex = boost::dynamic_pointer_cast<RawDataItem>(tree->Find(kRawDataType, u"hex"));
  ASSERT_TRUE(hex && hex->GetValue());
  // Three bytes are given for a size of 2; the size wins and 2c is dropped.
  EXPECT_EQ(std::vector<unsigned char>(hex->GetValue()->Bytes(), hex->GetValue()->Bytes() + 2),
            (std::vector<unsigned char>{0x0A, 0x1B}));
  const auto shortData = boost::dynamic_pointer_cast<RawDataItem>(tree->Find(kRawDataType, u"short"));
  // Characters that are no hex digits are skipped, which leaves 0, a, 1, B and 2. The pairs give
  // 0A and 1B, the single 2 is dropped, and the rest of the four bytes stays zero.
  EXPECT_EQ(std::vector<unsigned char>(shortData->GetValue()->Bytes(), shortData->GetValue()->Bytes() + 4),
            (std::vector<unsigned char>{0x0A, 0x1B, 0, 0}));
  EXPECT_EQ(tree->FindSInt32(u"novalue")->GetValue(), 0);
  // A value attribute takes precedence over the text inside the element.
  EXPECT_EQ(tree->FindText(u"attr")->GetValue(), u"v");
  EXPECT_EQ(tree->FindText(u"ref")->GetValue(), u"<\u00E9\u20AC&");
  EXPECT_EQ(tree->FindText(u"cdata")->GetValue(), u"<x>");
  // Only the first four characters count, so the X is ignored.
  EXPECT_EQ(boost::dynamic_pointer_cast<OSTypeItem>(tree->Find(kOSTypeType, u"os"))->GetValue(), MakeOSType("enUS"));
}

TEST(ItemTreeXML, SelectsPlatformAndLanguage) {
  const std::string entries =
      "<TEXT name=\"m\" platform=\"Mac\"><TEXT name=\"inner\">x</TEXT></TEXT>"
      "<TEXT name=\"w\" platform=\"Windows\">win</TEXT>"
      "<TEXT name=\"k\">default</TEXT><TEXT name=\"k\" lang=\"deDE\">deutsch</TEXT>"
      "<TEXT name=\"u\">default</TEXT><TEXT name=\"u\" lang=\"enUS\">us</TEXT>";
  const auto english = Read(InRoot(entries));
  ASSERT_TRUE(english);
  EXPECT_FALSE(english->FindText(u"m"));
  // A rejected platform takes its whole subtree along; the inner item must not move up into the
  // root.
  EXPECT_FALSE(english->FindText(u"inner"));
  EXPECT_EQ(english->FindText(u"w")->GetValue(), u"win");
  EXPECT_EQ(english->FindText(u"k")->GetValue(), u"default");
  // A read without a language keeps the entry that names none, even where an enUS variant follows.
  EXPECT_EQ(english->FindText(u"u")->GetValue(), u"default");
  EXPECT_EQ(english->GetChildren().size(), 3u);

  const auto german = Read(InRoot(entries), MakeOSType("deDE"));
  EXPECT_EQ(german->FindText(u"k")->GetValue(), u"deutsch");
  // The German text replaces the default one and is not added beside it, so w, k and u still make
  // three children.
  EXPECT_EQ(german->GetChildren().size(), 3u);
}

TEST(ItemTreeXML, ElementsThatAreNoItemsPassTheirChildrenOn) {
  ::testing::internal::CaptureStdout();
  const auto tree =
      Read(InRoot("<FOO name=\"f\"><SINT name=\"x\" value=\"1\"/></FOO>"
                  "<group><SINT name=\"y\" value=\"2\"/><SINT name=\"z\" value=\"3\"/></group>"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ParseSerialXML: unknown type!\n");
  ASSERT_TRUE(tree);
  // The children x, y and z of the two unknown elements land directly in the root. Only one line
  // is printed for the two.
  EXPECT_EQ(tree->GetChildren().size(), 3u);
  EXPECT_EQ(tree->FindSInt32(u"x")->GetValue(), 1);
  EXPECT_EQ(tree->FindSInt32(u"z")->GetValue(), 3);
}

TEST(ItemTreeXML, KeepsAttributesThroughAReadAndAWrite) {
  const auto tree = Read(InRoot("<SINT note=\"n\" name=\"a\" value=\"7\" lang=\"enus\"/>"));
  ASSERT_TRUE(tree);
  // An unknown attribute is kept. On writing, the name comes first and the value last, whatever
  // their order in the source.
  EXPECT_NE(Write(tree).find("<SINT name=\"a\" note=\"n\" lang=\"enus\" value=\"7\"/>"), std::string::npos);
}

TEST(ItemTreeXML, StructureCases) {
  EXPECT_FALSE(Read(std::string(kDeclaration) + "<resource_list><SINT name=\"a\" value=\"1\"/></resource_list>"));
  EXPECT_FALSE(Read(std::string(kDeclaration) + "<resource_list/>"));
  const auto tree =
      Read(InRoot("<SINT name=\"a\" value=\"1\"/><!-- c -->\n <SINT name=\"b\" value=\"2\"/>"
                  "text<SINT name=\"c\" value=\"3\"/>"));
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree->FindSInt32(u"b"));
  // A comment and white space between siblings are skipped, but stray text ends the list, so b is
  // found and c is not.
  EXPECT_FALSE(tree->FindSInt32(u"c"));
  // Elements are recognised by their local names, so a prefix makes no difference.
  const auto namespaced = Read(std::string(kDeclaration) +
                               "<resource_list xmlns:q=\"urn:q\"><q:XSET name=\"N\"><q:SINT name=\"a\" value=\"1\"/>"
                               "</q:XSET></resource_list>");
  ASSERT_TRUE(namespaced);
  EXPECT_EQ(namespaced->FindSInt32(u"a")->GetValue(), 1);
}

TEST(ItemTreeXML, RefusesWhatCannotBeReadSafely) {
  platform::ScopedTestRoot root;
  // The file really exists, so a reader that followed the external references would have something
  // to load, and the refusal is not just a missing file.
  const std::filesystem::path secret = root.Path() / "secret.txt";
  { std::ofstream(secret) << "SECRET-CONTENT"; }
  struct Case {
    const char* name;
    std::string document;
  };
  // The cut at 90 characters falls inside the SINT tag, just after "valu". The internal entity is
  // never used: declaring it is enough for a refusal.
  const Case cases[] = {
      {"empty", ""},
      {"truncated", InRoot("<SINT name=\"a\" value=\"1\"/>").substr(0, 90)},
      {"not XML", "Preferences"},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secret.string() +
           "\">]><resource_list><XSET name=\"P\"><TEXT name=\"t\">&s;</TEXT></XSET></resource_list>"},
      {"internal entity",
       "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"x\">]><resource_list><XSET name=\"P\"/></resource_list>"},
      {"external subset", "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"file://" + secret.string() +
                              "\"><resource_list><XSET name=\"P\"/></resource_list>"},
      {"undeclared entity", InRoot("<TEXT name=\"t\">&s;</TEXT>")},
      {"negative size", InRoot("<DATA name=\"d\" size=\"-1\">00</DATA>")},
      {"huge size", InRoot("<DATA name=\"d\" size=\"16777217\">00</DATA>")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadError(c.document), kParamErr) << c.name;
  }
  // 16777216, which is 16 times 1024 times 1024, is the largest size accepted; the case one above
  // it is refused. The single byte given shows that the size need not match the content.
  EXPECT_TRUE(Read(InRoot("<DATA name=\"d\" size=\"16777216\">00</DATA>")));
}

TEST(ItemTreeXML, AnExpansionBombIsRefusedQuickly) {
  const std::string bomb = testing::ExpansionBombProlog() +
                           "<resource_list><XSET name=\"P\"><TEXT name=\"t\">&a11;</TEXT></XSET></resource_list>";
  // The steady clock is not moved by changes of the system time. The generous limit only has to
  // tell a refusal from an attempt to expand the entities.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadError(bomb), kParamErr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ItemTreeXML, FilesAreReplacedWholeOrNotAtAll) {
  platform::ScopedTestRoot root;
  std::filesystem::create_directories(root.Path() / "prefs");
  const FilePath file(u"C:\\prefs\\tree.xml");
  // A missing file gives an empty pointer, but an existing file with nothing in it is an error and
  // throws.
  EXPECT_FALSE(ReadItemTree(file));  // missing
  { std::ofstream(file.ToStreamPath()); }
  EXPECT_THROW(ReadItemTree(file), int);  // empty

  auto tree = NewContainer(u"P");
  tree->AddSInt32(u"a", 1);
  WriteItemTree(file, tree);
  const auto first = ReadItemTree(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->FindSInt32(u"a")->GetValue(), 1);

  tree->FindSInt32(u"a")->SetValue(2);
  // Returning false makes the write fail just before the old file would be replaced. The hook is
  // global and must be removed before the next write.
  SetBeforeReplaceHook([](const std::filesystem::path&) { return false; });
  EXPECT_THROW(WriteItemTree(file, tree), int);
  SetBeforeReplaceHook({});
  EXPECT_EQ(ReadItemTree(file)->FindSInt32(u"a")->GetValue(), 1);
  // Counts the entries in the folder: only tree.xml may remain, with no half-written file left
  // beside it by the failed attempt.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.Path() / "prefs"), {}), 1);

  // The writer does not create missing folders but throws.
  EXPECT_THROW(WriteItemTree(FilePath(u"C:\\missing\\tree.xml"), tree), int);
  WriteItemTree(FilePath(u"relative\\tree.xml"), tree);  // no root: nothing written
  // An empty tree is ignored without an error, and the file keeps its earlier content.
  WriteItemTree(file, {});
  EXPECT_EQ(ReadItemTree(file)->FindSInt32(u"a")->GetValue(), 1);
}

TEST(ItemTreeXML, AFailingStreamFailsTheWrite) {
  auto tree = NewContainer(u"P");
  tree->AddSInt32(u"a", 1);
  std::ostringstream stream;
  // With badbit set, insertions into the stream do nothing and raise no exception by default, so
  // the writer has to check the stream's state itself to notice the failure.
  stream.setstate(std::ios::badbit);
  EXPECT_THROW(WriteItemTreeStream(tree, stream), int);
}

}  // namespace
}  // namespace Grandel
