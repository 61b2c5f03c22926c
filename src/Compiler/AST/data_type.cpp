/*
 * Turns declared types into text, either lower-case display names or capitalised debug names. Each
 * formatter appends to the caller's string without clearing it, looking the base name up by the
 * kind's numeric value. Typed arrays and tuples then add their element types through the element
 * formatter, and the string-returning forms wrap the appending ones.
 */
#include "Compiler/AST/data_type.h"

#include <string_view>

namespace zelk {
namespace {

// Indexed by `ElementType::Kind`, so entries must keep the enum's order. It differs from
// `DataType::Kind`: date is 10 here but 13 there.
constexpr std::string_view kElementNames[ElementType::kCodeCount] = {
    "int", "long", "float", "double", "string", "bool", "hex", "blob",
    "regex", "object", "date", "timestamp", "enum", "any", "array", "tuple",
};
constexpr std::string_view kElementDebugNames[ElementType::kCodeCount] = {
    "Int", "Long", "Float", "Double", "String", "Bool", "Hex", "Blob",
    "Regex", "Object", "Date", "Timestamp", "Enum", "Any", "Array", "Tuple",
};

// Kept by hand: a kind added to `DataType::Kind` needs this count raised and an entry in both
// tables, or the lookup reads past their end.
constexpr std::size_t kDataTypeCount = 20;
constexpr std::string_view kDataTypeNames[kDataTypeCount] = {
    "int", "long", "float", "double", "string", "bool", "array", "tuple", "hex", "blob",
    "regex", "object", "timestamp", "date", "enum", "any", "function", "range", "array", "tuple",
};
constexpr std::string_view kDataTypeDebugNames[kDataTypeCount] = {
    "Int", "Long", "Float", "Double", "String", "Bool", "Array", "Tuple", "Hex", "Blob",
    "Regex", "Object", "Timestamp", "Date", "Enum", "Any", "Function", "Range", "TypedArray", "TypedTuple",
};

}  // namespace

void ElementType::fmt(std::string& out) const { out += kElementNames[kind_]; }

std::string ElementType::to_string() const {
  std::string s;
  fmt(s);
  return s;
}

void ElementType::fmt_debug(std::string& out) const { out += kElementDebugNames[kind_]; }

void DataType::fmt(std::string& out) const {
  out += kDataTypeNames[kind_];
  if (kind_ == TypedArray) {
    out += '<';
    element_.fmt(out);
    out += '>';
  } else if (kind_ == TypedTuple) {
    out += '<';
    bool first = true;
    for (const auto& slot : slots_) {
      // Empty slots leave no trace, so Int, none, Bool gives `tuple<int,bool>`; the flag, not the
      // index, places commas.
      if (!slot) continue;
      if (!first) out += ',';
      first = false;
      slot->fmt(out);
    }
    out += '>';
  }
}

std::string DataType::to_string() const {
  std::string s;
  fmt(s);
  return s;
}

void DataType::fmt_debug(std::string& out) const {
  out += kDataTypeDebugNames[kind_];
  if (kind_ == TypedArray) {
    out += '(';
    element_.fmt_debug(out);
    out += ')';
  } else if (kind_ == TypedTuple) {
    out += "([";
    // Empty slots are printed too, so tuples that display alike stay distinguishable here.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (i > 0) out += ", ";
      if (slots_[i]) {
        out += "Some(";
        slots_[i]->fmt_debug(out);
        out += ')';
      } else {
        out += "None";
      }
    }
    out += "])";
  }
}

std::string DataType::to_debug_string() const {
  std::string s;
  fmt_debug(s);
  return s;
}

std::string optional_type_debug(const std::optional<DataType>& type) {
  if (!type) return "None";
  return "Some(" + type->to_debug_string() + ")";
}

}  // namespace zelk
