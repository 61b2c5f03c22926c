// Searching a text for a fixed byte string in linear time.
//
// A search that compares the needle afresh at every position is quadratic on a needle like
// "aaa…ab" over "aaa…a": a megabyte of each takes seconds to minutes. Every search here is
// linear in the text and the needle together, whatever bytes they hold.
//
// Thread-safety: a Finder only reads; one may be used from several threads at once.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelk {

class Finder {
 public:
  /// `needle` must not be empty and must outlive the finder.
  explicit Finder(std::string_view needle) : needle_(needle) {}

  /// The first occurrence starting at or after `from`, or npos.
  std::size_t find(std::string_view text, std::size_t from = 0) const;

  /// The start of the last occurrence, or npos.
  std::size_t rfind(std::string_view text) const;

 private:
  std::string_view needle_;
};

}  // namespace zelk
