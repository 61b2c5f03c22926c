#include "Common/side_stack.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <exception>

// AddressSanitizer keeps shadow state per stack; it must be told when the running stack
// changes, or it reports the other stack's frames as overflows.
#if defined(__SANITIZE_ADDRESS__)
#define ZELK_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_ASAN_FIBERS 1
#endif
#endif
#ifdef ZELK_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif

namespace zelk {
namespace {

std::size_t page_bytes() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

// What the two stacks share during one run.
struct Switch {
  ucontext_t caller;
  ucontext_t callee;
  void (*entry)(void*);
  void* arg;
  std::exception_ptr error;
#ifdef ZELK_ASAN_FIBERS
  void* caller_fake_stack = nullptr;
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
#endif
};

// makecontext passes only int arguments: the pointer travels in two halves.
void trampoline(unsigned int high, unsigned int low) {
  auto* s = reinterpret_cast<Switch*>(
      static_cast<std::uintptr_t>((static_cast<std::uint64_t>(high) << 32) | static_cast<std::uint64_t>(low)));
#ifdef ZELK_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(nullptr, &s->caller_bottom, &s->caller_size);
#endif
  // Nothing may unwind past this frame: there is no caller frame on this stack.
  try {
    s->entry(s->arg);
  } catch (...) {
    s->error = std::current_exception();
  }
#ifdef ZELK_ASAN_FIBERS
  // This stack's frames end here for good.
  __sanitizer_start_switch_fiber(nullptr, s->caller_bottom, s->caller_size);
#endif
  // Returning resumes `caller` through uc_link.
}

}  // namespace

SideStack::SideStack(std::size_t bytes) noexcept {
  const std::size_t page = page_bytes();
  const std::size_t usable = (bytes + page - 1) / page * page;
  // Reserved, not committed: pages cost memory only once the work reaches them.
  void* mapping = mmap(nullptr, usable + page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  // Stacks grow down: the guard page is the lowest one.
  if (mprotect(mapping, page, PROT_NONE) != 0) {
    munmap(mapping, usable + page);
    return;
  }
  mapping_ = mapping;
  mapping_bytes_ = usable + page;
  base_ = static_cast<char*>(mapping) + page;
  size_ = usable;
}

SideStack::~SideStack() {
  if (mapping_) munmap(mapping_, mapping_bytes_);
}

void SideStack::run_raw(void (*entry)(void*), void* arg) {
  Switch s{};
  s.entry = entry;
  s.arg = arg;
  if (getcontext(&s.callee) != 0) std::terminate();
  s.callee.uc_stack.ss_sp = base_;
  s.callee.uc_stack.ss_size = size_;
  s.callee.uc_link = &s.caller;
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&s));
  makecontext(&s.callee, reinterpret_cast<void (*)()>(&trampoline), 2, static_cast<unsigned int>(address >> 32),
              static_cast<unsigned int>(address & 0xffffffffu));
#ifdef ZELK_ASAN_FIBERS
  __sanitizer_start_switch_fiber(&s.caller_fake_stack, base_, size_);
#endif
  if (swapcontext(&s.caller, &s.callee) != 0) std::terminate();
#ifdef ZELK_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(s.caller_fake_stack, nullptr, nullptr);
#endif
  if (s.error) std::rethrow_exception(s.error);
}

}  // namespace zelk
