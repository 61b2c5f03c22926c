#include "Common/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Kernel files report size 0 yet hold data: they are read to their end, whole, and one that
// holds more than the cap is refused as one byte over it (its real size is not known).
TEST_F(RegularFileTest, AFileLargerThanItsReportedSizeIsReadToItsEndUnderTheCap) {
  const std::size_t kMax = std::numeric_limits<std::size_t>::max();
  for (const char* path : {"/proc/self/cmdline", "/proc/self/environ", "/proc/self/mountinfo"}) {
    struct stat status {};
    if (::stat(path, &status) != 0 || status.st_size != 0) continue;
    auto read = read_regular_file(path, kMax);
    ASSERT_TRUE(read) << path << ": " << read.error();
    EXPECT_EQ(*read, slurp(path)) << path;
  }
  // Larger than one probe and changing as the process allocates: whole lines, to the end.
  auto maps = read_regular_file("/proc/self/maps", kMax);
  ASSERT_TRUE(maps) << maps.error();
  ASSERT_FALSE(maps->empty());
  EXPECT_EQ(maps->back(), '\n');
  EXPECT_GT(maps->size(), slurp("/proc/self/maps").size() / 2);
  const std::string status_text = slurp("/proc/self/status");
  ASSERT_GT(status_text.size(), 200u);
  for (const std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{100}, status_text.size() / 2}) {
    auto refused = read_regular_file("/proc/self/status", cap);
    ASSERT_FALSE(refused) << cap;
    EXPECT_EQ(refused.error(), "file too large (" + std::to_string(cap + 1) + " bytes, max " + std::to_string(cap) + ")");
    auto refused_bytes = read_regular_bytes("/proc/self/status", cap);
    ASSERT_FALSE(refused_bytes) << cap;
    EXPECT_EQ(refused_bytes.error(), refused.error());
  }
}

// A file appended to while it is read yields a prefix of its final text at least as long as it
// was when opened: never zeroed room, a torn or repeated chunk.
TEST_F(RegularFileTest, AFileGrowingWhileReadYieldsAPrefixOfItsFinalText) {
  const std::size_t kMax = std::numeric_limits<std::size_t>::max();
  std::string final_text;
  for (int i = 0; i < 20000; ++i) final_text += std::to_string(i) + (i % 7 == 0 ? "\n" : " ");
  for (const std::size_t start : {std::size_t{0}, std::size_t{100}, std::size_t{4096}, std::size_t{9000}}) {
    const std::string path = write("grow" + std::to_string(start), final_text.substr(0, start));
    std::thread writer([&] {
      std::ofstream out(path, std::ios::binary | std::ios::app);
      for (std::size_t at = start; at < final_text.size(); at += 1500) {
        out << final_text.substr(at, 1500);
        out.flush();
      }
    });
    std::vector<std::string> reads;
    for (int i = 0; i < 20; ++i) {
      auto read = read_regular_file(path, kMax);
      ASSERT_TRUE(read) << read.error();
      reads.push_back(std::move(*read));
    }
    writer.join();
    for (const std::string& read : reads) {
      ASSERT_GE(read.size(), start);
      ASSERT_EQ(read, final_text.substr(0, read.size())) << start;
    }
    auto whole = read_regular_file(path, kMax);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(*whole, final_text);
  }
}

// Only regular files are read: a directory, a FIFO or a device is refused before any read.
TEST_F(RegularFileTest, AnythingButARegularFileIsRefused) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null"), std::string("/dev/zero")}) {
    auto read = read_regular_file(path, 1024);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error(), "not a regular file") << path;
  }
  auto dir = read_regular_bytes(dir_.string(), 1024);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), std::strerror(EISDIR));
}

}  // namespace
}  // namespace zelk
