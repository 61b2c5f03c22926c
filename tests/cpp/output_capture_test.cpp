// Routing the core's printed text: straight to standard error, or queued in a capture and
// handed to its writer in arrival order, from the installing thread and from the tasks of a
// parallel step that carry its route.
#include "ErrorManager/output_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ErrorManager/error_manager.h"

namespace zelk {
namespace {

// What the test writer received, and on which thread.
std::vector<std::string> g_written;
std::vector<std::thread::id> g_writer_threads;

void collect(OutputStream stream, std::string_view text) {
  EXPECT_EQ(stream, OutputStream::Log);
  g_written.emplace_back(text);
  g_writer_threads.push_back(std::this_thread::get_id());
}

class OutputCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_written.clear();
    g_writer_threads.clear();
  }
};

TEST_F(OutputCaptureTest, WithoutCaptureTextGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  write_output(OutputStream::Log, "plain line\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "plain line\n");
}

TEST_F(OutputCaptureTest, QueuedUntilFlushThenWrittenInOrderOnTheInstallingThread) {
  ::testing::internal::CaptureStderr();
  {
    OutputCapture capture(collect);
    write_output(OutputStream::Log, "one\n");
    write_output(OutputStream::Log, "two\n");
    EXPECT_TRUE(g_written.empty());
    capture.flush();
    EXPECT_EQ(g_written, (std::vector<std::string>{"one\n", "two\n"}));
    write_output(OutputStream::Log, "three\n");
  }  // the end of the capture flushes what is left
  EXPECT_EQ(g_written, (std::vector<std::string>{"one\n", "two\n", "three\n"}));
  for (auto id : g_writer_threads) EXPECT_EQ(id, std::this_thread::get_id());
  write_output(OutputStream::Log, "after\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "after\n");
}

TEST_F(OutputCaptureTest, TasksCarryingTheRouteQueueIntoTheCapture) {
  ::testing::internal::CaptureStderr();
  {
    OutputCapture capture(collect);
    write_output(OutputStream::Log, "before\n");
    const OutputRoute route = OutputRoute::current();
    std::thread routed([&] {
      const OutputRoute::Scope in_task(route);
      write_output(OutputStream::Log, "from task\n");
    });
    routed.join();
    // A thread that does not enter the route is not part of the call.
    std::thread unrouted([] { write_output(OutputStream::Log, "elsewhere\n"); });
    unrouted.join();
    write_output(OutputStream::Log, "after\n");
    EXPECT_TRUE(g_written.empty());  // no writer call from any thread before the flush
  }
  EXPECT_EQ(g_written, (std::vector<std::string>{"before\n", "from task\n", "after\n"}));
  for (auto id : g_writer_threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "elsewhere\n");
}

TEST_F(OutputCaptureTest, ManyTasksLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  {
    OutputCapture capture(collect);
    const OutputRoute route = OutputRoute::current();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const OutputRoute::Scope in_task(route);
        for (int i = 0; i < kLines; ++i) write_output(OutputStream::Log, std::to_string(t) + ":" + std::to_string(i) + "\n");
      });
    }
    for (auto& th : threads) th.join();
  }
  ASSERT_EQ(g_written.size(), static_cast<std::size_t>(kThreads * kLines));
  // Each thread's own lines keep their order.
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : g_written) {
    const int t = line[0] - '0';
    EXPECT_EQ(line, std::to_string(t) + ":" + std::to_string(next[t]++) + "\n");
  }
}

bool always_joins(OutputStream) { return true; }
bool never_joins(OutputStream) { return false; }

// Where the host allows it, the pieces queued in a row reach the writer as one text, in
// order; otherwise each piece is a writer call of its own. Empty pieces change nothing.
TEST_F(OutputCaptureTest, PiecesAreJoinedOnlyWhereTheHostAllowsIt) {
  struct Case {
    OutputCapture::Joins joins;
    std::vector<std::string> queued;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {always_joins, {"one\n", "two\n", "three\n"}, {"one\ntwo\nthree\n"}},
      {always_joins, {"only\n"}, {"only\n"}},
      {always_joins, {"", ""}, {"", ""}},
      {never_joins, {"one\n", "two\n"}, {"one\n", "two\n"}},
      {nullptr, {"one\n", "two\n"}, {"one\n", "two\n"}},
  };
  for (const Case& c : cases) {
    g_written.clear();
    {
      OutputCapture capture(collect, c.joins);
      for (const std::string& piece : c.queued) write_output(OutputStream::Log, piece);
    }
    EXPECT_EQ(g_written, c.written) << c.queued.size() << " pieces";
  }
}

TEST_F(OutputCaptureTest, InnerCaptureHidesTheOuterOneUntilItEnds) {
  OutputCapture outer(collect);
  write_output(OutputStream::Log, "outer 1\n");
  {
    OutputCapture inner(collect);
    write_output(OutputStream::Log, "inner\n");
  }
  EXPECT_EQ(g_written, (std::vector<std::string>{"inner\n"}));
  write_output(OutputStream::Log, "outer 2\n");
  outer.flush();
  EXPECT_EQ(g_written, (std::vector<std::string>{"inner\n", "outer 1\n", "outer 2\n"}));
}

TEST_F(OutputCaptureTest, ManagerLogLinesAreCapturedUnlessTheManagerHasItsOwnSink) {
  auto manager = ErrorManager::new_shared();
  std::vector<std::string> own;
  {
    OutputCapture capture(collect);
    manager->log_info("captured");
    manager->set_log_sink([&](std::string_view line) { own.emplace_back(line); });
    manager->log_warning("kept by the manager");
  }
  ASSERT_EQ(g_written.size(), 1u);
  EXPECT_NE(g_written[0].find("[Info] captured"), std::string::npos);
  EXPECT_EQ(g_written[0].substr(0, 5), "\x1b[97m");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_NE(own[0].find("[Warning] kept by the manager"), std::string::npos);
}

}  // namespace
}  // namespace zelk
