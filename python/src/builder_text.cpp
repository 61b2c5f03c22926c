#include "builder_text.h"

#include <cmath>
#include <limits>

#include "Common/number_text.h"
#include "Common/source_forms.h"
#include "Common/utf8.h"
#include "Common/zelk_string_literal.h"
#include "Compiler/Core/SectionAnalyzers/reserved_words.h"
#include "Compiler/Core/SectionAnalyzers/type_rules.h"
#include "Compiler/Core/Tokenizer/token.h"
#include "error.h"
#include "fast_args.h"
#include "py_types.h"

namespace zelk::py {
namespace {

// Room the source buffer starts with: a small builder's text needs no regrowth.
constexpr std::size_t kSourceBufferStart = 512;

void append_entries(std::string& out, const std::vector<TextPair>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += entries[i].first;
    out += " = ";
    out += entries[i].second;
  }
}

bool utf8_of(PyObject* str, std::string_view& out) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data == nullptr) return false;
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

// A float value that rounds to infinity in 32 bits: at or past the largest float plus half
// of its last step (ties go to the even neighbour, which is infinity).
constexpr double kFloatOverflow =
    static_cast<double>(std::numeric_limits<float>::max()) + 0x1p103;

}  // namespace

std::string serialize_builder(const BuilderState& state) {
  std::string out;
  out.reserve(kSourceBufferStart);
  if (!state.config.empty()) {
    out += "@CONFIG(\n";
    for (const auto& [key, value] : state.config) {
      out += "  ";
      out += key;
      out += " -> ";
      out += value;
      out += '\n';
    }
    out += ")\n\n";
  }
  if (!state.enums.empty()) {
    out += "@ENUMS(\n";
    for (const auto& [name, fields] : state.enums) {
      out += "  ";
      out += name;
      out += " { ";
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ", ";
        out += fields[i].name;
        if (fields[i].value) {
          out += " = ";
          out += std::to_string(*fields[i].value);
        }
      }
      out += " }\n";
    }
    out += ")\n\n";
  }
  if (!state.flat.empty() || !state.tables.empty() || !state.arrays.empty()) {
    out += "@DATA(\n";
    for (const auto& [path, value] : state.flat) {
      if (list_by_group_line(path, value)) continue;
      out += "  ";
      out += path;
      out += " = ";
      out += value;
      out += '\n';
    }
    if (!state.flat.empty() && (!state.tables.empty() || !state.arrays.empty())) out += '\n';
    for (const auto& [path, entries] : state.tables) {
      out += "  ";
      out += path;
      out += ": ";
      append_entries(out, entries);
      out += '\n';
    }
    // After every flat entry: a group array's items go on over the lines that follow it. The
    // items of a list are scalars, so the list's text without its brackets is the line's.
    for (const auto& [path, value] : state.flat) {
      if (!list_by_group_line(path, value)) continue;
      out += "  ";
      out += path;
      out += ":: ";
      out += std::string_view(value).substr(1, value.size() - 2);
      out += '\n';
    }
    for (const auto& [path, items] : state.arrays) {
      bool multi_line = false;
      for (const std::string& item : items) {
        if (!item.empty() && item[0] == '{') {
          multi_line = true;
          break;
        }
      }
      out += "  ";
      out += path;
      if (multi_line) {
        out += "::\n";
        for (std::size_t i = 0; i < items.size(); ++i) {
          out += "    ";
          out += items[i];
          if (i + 1 < items.size()) out += ',';
          out += '\n';
        }
      } else {
        out += ":: ";
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (i > 0) out += ", ";
          out += items[i];
        }
        out += '\n';
      }
    }
    out += ')';
  }
  out.resize(trim_trailing_unicode_space(out).size());
  return out;
}

namespace {

bool refuse_identifier(std::string_view name) {
  zelk_error("[zelk] Invalid identifier '" + std::string(name) + "'").raise();
  return false;
}

bool refuse_name(std::string_view name, std::string_view why) {
  zelk_error("[zelk] Invalid identifier '" + std::string(name) + "' (" + std::string(why) + ")").raise();
  return false;
}

// A keyword in an enum reference: the DATA reader takes `Enum.Field` only as names.
bool refuse_keyword_in_reference(std::string_view name, std::string_view word) {
  if (!keyword_token(word)) return true;
  return refuse_name(name, "'" + std::string(word) +
                               "' is a keyword: a DATA value could not read it in Enum.Field; choose another name");
}

}  // namespace

