// A loadable library with a small block of thread-locals, like the drivers a
// host loads: each thread's block is allocated by the loader on first use.

namespace {

thread_local long values[5];

}  // namespace

extern "C" __attribute__((visibility("default"))) long* ThreadLocalValues() { return values; }
