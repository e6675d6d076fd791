// The framework core beside the floor it stands on, in the same run, rounds
// alternating between the two, best round of each:
//  - a generated 1 MB "Preferences.xml" (200 groups of 50 values, non-ASCII
//    texts) read with ReadItemTree beside libxml2's text reader walking the
//    same bytes, and written with WriteItemTree beside libxml2's text writer
//    writing the same elements;
//  - UTF8ToUTF16 and UTF16ToUTF8 on 1 MB of mixed text beside glibc's iconv.

#include <iconv.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "analyzer/framework/ItemTreeXML.h"
#include "analyzer/framework/TextEncoding.h"
#include "bench/support/BenchCommandLine.h"
#include "bench/support/StopSignals.h"
#include "platform/debug/tests/ScopedTestRoot.h"

namespace {

constexpr int kRounds = 15;
constexpr int kGroups = 200;
constexpr int kValuesPerGroup = 50;
// 1,048,576 bytes, counted as UTF-8. The text may run over by up to 3 bytes, because it ends with
// a whole character.
constexpr std::size_t kTextBytes = 1 << 20;

using Clock = std::chrono::steady_clock;

// Best time of each side over alternating rounds, in milliseconds.
struct Pair {
  // Larger than any real time, so the first round always replaces it.
  double ours = 1e300;
  double peer = 1e300;
};

// Each round times one call of each side, so 15 rounds make 30 calls. The shortest time is kept
// because other load on the machine can only lengthen a call.
Pair Measure(const std::function<void()>& ours, const std::function<void()>& peer) {
  Pair best;
  for (int round = 0; round < kRounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      const auto start = Clock::now();
      (side == 0 ? ours : peer)();
      const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      double& slot = side == 0 ? best.ours : best.peer;
      slot = std::min(slot, milliseconds);
    }
  }
  return best;
}

// These are times, so a ratio below 1 means that the framework is faster: 6 ms against 4 ms prints
// 1.50.
void Print(const char* what, const char* peer, const Pair& pair, const char* goal) {
  std::printf("%-34s %9.3f ms | %-26s %9.3f ms | ratio %5.2f (%s)\n", what, pair.ours, peer, pair.peer,
              pair.ours / pair.peer, goal);
}

// Builds 200 groups of 50 values, 10,000 in all, with no random input, so each run writes the same
// tree.
boost::shared_ptr<Grandel::ContainerItem> MakePreferences() {
  auto root = boost::shared_ptr<Grandel::ContainerItem>(new Grandel::ContainerItem(u"Quvo Sonoptic"));
  for (int g = 0; g < kGroups; ++g) {
    const auto group = root->AddContainer(UString(("Ger\xC3\xA4t " + std::to_string(g)).c_str(), UString::kUTF8));
    for (int v = 0; v < kValuesPerGroup; ++v) {
      // The leading number makes the key unique within its group.
      const UString key = Grandel::IntToUString(v) + u"SpectralWindowValue";
      // Of the 50 values in a group 17 are integers, 17 are doubles and 16 are texts.
      switch (v % 3) {
        case 0:
          group->AddSInt32(key, v * 1000 + g);
          break;
        case 1:
          // Sevenths give long fractions to format and parse, except where v is a multiple of 7: v
          // = 4 in group 2 gives 2.5714..., while v = 7 gives a whole number.
          group->AddDouble(key, g + v / 7.0);
          break;
        default:
          group->AddText(key,
                         u"Kanal \u00DCbersicht \u20AC \u30C1\u30E3\u30F3\u30CD\u30EB, Eingang links und rechts, "
                         u"Pegel, Phase und Spektrum \u00FCber alles: " +
                             key);
          break;
      }
    }
  }
  return root;
}

// The elements of the tree as libxml2 gets them, converted once beforehand.
struct FlatElement {
  std::string type;
  std::string name;
  std::string value;  // attribute value or text
  bool isText = false;
  bool opens = false;  // a container: its children follow until the matching close
  bool closes = false;
};

// Walks the tree depth first. A container becomes an opening record, its children and a closing
// record, so a group of 50 values yields 52 records and the whole tree 2 + 200 * 52 = 10,402. An
// item of another type would be listed with an empty value.
void Flatten(const Grandel::Item& item, std::vector<FlatElement>& out) {
  FlatElement element;
  element.type = Grandel::OSTypeToUString(item.GetType()).ToUTF8();
  element.name = item.GetName().ToUTF8();
  if (const auto* container = dynamic_cast<const Grandel::ContainerItem*>(&item)) {
    element.opens = true;
    out.push_back(element);
    for (const auto& child : container->GetChildren()) {
      Flatten(*child, out);
    }
    out.push_back({element.type, {}, {}, false, false, /*closes=*/true});
    return;
  }
  if (const auto* number = dynamic_cast<const Grandel::SInt32Item*>(&item)) {
    element.value = Grandel::IntToUString(number->GetValue()).ToUTF8();
  } else if (const auto* real = dynamic_cast<const Grandel::DoubleItem*>(&item)) {
    element.value = Grandel::DoubleToUString(real->GetValue()).ToUTF8();
  } else if (const auto* text = dynamic_cast<const Grandel::UStringItem*>(&item)) {
    element.value = text->GetValue().ToUTF8();
    element.isText = true;
  }
  out.push_back(element);
}

