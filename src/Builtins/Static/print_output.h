// Where `Qel.Print` output goes. Without a sink it is an output of its own
// (`OutputStream::Print`, output_capture.h): a host that captures the core's output (the
// Python binding) receives it in order with the log when the call ends, and otherwise it is
// written to the process's standard output and flushed at once.
//
// A sink is called while the program runs, with the compile lock held: it must not start
// another load (the capture exists so that hosts never need to).
//
// Thread-safety: the sink may be replaced while other threads print; each write uses the
// sink that was current when it started.
#pragma once

#include <functional>
#include <string_view>

namespace zelk {

/// Receives one complete piece of printed text (a line and its line feed).
using PrintSink = std::function<void(std::string_view text)>;

/// Sends printed text to `sink` from now on; an empty function restores standard output.
void set_print_sink(PrintSink sink);

/// Writes `text` through the current sink, or without one as `OutputStream::Print`.
void write_print_output(std::string_view text);

}  // namespace zelk
