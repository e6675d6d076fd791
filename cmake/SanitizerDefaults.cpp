// Built into every program of the sanitizer build: the runtime's defaults,
// which ASAN_OPTIONS still overrides.
//
// The runtime guesses the bounds of a thread's block of thread-locals in a
// dlopen'ed library (the low-latency driver, COM servers) from its address:
// a block that happens to start 16 bytes into a page is taken for the old C
// library's layout, and the allocator's chunk header in front of it is read as
// that block's start and size. The leak check at exit then scans from a
// near-null address and ends in "LeakSanitizer has encountered a fatal error"
// and exit status 1, in about one run in sixty. For any other address the guess
// gives the block no size, so it is never scanned either way; the blocks stay
// reachable through the loader's own allocations, so leaks are still found.

extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
