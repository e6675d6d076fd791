// TessaroService: one background process per user session that keeps every
// interface's settings in step with the kernel driver.

#include "AVBAudioService/AudioServiceApp.h"

int main() { return AudioServiceMain(&NetIOServiceClient::Create); }
