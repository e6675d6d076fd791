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
#include "tools/itemtree/ItemTreePrinter.h"

namespace {

constexpr int kUsageError = 2;

int Usage() {
  std::cerr << "usage: itemtree check|print FILE [--lang CODE]\n"
               "  CODE: four letters, language then country (enus, deDE)\n";
  return kUsageError;
}

struct Options {
  bool print = false;
  std::string file;
  Grandel::OSType language = Grandel::kDefaultLanguage;
};

bool ParseArguments(int argc, char** argv, Options& options) {
  if (argc != 3 && argc != 5) {
    return false;
  }
  const std::string command = argv[1];
  if (command != "check" && command != "print") {
    return false;
  }
  options.print = command == "print";
  options.file = argv[2];
  if (argc == 5) {
    if (std::strcmp(argv[3], "--lang") != 0 || std::strlen(argv[4]) != 4) {
      return false;
    }
    options.language = Grandel::UStringToOSType(UString(argv[4], UString::kLatin1));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArguments(argc, argv, options)) {
    return Usage();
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
      std::cerr << options.file << ':' << reader.ErrorLine()
                << ": error: " << (reader.ErrorMessage().empty() ? "not an item tree" : reader.ErrorMessage()) << '\n';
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
