// Where the text the core prints goes: standard error by default, or a capture that a host
// (the Python module) installs for the length of one call so the text reaches the host's own
// stream objects instead of the file descriptor.
//
// A capture only ever queues: text is handed to the host's writer by `flush`, which the host
// calls where nothing of the core is running (no core lock held, no parallel step open). Text
// logged in the tasks of a parallel step joins the same queue when the step carries the route
// of the thread that started it (`OutputRoute`), so the order of arrival is the order written
// and the host is never called from a worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

/// The stream a piece of text belongs to.
enum class OutputStream : std::uint8_t {
  Log,    // standard error: log lines, warning blocks
  Print,  // standard output: the lines a running program prints
};

/// Writes complete text (whole lines) for `stream`: into the capture routed to the calling
/// thread when there is one, else to the stream's file in one write. Never throws.
void write_output(OutputStream stream, std::string_view text) noexcept;

class OutputCapture {
 public:
  /// Receives queued text, in order, on the thread that calls `flush`; must not throw.
  using Writer = void (*)(OutputStream stream, std::string_view text);
  /// Asked by `flush`: whether the pieces queued in a row for `stream` may reach the writer
  /// as one text (where one write and several leave the same bytes and nobody sees the
  /// calls); must not throw.
  using Joins = bool (*)(OutputStream stream);

  /// Routes the calling thread's text into this capture until it is destroyed; a capture
  /// already routed to the thread is hidden meanwhile and routed again afterwards. Without
  /// `joins`, every piece is a writer call of its own.
  explicit OutputCapture(Writer writer, Joins joins = nullptr) noexcept;
  /// Flushes, then restores the thread's previous route. Must run on the installing thread.
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  /// Hands the queued text to the writer, oldest first. Call on the installing thread, with
  /// no parallel step that routes into this capture still running.
  void flush() noexcept;

 private:
  friend void write_output(OutputStream stream, std::string_view text) noexcept;
  /// One queued piece: its stream and where its text ends in the queue's text.
  struct Piece {
    OutputStream stream;
    std::size_t end;
  };
  /// The queued pieces' texts one after another, and the pieces. One text rather than a
  /// string per piece: a load queues several lines, and a run of one stream's pieces is then
  /// already the joined text.
  struct Queue {
    std::string text;
    std::vector<Piece> pieces;
  };
  /// False when the text could not be kept (no memory); the caller writes it itself.
  bool queue(OutputStream stream, std::string_view text) noexcept;
  /// Hands the queued pieces to the writer, a run of one stream's pieces as one text when
  /// `joins_` allows.
  void write_pieces(const Queue& queued) noexcept;

  Writer writer_;
  Joins joins_;
  OutputCapture* previous_;
  std::mutex mutex_;
  Queue queued_;
  std::atomic<bool> pending_{false};  // queued_ is not empty
};

/// The capture text of the calling thread goes into (none: straight to the files). Taken
/// before a parallel step and entered in each of its tasks, so that what a task logs lands
/// in the same capture as the rest of the call.
class OutputRoute {
 public:
  static OutputRoute current() noexcept;

  /// For the lifetime of the scope, the calling thread's text goes where `route` says.
  class Scope {
   public:
    explicit Scope(const OutputRoute& route) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    OutputCapture* previous_;
  };

 private:
  explicit OutputRoute(OutputCapture* capture) : capture_(capture) {}
  OutputCapture* capture_;
};

}  // namespace zelk
