#include "ErrorManager/output_capture.h"

#include <cstdio>
#include <utility>

namespace zelk {

namespace {

// The capture the calling thread's text goes into; null writes straight to the files.
thread_local OutputCapture* t_route = nullptr;

std::FILE* file_of(OutputStream stream) {
  switch (stream) {
    case OutputStream::Log: return stderr;
  }
  return stderr;
}

// One write of the whole text: stdio locks the stream per call, so the lines of concurrent
// writers never interleave.
void write_to_file(OutputStream stream, std::string_view text) noexcept {
  std::FILE* file = file_of(stream);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

}  // namespace

void write_output(OutputStream stream, std::string_view text) noexcept {
  OutputCapture* capture = t_route;
  if (capture != nullptr && capture->queue(stream, text)) return;
  write_to_file(stream, text);
}

OutputCapture::OutputCapture(Writer writer, Joins joins) noexcept
    : writer_(writer), joins_(joins), previous_(std::exchange(t_route, this)) {}

OutputCapture::~OutputCapture() {
  flush();
  t_route = previous_;
}

bool OutputCapture::queue(OutputStream stream, std::string_view text) noexcept {
  try {
    std::lock_guard lock(mutex_);
    queued_.push_back(Piece{stream, std::string(text)});
    pending_.store(true, std::memory_order_release);
    return true;
  } catch (...) {
    return false;
  }
}

void OutputCapture::flush() noexcept {
  // The writer runs without the lock: it may take its time, and text queued meanwhile (by
  // the writer itself, say) is picked up by the next round, after these pieces.
  // Most calls print nothing: one flag read, no lock.
  if (!pending_.load(std::memory_order_acquire)) return;
  std::vector<Piece> pieces;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      pieces.clear();
      pieces.swap(queued_);
      pending_.store(false, std::memory_order_relaxed);
    }
    if (pieces.empty()) return;
    write_pieces(pieces);
  }
}

void OutputCapture::write_pieces(const std::vector<Piece>& pieces) noexcept {
  std::size_t i = 0;
  while (i < pieces.size()) {
    const OutputStream stream = pieces[i].stream;
    std::size_t end = i + 1;
    if (joins_ != nullptr && end < pieces.size() && joins_(stream)) {
      while (end < pieces.size() && pieces[end].stream == stream) ++end;
    }
    if (end - i > 1) {
      std::string joined;
      try {
        std::size_t size = 0;
        for (std::size_t j = i; j < end; ++j) size += pieces[j].text.size();
        joined.reserve(size);
        for (std::size_t j = i; j < end; ++j) joined += pieces[j].text;
      } catch (...) {
        joined.clear();  // no memory for the joined text: the pieces go one by one
      }
      if (!joined.empty()) {
        writer_(stream, joined);
        i = end;
        continue;
      }
    }
    for (; i < end; ++i) writer_(pieces[i].stream, pieces[i].text);
  }
}

OutputRoute OutputRoute::current() noexcept { return OutputRoute(t_route); }

OutputRoute::Scope::Scope(const OutputRoute& route) noexcept : previous_(std::exchange(t_route, route.capture_)) {}

OutputRoute::Scope::~Scope() { t_route = previous_; }

}  // namespace zelk
