// TessaroService: one background process per user session that keeps every
// interface's settings in step with the kernel driver.

#include <cstdio>

#include "AVBAudioService/AudioServiceApp.h"
#include "platform/base/HelpOption.h"

int main(int argc, char** argv) {
  if (platform::AsksForHelp(argc, argv)) {
    std::fputs(
        "usage: TessaroService\n"
        "  keeps every interface's settings in step with the kernel driver, on the rig of $TESSARO_ROOT;\n"
        "  the rig starts it\n",
        stdout);
    return 0;
  }
  if (argc > 1) {
    std::fprintf(stderr, "TessaroService: unknown argument '%s' (TessaroService --help shows the usage)\n", argv[1]);
    return 2;
  }
  return AudioServiceMain(&NetIOServiceClient::Create);
}