bool check_identifier(std::string_view name) {
  if (!is_source_identifier(name)) return refuse_identifier(name);
  // `true` and `false` are read as values wherever a name stands, so a source written with
  // one as a name cannot be read back: refused at once, where the caller named it.
  if (is_value_word(name)) return refuse_name(name, value_word_message(name));
  return true;
}

bool check_entry_name(std::string_view name) {
  if (!check_identifier(name)) return false;
  if (is_reserved_in_section(name, "DATA")) return refuse_name(name, reserved_word_message(name, "DATA"));
  return true;
}

bool check_first_setting(const BuilderState& state, std::string_view name) {
  if (!is_reserved_in_section(name, "DATA")) return true;
  for (const auto& [path, value] : state.flat) {
    if (path != name) continue;
    zelk_error("[zelk] Flat property '" + std::string(name) +
               "' is defined more than once. Each flat property name must be unique.")
        .raise();
    return false;
  }
  return true;
}

bool list_by_group_line(std::string_view name, std::string_view value) {
  return value.size() >= 2 && value.front() == '[' && value.back() == ']' && is_reserved_in_section(name, "DATA");
}

std::vector<std::string> builder_list_roots(const BuilderState& state) {
  std::vector<std::string> out;
  for (const auto& [path, value] : state.flat) {
    if (list_by_group_line(path, value)) out.push_back(path);
  }
  return out;
}

bool check_enum_name(std::string_view name) {
  if (!check_identifier(name)) return false;
  if (!is_valid_identifier(name)) {
    return refuse_name(name, "an enum or field name is a letter or '_', then letters, digits and '_'");
  }
  // The ENUMS reader takes a keyword as a name unless it is reserved there.
  if (keyword_token(name) && is_reserved_in_section(name, "ENUMS")) {
    return refuse_name(name, reserved_word_message(name, "ENUMS"));
  }
  return true;
}