// The pointer leads into the string itself, so it is valid only while that string lives unchanged.
const xmlChar* X(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

// Raw output is not escaped. It also ends a start tag that is still open, so an element's
// attributes must be written before the next call.
void Indent(xmlTextWriterPtr writer, int depth) {
  xmlTextWriterWriteRawLen(writer, BAD_CAST "\n", 1);
  for (int i = 0; i < depth; ++i) {
    xmlTextWriterWriteRawLen(writer, BAD_CAST "\t", 1);
  }
}

void LibxmlWrite(const std::vector<FlatElement>& elements, const std::string& file) {
  xmlTextWriterPtr writer = xmlNewTextWriterFilename(file.c_str(), 0);
  xmlTextWriterStartDocument(writer, nullptr, "UTF-8", nullptr);
  Indent(writer, 0);
  int depth = 0;
  // Indents by 0 and leaves depth at 1 for the children of resource_list. The root container then
  // stands at 1, its groups at 2 and their values at 3.
  Indent(writer, depth++);
  xmlTextWriterStartElement(writer, BAD_CAST "resource_list");
  for (const FlatElement& element : elements) {
    if (element.closes) {
      // Lowered first, so that the end tag lines up with its start tag: a group opened at 2 raised
      // the depth to 3 and closes at 2 again.
      Indent(writer, --depth);
      xmlTextWriterEndElement(writer);
      continue;
    }
    Indent(writer, depth);
    xmlTextWriterStartElement(writer, X(element.type));
    xmlTextWriterWriteAttribute(writer, BAD_CAST "name", X(element.name));
    if (element.opens) {
      ++depth;
      continue;
    }
    if (element.isText) {
      xmlTextWriterWriteString(writer, X(element.value));
    } else {
      xmlTextWriterWriteAttribute(writer, BAD_CAST "value", X(element.value));
    }
    xmlTextWriterEndElement(writer);
  }
  Indent(writer, 0);
  xmlTextWriterEndElement(writer);
  // Writes out what is still buffered and closes the file; without it the end of the document
  // could be lost.
  xmlFreeTextWriter(writer);
}

// Every node, every attribute and every value touched once.
std::size_t LibxmlWalk(const std::string& file) {
  xmlTextReaderPtr reader = xmlReaderForFile(file.c_str(), nullptr, XML_PARSE_NONET);
  std::size_t touched = 0;
  while (xmlTextReaderRead(reader) == 1) {
    if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT) {
      touched += xmlTextReaderConstLocalName(reader)[0];
      while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
        touched += xmlTextReaderConstName(reader)[0] + xmlTextReaderConstValue(reader)[0];
      }
      // Returns from the last attribute to the element that owns it before reading on.
      xmlTextReaderMoveToElement(reader);
    } else if (const xmlChar* value = xmlTextReaderConstValue(reader)) {
      // Reached for text and whitespace between tags; end tags have no value and are passed over.
      touched += value[0];
    }
  }
  xmlFreeTextReader(reader);
  return touched;
}

std::u32string MixedText() {
  // The fixed seed gives the same text on each run, so results can be compared.
  std::mt19937 random(5);
  std::u32string text;
  std::size_t bytes = 0;
  while (bytes < kTextBytes) {
    // Six of ten characters are ASCII, two take 2 bytes, one takes 3 and one takes 4, on average
    // 1.7 bytes. That makes about 617,000 characters.
    const int kind = std::uniform_int_distribution<int>(0, 9)(random);
    char32_t c = 0;
    if (kind < 6) {
      c = std::uniform_int_distribution<char32_t>(0x20, 0x7E)(random);
      bytes += 1;
    } else if (kind < 8) {
      c = std::uniform_int_distribution<char32_t>(0xC0, 0x24F)(random);
      bytes += 2;
    } else if (kind < 9) {
      c = std::uniform_int_distribution<char32_t>(0x3040, 0x30FF)(random);
      bytes += 3;
    } else {
      // Above U+FFFF, so each of these becomes a surrogate pair in UTF-16.
      c = std::uniform_int_distribution<char32_t>(0x1F300, 0x1F5FF)(random);
      bytes += 4;
    }
    text += c;
  }
  return text;
}

