// What ZelkBuilder records and how it becomes `.zelk` source text: the builder's state (each
// entry already the exact text the source will hold), the writer of the whole source, and
// the rules by which Python values become value texts.
//
// Every text the builder places outside a string literal is checked before it is stored:
// names are identifiers (paths dotted identifiers), dates, timestamps, hex colours and
// blobs keep to their literal forms, numbers are written so they read back as the same type
// (a double always with a decimal point, a float with its "f"), and strings are escaped. So
// no value can end its entry early or open another entry or section.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "py_ref.h"

namespace zelk::py {

using TextPair = std::pair<std::string, std::string>;

struct EnumFieldText {
  std::string name;
  std::optional<std::int32_t> value;
};

struct BuilderState {
  /// CONFIG entries: (key, value text).
  std::vector<TextPair> config;
  /// ENUMS declarations: (name, fields).
  std::vector<std::pair<std::string, std::vector<EnumFieldText>>> enums;
  /// Tier-1 flat properties: (path, value text).
  std::vector<TextPair> flat;
  /// Tier-2 table blocks: (path, entries (key, value text)).
  std::vector<std::pair<std::string, std::vector<TextPair>>> tables;
  /// Tier-2 group arrays: (path, item texts).
  std::vector<std::pair<std::string, std::vector<std::string>>> arrays;
  /// Set by the first tier-2 block; flat setters refuse while it is set.
  bool grouped = false;
};

/// The whole source: CONFIG, ENUMS, DATA (each only when it has entries), trailing white
/// space removed; empty for an empty state.
std::string serialize_builder(const BuilderState& state);
/// The flat lists the source writes as group-array lines (`if:: 1, 2` for set_array("if",
/// [1, 2])): a name reserved in DATA cannot carry a flat entry, and that line is its one
/// spelling. A database built from the source holds them as the lists they were set as.
std::vector<std::string> builder_list_roots(const BuilderState& state);

// The formatters below return false with a Python error set when they refuse a value.

/// A name the source places unquoted (a key, an enum or field name): ZelkError
/// "[zelk] Invalid identifier '{}'" unless it is one.
bool check_identifier(std::string_view name);
/// The same for a path: identifiers joined by dots.
bool check_dotted_identifier(std::string_view path);
/// A name a flat property or a table member is written by: an identifier that is not a word
/// reserved in DATA (if, null, return, ..., in any case), which the source would refuse.
/// ZelkError "[zelk] Invalid identifier '{}' ({})" with the reason.
bool check_entry_name(std::string_view name);
/// A flat entry under a word reserved in DATA is set once: its list is written as a
/// group-array line, which the DATA analysis takes beside an object of the same name and which
/// would silently replace it, where two flat entries of another name are refused. ZelkError
/// "[zelk] Flat property '{}' is defined more than once. ..." when `name` is set already.
bool check_first_setting(const BuilderState& state, std::string_view name);
/// Whether the flat entry `name` = `value` (its text) is a list under a word reserved in DATA,
/// which the source writes as a group-array line.
bool list_by_group_line(std::string_view name, std::string_view value);
/// An enum or enum field name: letters, digits and '_' (no '-'), not a reserved keyword.
bool check_enum_name(std::string_view name);
/// The enum and field of `set_enum`: each part of `enum_name` and `field_name` must read back
/// in a DATA value `Enum.Field`, so none may be a keyword (`E.int`, `string.A`), though
/// ENUMS itself takes such names.
bool check_enum_reference(std::string_view enum_name, std::string_view field_name);

/// The text of a 64-bit float: finite, always with a decimal point (1.0 -> "1.0"), so it
/// reads back as a Double. ZelkError "[zelk] Non-finite float cannot be written to .zelk"
/// for NaN and the infinities.
bool append_double_text(std::string& out, double value);
/// The text of `value` rounded to a 32-bit float, with its "f" (1.0 -> "1f"); refused like a
/// double when the rounded value is not finite.
bool append_float_text(std::string& out, double value);

/// Where a value the builder formats stands in the source, for a refusal to name: the entry's
/// path, then "[index]" when `index` is set, then ".key" when `key` is set (v[0], o.k, g[2].k).
struct ValuePlace {
  std::string_view path;
  std::optional<std::size_t> index;
  std::string_view key;

  ValuePlace item(std::size_t i) const { return ValuePlace{path, i, {}}; }
  ValuePlace member(std::string_view name) const { return ValuePlace{path, index, name}; }
  std::string text() const;
};

/// One Python scalar: a bool ("true"/"false"), an int that fits 64 bits (decimal), a number
/// (the double text), a str (escaped, quoted); ZelkError "Cannot format Python value as
/// .zelk scalar: {repr}" for anything else. An int beyond 64 bits is refused with its digits
/// and `place`: no literal holds it, and the float form would keep only the nearest double
/// under another kind, as no other door does.
bool format_scalar(PyObject* value, std::string& out, const ValuePlace& place);
/// A dict of scalars as "{ key = value, ... }" (an empty dict gives "{  }"); keys must be
/// str identifiers. `place` is the dict's own.
bool format_object(PyObject* dict, std::string& out, const ValuePlace& place);

/// 1 or 0 for a Python bool or a NumPy boolean; -1 (no error set) for anything else; -2 with
/// the error set when the boolean's own truth test raised one that must pass through.
int bool_like(PyObject* obj);

}  // namespace zelk::py
