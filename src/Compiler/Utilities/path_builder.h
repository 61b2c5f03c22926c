// DATA path texts: building, joining and prefixing the dotted paths that name DATA values,
// and reading the place of a value back out of the context texts of the DATA analysis.
//
// A full DATA path is "DATA" followed by ".key" for each key or name and "[i]" for each
// array position, as in DATA.servers[2].host. Segments that are already bracketed ("[2]")
// attach without a dot.
//
// All functions are pure and never fail. The context readers use three fixed patterns,
// each compiled once per process on first use (thread-safe) and then shared read-only.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

/// "DATA", then for every non-empty segment in order: the segment itself when it begins
/// with "[" and ends with "]", else "." and the segment. No segments (or only empty ones)
/// give "DATA".
std::string build_data_path(std::span<const std::string_view> segments);

/// An empty prefix gives build_data_path([key]); otherwise the prefix, then (for a
/// non-empty key) the key itself when bracketed, else "." and the key.
std::string join_data_path(std::string_view prefix, std::string_view key);

/// "" gives "DATA"; a text whose first four characters are "DATA" is returned unchanged;
/// anything else gives build_data_path([text]).
std::string ensure_data_prefix(std::string_view text);

/// "" and "DATA" give ""; "DATA.rest" gives "rest"; anything else is returned unchanged.
std::string strip_data_prefix(std::string_view text);

/// Cuts a path text into segments: "." ends a segment (empty ones are dropped), "[" ends a
/// segment and opens one that runs through the next "]" (or to the end) and keeps its
/// brackets. "a.b[2].c" gives a, b, [2], c. The views point into `path`.
std::vector<std::string_view> split_data_path(std::string_view path);

/// A single-quoted name in a context text and everything after its closing quote.
struct QuotedName {
  std::string name;
  std::string rest;
};

/// The first "'name'rest" in `context` (name: one or more characters, no quote; rest: up to
/// the end of the line). None when the text holds no quoted name.
std::optional<QuotedName> find_quoted_name(std::string_view context);

/// The name of the first "object property 'name'" in `context`, or none.
std::optional<std::string> find_object_property_name(std::string_view context);

/// `text` with every array index in brackets ("[" decimal digits "]", Unicode digits
/// included) removed: "items[0].name" gives "items.name"; "x[a]" and "x[]" stay.
std::string remove_index_suffixes(std::string_view text);

/// The DATA path (without the "DATA" prefix) under which the properties of an object
/// literal met at `context` are indexed, or "" when the object has no named place:
/// - no quoted name in the context: "";
/// - the quoted name (indexes removed) followed by "." and more: that name;
/// - otherwise the name's path without its last segment ("net.srv.cfg" gives "net.srv"),
///   "" when it has a single segment.
std::string object_literal_base_path(std::string_view context);

}  // namespace zelk
