#include "Common/side_stack.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace zelk {
namespace {

std::uintptr_t here() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

// Recurses `levels` deep with about 1 KiB of stack per level. Each frame's pad is read after
// the call below it returns, so the optimiser can neither turn the recursion into a loop nor
// drop the frames.
[[gnu::noinline]] std::size_t deep(std::size_t levels) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(levels);
  if (levels == 0) return 0;
  const std::size_t below = deep(levels - 1);
  asm volatile("" : : "r"(&pad[0]) : "memory");
  return below + 1 + static_cast<std::size_t>(pad[0] != static_cast<char>(levels));
}

TEST(SideStack, WorkRunsOnItsOwnStackAndReturns) {
  SideStack stack(1 << 20);
  ASSERT_TRUE(stack.usable());
  EXPECT_GE(stack.size(), std::size_t{1} << 20);
  std::uintptr_t inside = 0;
  auto work = [&] { inside = here(); };
  stack.run(work);
  const std::uintptr_t caller = here();
  // Its frames lie far from the caller's, within the reserved range's size.
  EXPECT_GT(caller > inside ? caller - inside : inside - caller, stack.size());
  // A stack serves one run after another.
  int runs = 0;
  auto count = [&] { ++runs; };
  stack.run(count);
  stack.run(count);
  EXPECT_EQ(runs, 2);
}

TEST(SideStack, AnExceptionArrivesAtTheCaller) {
  SideStack stack(1 << 20);
  auto work = [] { throw std::runtime_error("from the side"); };
  EXPECT_THROW(
      {
        try {
          stack.run(work);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "from the side");
          throw;
        }
      },
      std::runtime_error);
}

// Work far deeper than the calling thread's stack runs to its end.
TEST(SideStack, DeepWorkOnASmallThread) {
  struct Job {
    std::size_t result = 0;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    SideStack stack(32 << 20);
    auto work = [&] { static_cast<Job*>(arg)->result = deep(8000); };  // about 8 MiB
    stack.run(work);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.result, 8000u);
}

// The room left is measured on the stack the caller runs on: a small thread's own, then the
// side stack a run moved it to.
TEST(SideStack, RoomLeftFollowsTheStackInUse) {
  struct Seen {
    std::size_t on_thread = 0;
    std::size_t on_side = 0;
    std::size_t after = 0;
    bool moved = false;
    bool stayed = false;
  } seen;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto& s = *static_cast<Seen*>(arg);
    s.on_thread = stack_room_left();
    {
      SideStack stack(4 << 20);
      auto work = [&] { s.on_side = stack_room_left(); };
      stack.run(work);
    }
    s.after = stack_room_left();
    // More room than the thread has: the work moves; less: it stays.
    auto moved = [&] { s.moved = stack_room_left() > 256 * 1024; };
    run_with_stack_room(512 * 1024, 4 << 20, moved);
    const std::uintptr_t caller = here();
    auto stayed = [&] { s.stayed = caller - here() < 64 * 1024; };
    run_with_stack_room(16 * 1024, 4 << 20, stayed);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &seen), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_GT(seen.on_thread, 0u);
  EXPECT_LT(seen.on_thread, 256u * 1024);
  EXPECT_GT(seen.on_side, 3u << 20);
  EXPECT_LE(seen.on_side, 4u << 20);
  EXPECT_LT(seen.after, 256u * 1024);
  EXPECT_TRUE(seen.moved);
  EXPECT_TRUE(seen.stayed);
}

// Whether the page holding `address` is committed.
bool resident(std::uintptr_t address) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  unsigned char state = 0;
  if (mincore(reinterpret_cast<void*>(address / page * page), page, &state) != 0) return false;
  return (state & 1) != 0;
}

// The address of a frame at the top of `stack`.
std::uintptr_t top_frame(SideStack& stack) {
  std::uintptr_t at = 0;
  auto work = [&] { at = here(); };
  stack.run(work);
  return at;
}

// A pooled stack serves one holder at a time (two at once would write over each other's
// frames), and one given back keeps only its top committed: a deep run on it does not stay
// resident for the process's life.
TEST(PooledSideStack, OneHolderAtATimeAndADeepRunGivenBack) {
  constexpr std::size_t kBytes = 8 << 20;
  constexpr std::size_t kDeepBelowTop = 3 << 20;
  std::uintptr_t first = 0;
  std::uintptr_t second = 0;
  {
    PooledSideStack a(kBytes);
    PooledSideStack b(kBytes);
    ASSERT_TRUE(a.get().usable());
    ASSERT_TRUE(b.get().usable());
    first = top_frame(a.get());
    second = top_frame(b.get());
    EXPECT_GT(first > second ? first - second : second - first, kBytes);
    for (PooledSideStack* held : {&a, &b}) {
      std::size_t levels = 0;
      auto work = [&] { levels = deep(4000); };  // about 4 MiB
      held->get().run(work);
      EXPECT_EQ(levels, 4000u);
    }
    EXPECT_TRUE(resident(first - kDeepBelowTop));
    EXPECT_TRUE(resident(second - kDeepBelowTop));
  }
  PooledSideStack again(kBytes);
  const std::uintptr_t top = top_frame(again.get());
  if (!kUnderAddressSanitizer) EXPECT_TRUE(top == first || top == second);
  EXPECT_FALSE(resident(top - kDeepBelowTop));
  // A stack handed on still carries a failure back to its caller.
  auto fail = [] { throw std::runtime_error("again"); };
  EXPECT_THROW(again.get().run(fail), std::runtime_error);
}

// On the main thread the room is worked out from the stack limit rather than read from the C
// library; it must agree with the library's bounds to within a guard page, never above them,
// or deep work would be let run where the stack cannot hold it.
TEST(SideStack, MainThreadRoomAgreesWithTheLibrary) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
  void* low = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  ASSERT_EQ(pthread_attr_getstack(&attr, &low, &size), 0);
  (void)pthread_attr_getguardsize(&attr, &guard);
  pthread_attr_destroy(&attr);
  const std::size_t library_room = here() - (reinterpret_cast<std::uintptr_t>(low) + guard);
  const std::size_t room = stack_room_left();
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // This frame and stack_room_left's differ by far less than a page.
  EXPECT_LE(room, library_room + page);
  EXPECT_GE(room + 3 * page, library_room);
}

}  // namespace
}  // namespace zelk