bool check_enum_reference(std::string_view enum_name, std::string_view field_name) {
  if (!check_dotted_identifier(enum_name) || !check_identifier(field_name)) return false;
  for (std::size_t start = 0;;) {
    const std::size_t dot = enum_name.find('.', start);
    const std::string_view segment = enum_name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (!refuse_keyword_in_reference(enum_name, segment)) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return refuse_keyword_in_reference(field_name, field_name);
}

bool check_dotted_identifier(std::string_view path) {
  if (!is_source_dotted_identifier(path)) return refuse_identifier(path);
  for (std::size_t start = 0;;) {
    const std::size_t dot = path.find('.', start);
    const std::string_view segment = path.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (is_value_word(segment)) return refuse_name(path, value_word_message(segment));
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool append_double_text(std::string& out, double value) {
  if (!std::isfinite(value)) {
    zelk_error("[zelk] Non-finite float cannot be written to .zelk").raise();
    return false;
  }
  append_decimal_number(out, value);
  return true;
}

bool append_float_text(std::string& out, double value) {
  if (!std::isfinite(value) || std::fabs(value) >= kFloatOverflow) {
    zelk_error("[zelk] Non-finite float cannot be written to .zelk").raise();
    return false;
  }
  // Past the largest float but below the overflow bound, the nearest float is the largest.
  const float narrowed = std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())
                             ? std::copysign(std::numeric_limits<float>::max(), static_cast<float>(value > 0 ? 1 : -1))
                             : static_cast<float>(value);
  append_plain_number(out, narrowed);
  out += 'f';
  return true;
}

int bool_like(PyObject* obj) {
  if (PyBool_Check(obj)) return obj == Py_True ? 1 : 0;
  if (is_numpy_bool(obj)) {
    const int truth = PyObject_IsTrue(obj);
    if (truth >= 0) return truth;
    if (!drop_ordinary_error()) return -2;
  }
  return -1;
}

std::string ValuePlace::text() const {
  std::string out(path);
  if (index) out += "[" + std::to_string(*index) + "]";
  if (!key.empty()) {
    out += '.';
    out += key;
  }
  return out;
}

namespace {

// The refusal of an int no 64-bit Long holds, with its digits and place; false, the error set.
bool refuse_beyond_long(PyObject* index, const ValuePlace& place) {
  PyRef digits = PyRef::steal(PyObject_Str(index));
  if (!digits) return false;
  std::string_view text;
  if (!utf8_of(digits.get(), text)) return false;
  const bool below = text.starts_with('-');
  zelk_error("[zelk] Integer " + std::string(text) + " at '" + place.text() + "' exceeds QelScript's Long range (" +
             (below ? "i64::MIN = " + std::to_string(std::numeric_limits<std::int64_t>::min())
                    : "i64::MAX = " + std::to_string(std::numeric_limits<std::int64_t>::max())) +
             "); pass it as a str, or as a float for the nearest double")
      .raise();
  return false;
}

}  // namespace

bool format_scalar(PyObject* value, std::string& out, const ValuePlace& place) {
  // 1. A bool first, so True is "true", not 1.
  const int truth = bool_like(value);
  if (truth == -2) return false;
  if (truth >= 0) {
    out += truth != 0 ? "true" : "false";
    return true;
  }
  // 2. An integer that fits 64 bits.
  if (PyRef index = PyRef::steal(PyNumber_Index(value))) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (overflow == 0 && !(v == -1 && PyErr_Occurred())) {
      out += std::to_string(v);
      return true;
    }
    if (overflow != 0) return refuse_beyond_long(index.get(), place);
  }
  // Each form is tried in turn, so an ordinary error of one (a TypeError) is dropped; one
  // that must pass through (KeyboardInterrupt in a value's __index__) stops the call.
  if (PyErr_Occurred() && !drop_ordinary_error()) return false;
  // 3. Any other number, as a double.
  const double d = PyFloat_AsDouble(value);
  if (!(d == -1.0 && PyErr_Occurred())) return append_double_text(out, d);
  if (!drop_ordinary_error()) return false;
  // 4. A str.
  if (PyUnicode_Check(value)) {
    std::string_view text;
    if (!utf8_of(value, text)) return false;
    append_zelk_string_literal(out, text);
    return true;
  }
  PyRef repr = PyRef::steal(PyObject_Repr(value));
  if (!repr) return false;
  std::string_view repr_text;
  if (!utf8_of(repr.get(), repr_text)) return false;
  zelk_error("Cannot format Python value as .zelk scalar: " + std::string(repr_text)).raise();
  return false;
}

namespace {

// Only a value of a type other than these can run Python code while it is converted, and so
// change the dict being read.
bool converts_without_python_code(PyObject* value) {
  return PyBool_Check(value) || PyLong_CheckExact(value) || PyFloat_CheckExact(value) ||
         PyUnicode_CheckExact(value);
}

// Whether the dict still holds exactly the keys of the snapshot `items` (same count, every
// key present); sets the RuntimeError and answers false when not.
bool keys_unchanged(PyObject* dict, PyObject* items, Py_ssize_t size) {
  if (PyDict_Size(dict) != size) {
    PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
    return false;
  }
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* key = PyTuple_GetItem(PyList_GetItem(items, i), 0);
    if (key == nullptr) return false;
    const int present = PyDict_Contains(dict, key);
    if (present < 0) return false;
    if (present == 0) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary keys changed during iteration");
      return false;
    }
  }
  return true;
}

}  // namespace

bool format_object(PyObject* dict, std::string& out, const ValuePlace& place) {
  // A snapshot of the items: a value's own conversion code may change the dict, which is
  // then reported instead of read half-changed. The keys are checked after every conversion
  // that can run such code (the last one included), so a key swapped for another at the
  // same size is caught too; plain values run none and need no check.
  const Py_ssize_t size = PyDict_Size(dict);
  PyRef items = PyRef::steal(PyDict_Items(dict));
  if (!items) return false;
  out += "{ ";
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* pair = PyList_GetItem(items.get(), i);
    PyObject* key = PyTuple_GetItem(pair, 0);
    PyObject* item = PyTuple_GetItem(pair, 1);
    if (key == nullptr || item == nullptr) return false;
    std::string_view name;
    if (!str_argument("format_object", "key", key, name) || !check_identifier(name)) return false;
    if (i > 0) out += ", ";
    out += name;
    out += " = ";
    if (!format_scalar(item, out, place.member(name))) return false;
    if (!converts_without_python_code(item) && !keys_unchanged(dict, items.get(), size)) return false;
  }
  out += " }";
  return true;
}

}  // namespace zelk::py
