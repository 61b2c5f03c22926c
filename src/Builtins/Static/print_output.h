// Where `Qel.Print` output goes. By default it is written to the process's standard output
// and flushed at once; a host that keeps its own output stream (the Python binding, whose
// sys.stdout may be redirected or buffered) installs a sink so that printed text joins that
// stream in order.
//
// Thread-safety: the sink may be replaced while other threads print; each write uses the
// sink that was current when it started. The sink runs without any lock of ours held, so
// it may call back into the library.
#pragma once

#include <functional>
#include <string_view>

namespace zelk {

/// Receives one complete piece of printed text (a line and its line feed).
using PrintSink = std::function<void(std::string_view text)>;

/// Sends printed text to `sink` from now on; an empty function restores standard output.
void set_print_sink(PrintSink sink);

/// Writes `text` through the current sink, or to standard output (flushed) without one.
void write_print_output(std::string_view text);

}  // namespace zelk
