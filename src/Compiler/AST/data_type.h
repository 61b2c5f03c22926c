// DataType and ElementType: the types a source can declare.
//
// DataType is what a declaration names (a DATA entry, a variable, a parameter, a function
// result, a type cast); ElementType is the element of a typed array or tuple. Neither is the
// run-time value tag: they include types no value carries (function, range, the typed
// collections), and conversions to the run-time tag go by name.
//
// Both are small plain values (a few bytes) and are copied freely.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zelk {

class ElementType {
 public:
  /// In code order: the parsers' element type codes are these values.
  enum Kind : std::uint8_t {
    Int, Long, Float, Double, String, Bool, Hex, Blob, Regex, Object,
    Date, Timestamp, Enum, Any, Array, Tuple,
  };
  static constexpr std::uint8_t kCodeCount = 16;

  constexpr ElementType(Kind kind) : kind_(kind) {}  // NOLINT: implicit by design

  /// The element type of a parser code, or none for a code of 16 or more.
  static constexpr std::optional<ElementType> from_code(std::uint8_t code) {
    if (code >= kCodeCount) return std::nullopt;
    return ElementType(static_cast<Kind>(code));
  }
  constexpr Kind kind() const { return kind_; }
  constexpr std::uint8_t code() const { return kind_; }

  /// The lower-case name: "int", "string", "timestamp", ...
  void fmt(std::string& out) const;
  std::string to_string() const;
  /// The capitalised variant name: "Int", "String", "Timestamp", ...
  void fmt_debug(std::string& out) const;

  friend constexpr bool operator==(ElementType, ElementType) = default;

 private:
  Kind kind_;
};

/// Aligned to two bytes so that an optional DataType fills 16 bytes: at 15 the compiler
/// copies one (every type a DATA value is given is returned as one) through overlapping
/// stack stores that stall the loads reading it back.
class alignas(2) DataType {
 public:
  enum Kind : std::uint8_t {
    Int, Long, Float, Double, String, Bool, Array, Tuple, Hex, Blob,
    Regex, Object, Timestamp, Date, Enum, Any, Function, Range, TypedArray, TypedTuple,
  };
  /// A tuple type has at most this many element types: the parser fills the slots from the
  /// first on and the type keeps a fixed number of them, so it stays a small value.
  static constexpr std::size_t kTupleSlots = 6;
  using TupleSlots = std::array<std::optional<ElementType>, kTupleSlots>;

  /// A type without element types; `TypedArray` and `TypedTuple` come from the factories.
  constexpr DataType(Kind kind) : kind_(kind) {}  // NOLINT: implicit by design

  static constexpr DataType typed_array(ElementType element) {
    DataType t(TypedArray);
    t.element_ = element;
    return t;
  }
  static constexpr DataType typed_tuple(const TupleSlots& slots) {
    DataType t(TypedTuple);
    t.slots_ = slots;
    return t;
  }

  constexpr Kind kind() const { return kind_; }
  /// The element of a `TypedArray` (meaningless for other kinds).
  constexpr ElementType element() const { return element_; }
  /// The slots of a `TypedTuple` (all empty for other kinds).
  constexpr const TupleSlots& tuple_slots() const { return slots_; }

  /// The lower-case display text: "int", ..., "range", "array<string>", "tuple<int,bool>"
  /// (the occupied slots in order, no spaces; "tuple<>" when none is occupied).
  void fmt(std::string& out) const;
  std::string to_string() const;
  /// The variant name; "TypedArray(String)"; "TypedTuple([Some(Int), None, ...])" with all
  /// six slots.
  void fmt_debug(std::string& out) const;
  std::string to_debug_string() const;

  friend constexpr bool operator==(const DataType&, const DataType&) = default;

 private:
  Kind kind_;
  // Kept at their defaults unless the kind uses them, so equality can compare everything.
  ElementType element_ = ElementType::Int;
  TupleSlots slots_{};
};

static_assert(sizeof(std::optional<DataType>) == 16, "an optional DataType is copied as two words");

/// "Some(Int)" or "None": an optional type in debug lines and messages.
std::string optional_type_debug(const std::optional<DataType>& type);

}  // namespace zelk
