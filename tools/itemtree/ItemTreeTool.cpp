// itemtree check|print FILE [--lang deDE]
// Reads an item-tree XML file as the analysis program does (in the language
// given, English by default). "check" answers whether the program can read it,
// "print" shows what it reads. A file the program cannot use is reported with
// the line of its error, and the exit code is 1.

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "analyzer/framework/ItemTreeXML.h"
#include "analyzer/framework/XMLReader.h"
#include "tools/command-line/CommandLine.h"
#include "tools/itemtree/ItemTreePrinter.h"

namespace {

const tools::CommandLine kCommandLine(
    "itemtree",
    "usage: itemtree check|print FILE [--lang CODE]\n"
    "  reads an item-tree XML file as the analysis program does: check says whether it can, print shows it\n"
    "  CODE: four letters, language then country (enus, deDE)\n"
    "Exit codes: 0 the file is read, 1 it is not (with the line of its error), 2 bad arguments.\n");

struct Options {
  bool print = false;
  std::string file;
  Grandel::OSType language = Grandel::kDefaultLanguage;
};

// Empty when the arguments are good; else what is wrong with them.
std::string ParseArguments(int argc, char** argv, Options& options) {
  if (argc < 2) {
    return "which command?";
  }
  const std::string command = argv[1];
  if (command != "check" && command != "print") {
    return "unknown command '" + command + "'";
  }
  if (argc != 3 && argc != 5) {
    return command + " takes FILE [--lang CODE]";
  }
  options.print = command == "print";
  options.file = argv[2];
  if (argc == 5) {
    if (std::strcmp(argv[3], "--lang") != 0) {
      return "unknown option " + std::string(argv[3]);
    }
    if (std::strlen(argv[4]) != 4) {
      return "--lang takes four letters such as deDE, not '" + std::string(argv[4]) + "'";
    }
    options.language = Grandel::UStringToOSType(UString(argv[4], UString::kLatin1));
  }
  return "";
}

// The reader's own words where they help the user; a hint about its options does not.
std::string ErrorInWords(const std::string& message) {
  if (message.empty()) return "not an item tree";
  if (message.find("Document is empty") != std::string::npos) return "not an XML file (no element in it)";
  if (message.find("XML_PARSE_HUGE") != std::string::npos) return "too deeply nested or too large to read";
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto ending = kCommandLine.TakeCommon(&argc, argv)) return *ending;
  Options options;
  if (auto problem = ParseArguments(argc, argv, options); !problem.empty()) {
    return kCommandLine.Refuse(problem);
  }
  std::ifstream stream(options.file, std::ios::binary);
  if (!stream) {
    std::cerr << options.file << ": cannot be opened\n";
    return 1;
  }
  boost::shared_ptr<Grandel::ContainerItem> tree;
  try {
    Grandel::XMLReader reader(stream);
    try {
      tree = Grandel::ReadItemTreeDocument(reader, options.language);
    } catch (int) {
      std::cerr << options.file << ':' << reader.ErrorLine() << ": error: " << ErrorInWords(reader.ErrorMessage())
                << '\n';
      return 1;
    }
  } catch (...) {
    std::cerr << options.file << ": cannot be read\n";
    return 1;
  }
  if (!tree) {
    std::cerr << options.file << ": holds no item tree (no container under resource_list)\n";
    return 1;
  }
  if (options.print) {
    PrintItemTree(*tree, std::cout);
  } else {
    std::cout << options.file << ": ok\n";
  }
  return 0;
}
