#include "Builtins/Static/print_output.h"

#include <memory>
#include <mutex>
#include <utility>

#include "ErrorManager/output_capture.h"

namespace zelk {

namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Shared, so a write in progress keeps its sink alive while another thread replaces it.
std::shared_ptr<const PrintSink>& current_sink() {
  static std::shared_ptr<const PrintSink> sink;
  return sink;
}

}  // namespace

void set_print_sink(PrintSink sink) {
  std::shared_ptr<const PrintSink> next;
  if (sink) next = std::make_shared<const PrintSink>(std::move(sink));
  std::lock_guard lock(sink_mutex());
  current_sink() = std::move(next);
}

void write_print_output(std::string_view text) {
  std::shared_ptr<const PrintSink> sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  if (sink) {
    (*sink)(text);
    return;
  }
  write_output(OutputStream::Print, text);
}

}  // namespace zelk
