/*
 * Checks how a process's own memory is probed, captured and copied, using real pages of differing
 * protection. Three adjacent pages give ranges that lie inside one protection or straddle two, and
 * the expected answers come from a table. Another test has the kernel refuse memory reads on a
 * short-lived thread, which separates captures that need a system call from those that do not. The
 * last one forks to see that the child addresses itself and not its parent.
 */
#include "platform/ipc/CallerMemory.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform::ipc {
namespace {

// A writable, a read-only and an inaccessible page, unmapped at the end.
class Pages {
 public:
  // The fill comes before the protection changes, since writing to the second page afterwards
  // would fault. The third page stays mapped with no access, so its addresses remain reserved and
  // no other allocation can land there while the test runs.
  Pages() {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    base_ = static_cast<std::byte*>(mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    std::memset(base_, 0x5A, 2 * page_);
    mprotect(ReadOnly(), page_, PROT_READ);
    mprotect(Unmapped(), page_, PROT_NONE);
  }
  ~Pages() { munmap(base_, 3 * page_); }
  std::uint64_t Writable() const { return reinterpret_cast<std::uintptr_t>(base_); }
  std::byte* ReadOnly() const { return base_ + page_; }
  std::byte* Unmapped() const { return base_ + 2 * page_; }
  std::size_t PageSize() const { return page_; }

 private:
  std::size_t page_;
  std::byte* base_;
};

struct ProbeCase {
  const char* name;
  std::uint64_t address;
  std::size_t length;
  bool readable;
  bool writable;
};

TEST(CallerMemory, ProbesAndCapturesTellWritableReadOnlyAndMissingMemoryApart) {
  Pages pages;
  auto readOnly = reinterpret_cast<std::uintptr_t>(pages.ReadOnly());
  auto unmapped = reinterpret_cast<std::uintptr_t>(pages.Unmapped());
  // The straddling rows put half the range on each side of a border: 16 bytes from readOnly - 8
  // are 8 writable and 8 read-only, so the whole can be read but not written. The wrapping row
  // starts at 2^64 - 3, where adding 8 overflows to 5, so a plain comparison of the end with a
  // limit would wrongly look fine.
  const ProbeCase cases[] = {
      {"writable page", pages.Writable(), 64, true, true},
      {"empty area", pages.Writable(), 0, true, true},
      {"read-only page", readOnly, 64, true, false},
      {"writable running into read-only", readOnly - 8, 16, true, false},
      {"unmapped page", unmapped, 4, false, false},
      {"read-only running into unmapped", unmapped - 4, 8, false, false},
      {"null", 0, 4, false, false},
      {"wrapping", ~std::uint64_t{0} - 2, 8, false, false},
  };
  CallerMemory memory = OwnMemory();
  for (const auto& c : cases) {
    EXPECT_EQ(memory.ProbeRead(c.address, c.length), c.readable) << c.name;
    EXPECT_EQ(memory.ProbeWrite(c.address, c.length), c.writable) << c.name;
    const auto* area = reinterpret_cast<const void*>(c.address);
    // No row is longer than these 64 bytes, which keeps the span below inside the array.
    std::array<std::byte, 64> into{};
    const std::span<std::byte> captured(into.data(), c.length);
    EXPECT_EQ(CaptureOwnArea(area, captured, false), c.readable) << c.name;
    // An empty span has no last byte, so the empty row checks only the result.
    if (c.readable && c.length > 0) {
      EXPECT_EQ(std::to_integer<int>(captured.back()), 0x5A) << c.name;
    }
    EXPECT_EQ(CaptureOwnArea(area, captured, true), c.writable) << c.name;
  }
  EXPECT_EQ(std::to_integer<int>(pages.ReadOnly()[0]), 0x5A) << "probing and capturing leave memory as they were";
}

TEST(CallerMemory, ReadAndWriteCopyWholeAreasOrFail) {
  Pages pages;
  CallerMemory memory = OwnMemory();
  std::array<std::byte, 4> bytes{std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}};
  ASSERT_TRUE(memory.Write(pages.Writable(), bytes));
  std::array<std::byte, 4> back{};
  ASSERT_TRUE(memory.Read(pages.Writable(), back));
  EXPECT_EQ(back, bytes);
  EXPECT_FALSE(memory.Write(reinterpret_cast<std::uintptr_t>(pages.ReadOnly()), bytes));
  EXPECT_FALSE(memory.Read(reinterpret_cast<std::uintptr_t>(pages.Unmapped()), back));
}

// Refuses the calling thread (only) every call that reads another process's
// memory, its own included; false when the system does not let it.
bool RefuseMemoryReadsOnThisThread() {
  // Jump offsets count the instructions to skip. On x86-64 the first jump skips the allow and goes
  // on to load the call number; on another architecture it falls into the allow. A
  // process_vm_readv then falls into the EPERM return, while any other number skips 1 and is
  // allowed.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_readv, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  // Without no_new_privs the kernel refuses a filter from an unprivileged thread. Neither setting
  // can be undone, so call this on a thread that ends soon.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

// A record among the caller's locals (most control records) is taken without
// asking the kernel, written back or not; an area elsewhere still is proven
// by the kernel, which here refuses, so it fails rather than being read.
TEST(CallerMemory, ACallersLocalIsCapturedWithoutASystemCall) {
  Pages pages;
  // Each result starts at the value that fails its check below, so a capture that never ran cannot
  // pass for a good one.
  bool refused = false;
  bool localCaptured = false;
  bool localWritableCaptured = false;
  bool elsewhereCaptured = true;
  std::array<std::byte, 8> local{};
  std::thread([&] {
    if (!(refused = RefuseMemoryReadsOnThisThread())) return;
    std::array<std::byte, 88> record;
    record.fill(std::byte{0x3C});
    std::array<std::byte, 88> into{};
    localCaptured = CaptureOwnArea(record.data(), into, false) && into == record;
    into.fill(std::byte{0});
    localWritableCaptured = CaptureOwnArea(record.data(), into, true) && into == record;
    // The source is the mapped page, outside this thread's stack; `local` is only where the bytes
    // would go.
    elsewhereCaptured = CaptureOwnArea(reinterpret_cast<const void*>(pages.Writable()), local, false);
  }).join();
  if (!refused) GTEST_SKIP() << "system calls cannot be filtered here";
  EXPECT_TRUE(localCaptured);
  EXPECT_TRUE(localWritableCaptured);
  EXPECT_FALSE(elsewhereCaptured) << "the area outside the caller's frames was read without the kernel's proof";
}

TEST(CallerMemory, AForkedChildReachesItsOwnMemory) {
  // The parent asks first, so a process id remembered across the fork would be wrong in the child
  // and turn into exit code 1.
  ASSERT_EQ(OwnMemory().Pid(), getpid());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running the test framework's exit handlers or flushing output
  // buffers copied from the parent.
  if (child == 0) _exit(OwnMemory().Pid() == getpid() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace platform::ipc