// Into a buffer kept from call to call, as the transcoders' outputs are.
std::size_t Iconv(iconv_t converter, const char* input, std::size_t length, std::string& out) {
  char* in = const_cast<char*>(input);
  char* target = out.data();
  std::size_t outputLeft = out.size();
  // Puts the converter back into its initial state, so one converter can serve all rounds.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  iconv(converter, &in, &length, &target, &outputLeft);
  return out.size() - outputLeft;
}

}  // namespace

constexpr const char* kUsage =
    "usage: framework_core_bench\n"
    "  the framework's item-tree files and text conversions beside libxml2 and iconv\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage)) return *ending;
  auto& stop = bench_support::StopSignals::Take();
  platform::ScopedTestRoot root;
  stop.RemoveOnStop(root.Path());
  const auto preferences = MakePreferences();
  const Grandel::FilePath ours(u"C:\\Preferences.xml");
  const std::string peerFile = (root.Path() / "peer.xml").string();
  // Written once before timing, because the size printed below and the first read need the file.
  Grandel::WriteItemTree(ours, preferences);
  std::vector<FlatElement> flat;
  Flatten(*preferences, flat);
  LibxmlWrite(flat, peerFile);
  std::printf("preferences file: %ju bytes (libxml2's: %ju bytes)\n\n",
              static_cast<std::uintmax_t>(std::filesystem::file_size(ours.ToStreamPath())),
              static_cast<std::uintmax_t>(std::filesystem::file_size(peerFile)));

  // Collects results from the timed calls and decides the exit status, so their work cannot be
  // optimized away.
  std::size_t sink = 0;
  // Both sides read the file that the framework wrote.
  Print("ReadItemTree", "libxml2 text reader walk",
        Measure([&] { sink += Grandel::ReadItemTree(ours)->GetChildren().size(); },
                [&] { sink += LibxmlWalk(ours.ToStreamPath().string()); }),
        "goal: within 2x");
  Print("WriteItemTree", "libxml2 text writer",
        Measure([&] { Grandel::WriteItemTree(ours, preferences); }, [&] { LibxmlWrite(flat, peerFile); }),
        "goal: within 1.5x");

  iconv_t fromUtf32 = iconv_open("UTF-8", "UTF-32LE");
  const std::u32string text = MixedText();
  // Four bytes per character is the most UTF-8 needs. The string is cut to the real length after
  // the conversion.
  std::string utf8(text.size() * 4, '\0');
  utf8.resize(Iconv(fromUtf32, reinterpret_cast<const char*>(text.data()), text.size() * 4, utf8));
  iconv_close(fromUtf32);
  std::u16string utf16;
  Grandel::UTF8ToUTF16(utf8.data(), utf8.size(), utf16);
  // Naming the byte order keeps iconv from putting a byte order mark in front of the output.
  iconv_t toUtf16 = iconv_open("UTF-16LE", "UTF-8");
  iconv_t toUtf8 = iconv_open("UTF-8", "UTF-16LE");
  std::printf("\nmixed text: %zu bytes of UTF-8, %zu UTF-16 units\n", utf8.size(), utf16.size());
  std::u16string wide;
  std::string narrow;
  // An ASCII byte becomes two bytes of UTF-16 and longer sequences grow less, so twice the input
  // is enough. The other way, one unit gives at most 3 bytes, and a surrogate pair gives 4 for its
  // two units.
  std::string peerWide(utf8.size() * 2, '\0');
  std::string peerNarrow(utf16.size() * 3, '\0');
  Print("UTF8ToUTF16", "iconv UTF-8 to UTF-16LE",
        Measure([&] { Grandel::UTF8ToUTF16(utf8.data(), utf8.size(), wide); },
                [&] { sink += Iconv(toUtf16, utf8.data(), utf8.size(), peerWide); }),
        "goal: at most 0.67");
  Print("UTF16ToUTF8", "iconv UTF-16LE to UTF-8",
        Measure(
            [&] { Grandel::UTF16ToUTF8(utf16.data(), utf16.size(), narrow); },
            [&] { sink += Iconv(toUtf8, reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2, peerNarrow); }),
        "goal: at most 0.67");
  iconv_close(toUtf16);
  iconv_close(toUtf8);
  // utf8 was made by iconv, so narrow equals it only if the text came through UTF-16 and back
  // unchanged.
  if (wide != utf16 || narrow != utf8) {
    std::printf("transcoders disagree with iconv\n");
    return 1;
  }
  return sink == 0 ? 1 : 0;
}
