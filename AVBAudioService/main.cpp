// TessaroService: one background process per user session that keeps every
// interface's settings in step with the kernel driver.

#include "AVBAudioService/AudioServiceApp.h"

int main() {
  // Device services and their 'KERN' clients come from the driver client
  // library; until it offers them no interface is followed.
  return AudioServiceMain([](const KernelService&, void*, KernelClient::Callback) {
    return std::unique_ptr<KernelClient>();
  });
}
