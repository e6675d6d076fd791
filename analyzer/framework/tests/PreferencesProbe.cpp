// A program that keeps its settings as the analysis program does, run by the
// process tests in one system root:
//   preferences_probe write   sets P.a = 5, P.t = " " and Q.f = 0.1
//   preferences_probe read    prints P.a, P.t and Q.f as the next run reads them
//   preferences_probe stall   changes P.a and stops itself (SIGSTOP) with the
//                             new file written but not yet in place

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "analyzer/framework/Preference.h"
#include "analyzer/framework/ReplacingFile.h"
#include "analyzer/framework/ResourceLocator.h"

namespace {

using Grandel::Preference;

void Write() {
  {
    Preference p(u"P");
    p.SetInt(u"a", 5);
    p.SetString(u"t", u" ");
  }
  Preference q(u"Q");
  q.SetFloat(u"f", 0.1f);
}

void Read() {
  std::int32_t a = 0;
  UString t;
  float f = 0;
  const bool hasA = Preference(u"P").GetInt(u"a", a);
  const bool hasT = Preference(u"P").GetString(u"t", t);
  const bool hasF = Preference(u"Q").GetFloat(u"f", f);
  std::printf("P.a=%s\n", hasA ? std::to_string(a).c_str() : "(absent)");
  std::printf("P.t=%s\n", hasT ? ("[" + t.ToUTF8() + "]").c_str() : "(absent)");
  std::printf("Q.f=%s\n", hasF ? std::to_string(f).c_str() : "(absent)");
}

void Stall() {
  Grandel::SetBeforeReplaceHook([](const std::filesystem::path&) {
    raise(SIGSTOP);
    return true;
  });
  Preference(u"P").SetInt(u"a", 6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: preferences_probe write|read|stall\n");
    return 2;
  }
  Grandel::ResourceLocator::Instance().Init();
  const std::string command = argv[1];
  if (command == "write") {
    Write();
  } else if (command == "read") {
    Read();
  } else if (command == "stall") {
    Stall();
  } else {
    return 2;
  }
  return Preference::TakeReports().empty() ? 0 : 3;
}
