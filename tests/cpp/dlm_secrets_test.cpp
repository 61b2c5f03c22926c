#include "Compiler/DLM/dlm_secrets.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

// This executable replaces the global operator delete to look at a block's bytes just
// before it is freed, which is the only moment a wipe can be observed without reading freed
// memory. operator new stays libstdc++'s, which allocates with malloc.
namespace {
void* g_watched = nullptr;
std::array<std::uint8_t, 64> g_last_bytes{};
std::size_t g_watch_size = 0;
bool g_seen = false;
}  // namespace

void operator delete(void* p) noexcept {
  if (p != nullptr && p == g_watched) {
    std::memcpy(g_last_bytes.data(), p, g_watch_size);
    g_seen = true;
    g_watched = nullptr;
  }
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }

namespace zelk {
namespace {

void watch(const void* p, std::size_t size) {
  g_watched = const_cast<void*>(p);
  g_watch_size = size;
  g_seen = false;
}

// Key material is cleared before its memory goes back to the allocator: on destruction,
// and when a buffer is replaced or outgrows its block.
TEST(SecretBytesTest, BlocksAreWipedBeforeTheyAreFreed) {
  {
    SecretBytes key(32, 0xAA);
    watch(key.data(), key.size());
  }
  ASSERT_TRUE(g_seen);
  EXPECT_EQ((std::array<std::uint8_t, 32>{}), (*reinterpret_cast<std::array<std::uint8_t, 32>*>(g_last_bytes.data())));

  SecretBytes replaced(32, 0xBB);
  watch(replaced.data(), replaced.size());
  replaced = random_key(16);
  ASSERT_TRUE(g_seen);
  EXPECT_EQ((std::array<std::uint8_t, 32>{}), (*reinterpret_cast<std::array<std::uint8_t, 32>*>(g_last_bytes.data())));

  SecretBytes growing(16, 0xCC);
  growing.shrink_to_fit();
  watch(growing.data(), growing.size());
  growing.resize(64);
  ASSERT_TRUE(g_seen);
  EXPECT_EQ((std::array<std::uint8_t, 16>{}), (*reinterpret_cast<std::array<std::uint8_t, 16>*>(g_last_bytes.data())));
}

// A password leaves no copy behind either: not in its heap block when it is released, not
// in the inline buffer of a short one, not in a string or a secret it was moved from.
TEST(SecretTextTest, PasswordsAreWipedWhereverTheyLay) {
  const std::string long_password(40, 'p');
  {
    SecretText secret(long_password);
    watch(secret.view().data(), secret.view().size());
  }
  ASSERT_TRUE(g_seen);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_last_bytes.data()), 40), std::string(40, '\0'));

  const auto inline_bytes = [](const std::string& s) { return std::string(s.data(), s.capacity()); };
  std::string short_password = "hunter2";
  SecretText moved_into(std::move(short_password));
  EXPECT_EQ(inline_bytes(short_password), std::string(short_password.capacity(), '\0'));
  EXPECT_EQ(moved_into, "hunter2");

  SecretText moved_on(std::move(moved_into));
  EXPECT_TRUE(moved_into.empty());
  EXPECT_EQ(moved_on, "hunter2");

  SecretText replaced(std::string(40, 'q'));
  watch(replaced.view().data(), 40);
  replaced = SecretText("new");
  ASSERT_TRUE(g_seen);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_last_bytes.data()), 40), std::string(40, '\0'));
  EXPECT_EQ(replaced, "new");
}

TEST(SecretBytesTest, RandomKeysDiffer) {
  const SecretBytes a = random_key(32), b = random_key(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zelk
