/*
 * Decides when a value of one type may stand for another, and which texts count as names.
 * `types_comparable` settles a pair of typed arrays itself and hands the rest to
 * `types_compatible`, which recurses for the elements of typed arrays. The functions keep no
 * state, and both type rules give the same answer with their arguments swapped.
 */
#include "Compiler/Core/SectionAnalyzers/type_rules.h"

#include "Compiler/AST/Visitors/type_inference_visitor.h"

namespace zelk {

namespace {

bool either_way(DataType::Kind a, DataType::Kind b, DataType::Kind x, DataType::Kind y) {
  return (a == x && b == y) || (a == y && b == x);
}

// Plain byte ranges: the answer does not depend on the locale, and the bytes of a multi-byte UTF-8
// character fail.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_numeric_kind(DataType::Kind k) {
  return k == DataType::Int || k == DataType::Long || k == DataType::Float || k == DataType::Double ||
         k == DataType::Enum;
}

bool types_compatible(const DataType& inferred, const DataType& declared) {
  const DataType::Kind a = inferred.kind();
  const DataType::Kind b = declared.kind();
  if (a == DataType::Any || b == DataType::Any) return true;
  if (a == b) {
    // Items stand for one another as single values do (an Int item under <array<long>>);
    // the value's own items are held to the declared type when it is made.
    if (a == DataType::TypedArray) {
      // Int elements against Long elements pass by the numeric rule; Int against String reaches
      // the last return and gives false.
      return types_compatible(from_element_type(inferred.element()), from_element_type(declared.element()));
    }
    return true;
  }
  if (is_numeric_kind(a) && is_numeric_kind(b)) return true;
  return either_way(a, b, DataType::Date, DataType::Timestamp) ||
         either_way(a, b, DataType::Array, DataType::TypedArray) ||
         either_way(a, b, DataType::Tuple, DataType::TypedTuple);
}

bool types_comparable(const DataType& a, const DataType& b) {
  if (a.kind() == DataType::TypedArray && b.kind() == DataType::TypedArray) return true;
  return types_compatible(a, b);
}

bool is_valid_identifier(std::string_view text) {
  if (text.empty()) return false;
  // Digits may follow but not lead: `_9a` passes, `9a` fails. Reading the first byte relies on the
  // empty test above.
  if (!ascii_letter(text[0]) && text[0] != '_') return false;
  for (char c : text.substr(1)) {
    if (!ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

}  // namespace zelk
