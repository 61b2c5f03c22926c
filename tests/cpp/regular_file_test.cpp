#include "Common/regular_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace zelk {
namespace {

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zelk_regular_file_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::filesystem::path dir_;
};

// A file is read whole into a buffer of its own size: learning that it ended at the size read
// must not leave the buffer doubled (a source's text is held for the whole load, so room kept
// past it is memory every load of a file pays, on top of its peak).
TEST_F(RegularFileTest, AFileIsReadWholeIntoNoMoreRoomThanItTakes) {
  const std::size_t kMax = std::numeric_limits<std::size_t>::max();
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                                 std::size_t{4097}, std::size_t{1} << 20, (std::size_t{3} << 20) + 17}) {
    std::string text(size, 'x');
    for (std::size_t i = 0; i < size; i += 97) text[i] = static_cast<char>('a' + i % 26);
    const std::string path = write("f" + std::to_string(size), text);

    auto read = read_regular_file(path, kMax);
    ASSERT_TRUE(read) << size << ": " << read.error();
    EXPECT_EQ(*read, text) << size;
    EXPECT_LE(read->capacity(), size + size / 16 + 32) << size << " bytes read into room for " << read->capacity();

    auto bytes = read_regular_bytes(path, kMax);
    ASSERT_TRUE(bytes) << size << ": " << bytes.error();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), text) << size;
    EXPECT_LE(bytes->capacity(), size + size / 16 + 32) << size << " bytes read into room for " << bytes->capacity();
  }
}

// A file at the cap is read; one byte over it is refused with its size, whatever the cap.
TEST_F(RegularFileTest, AFileAtTheCapIsReadAndOneByteOverIsRefused) {
  for (const std::size_t cap : {std::size_t{1}, std::size_t{4096}, std::size_t{10000}}) {
    const std::string at = write("at" + std::to_string(cap), std::string(cap, 'a'));
    auto read = read_regular_file(at, cap);
    ASSERT_TRUE(read) << cap << ": " << read.error();
    EXPECT_EQ(read->size(), cap);
    const std::string over = write("over" + std::to_string(cap), std::string(cap + 1, 'a'));
    auto refused = read_regular_file(over, cap);
    ASSERT_FALSE(refused) << cap;
    EXPECT_EQ(refused.error(), "file too large (" + std::to_string(cap + 1) + " bytes, max " + std::to_string(cap) + ")");
  }
}

}  // namespace
}  // namespace zelk
