// JSON text of stored values (`DataValue`), written straight into a caller's buffer.
//
// Two layouts: compact (no white space) and pretty (one member or element a line, indented
// by a unit per level). Every value has a text, so nothing here fails: NaN is written
// `null` and an infinity `1e999` or `-1e999` (too large for a double, so read back as the
// infinity); a Date, Timestamp, HexColor, Blob or Regex is the JSON
// string of its stored text; an Enum is {"enum_name": ..., "field_name": ..., "value": n}.
// Object members come in the map's iteration order, array and tuple items in their order.
//
// Values can be nested arbitrarily deep (converted JSON input), so the walk keeps its own
// stack and never recurses.
//
// Not here: reading JSON, whole-database conversion (that rebuilds a syntax tree first).
//
/// Thread-safety: reads the values only; writes only the caller's buffer.
#pragma once

#include <cstddef>
#include <string>

#include "Runtime/data_value.h"

namespace zelk {

/// Layout state of one pretty document: the indent unit and the depth the next value is at.
struct JsonPrettyState {
  std::string indent = "  ";
  std::size_t depth = 0;
};

/// Appends the compact text of `value`.
void data_value_to_json(const DataValue& value, std::string& out);
/// Appends the pretty text of `value`, laid out at `state.depth` (unchanged on return).
void data_value_to_json_pretty(const DataValue& value, std::string& out, const JsonPrettyState& state);

/// Appends `map` as one JSON object (the Object kind, and a whole flat map).
void data_map_to_json(const DataObject& map, std::string& out);
void data_map_to_json_pretty(const DataObject& map, std::string& out, const JsonPrettyState& state);

/// Appends `items` as one JSON array (the Array and Tuple kinds, and lists of matches).
void data_values_to_json(const DataList& items, std::string& out);
void data_values_to_json_pretty(const DataList& items, std::string& out, const JsonPrettyState& state);

}  // namespace zelk
