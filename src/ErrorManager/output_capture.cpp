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
    case OutputStream::Print: return stdout;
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
  // Room for a load's usual lines at the first piece, so that a call queues without growing.
  constexpr std::size_t kFirstTextBytes = 1024;
  constexpr std::size_t kFirstPieces = 16;
  try {
    std::lock_guard lock(mutex_);
    if (queued_.pieces.empty()) {
      queued_.text.reserve(kFirstTextBytes);
      queued_.pieces.reserve(kFirstPieces);
    }
    queued_.text.append(text);
    try {
      queued_.pieces.push_back(Piece{stream, queued_.text.size()});
    } catch (...) {
      // The piece is not kept: neither is its text, which the caller writes itself.
      queued_.text.resize(queued_.pieces.empty() ? 0 : queued_.pieces.back().end);
      throw;
    }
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
  Queue taken;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      taken.text.clear();
      taken.pieces.clear();
      std::swap(taken, queued_);
      pending_.store(false, std::memory_order_relaxed);
    }
    if (taken.pieces.empty()) return;
    write_pieces(taken);
  }
}

void OutputCapture::write_pieces(const Queue& queued) noexcept {
  const std::vector<Piece>& pieces = queued.pieces;
  const std::string_view text = queued.text;
  std::size_t i = 0;
  std::size_t start = 0;  // where piece i's text begins
  while (i < pieces.size()) {
    const OutputStream stream = pieces[i].stream;
    std::size_t end = i + 1;
    if (joins_ != nullptr && end < pieces.size() && joins_(stream)) {
      while (end < pieces.size() && pieces[end].stream == stream) ++end;
    }
    // A run of empty pieces is written piece by piece, as each was queued.
    if (end - i > 1 && pieces[end - 1].end > start) {
      const std::size_t stop = pieces[end - 1].end;
      writer_(stream, text.substr(start, stop - start));
      start = stop;
      i = end;
      continue;
    }
    for (; i < end; ++i) {
      writer_(pieces[i].stream, text.substr(start, pieces[i].end - start));
      start = pieces[i].end;
    }
  }
}

OutputRoute OutputRoute::current() noexcept { return OutputRoute(t_route); }

OutputRoute::Scope::Scope(const OutputRoute& route) noexcept : previous_(std::exchange(t_route, route.capture_)) {}

OutputRoute::Scope::~Scope() { t_route = previous_; }

}  // namespace zelk
