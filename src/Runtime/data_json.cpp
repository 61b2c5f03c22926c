#include "Runtime/data_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Builtins/Core/value_json.h"

namespace zelk {
namespace {

// One open container of the walk: a list (array or tuple) or an object, and how far it got.
struct Frame {
  ListRef list;
  ObjectRef object;
  std::size_t index = 0;
};

template <class I>
void append_integer(std::string& out, I value) {
  // Room for the digits and sign of any 64-bit integer.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

class Writer {
 public:
  /// `indent` null: compact layout.
  Writer(std::string& out, const std::string* indent, std::size_t base_depth)
      : out_(out), indent_(indent), base_(base_depth) {}

  void write(const DataValue& value) {
    open(value);
    drain();
  }
  void write_list(const DataList& items) {
    open_list(ListRef(&items));
    drain();
  }
  void write_object(const DataObject& members) {
    open_object(ObjectRef(&members));
    drain();
  }

 private:
  // The depth of a value written now: the base plus one per open container.
  std::size_t depth() const { return base_ + stack_.size(); }

  void line_break(std::size_t level) {
    out_.push_back('\n');
    for (std::size_t i = 0; i < level; ++i) out_ += *indent_;
  }

  // Before the next item of the innermost container.
  void separator(std::size_t index) {
    if (index > 0) out_.push_back(',');
    if (indent_ != nullptr) line_break(depth());
  }

  void key(std::string_view name) {
    append_json_string(out_, name);
    out_ += indent_ != nullptr ? ": " : ":";
  }

  void close(char bracket) {
    stack_.pop_back();
    if (indent_ != nullptr) line_break(depth());
    out_.push_back(bracket);
  }

  void open_list(ListRef items) {
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    out_.push_back('[');
    stack_.push_back(Frame{items, {}, 0});
  }

  void open_object(ObjectRef members) {
    if (members.empty()) {
      out_ += "{}";
      return;
    }
    out_.push_back('{');
    stack_.push_back(Frame{{}, members, 0});
  }

  // An enum is a fixed object of three scalars, so it is written in one go.
  void write_enum(const DataEnum& e) {
    const std::size_t inner = depth() + 1;
    out_.push_back('{');
    if (indent_ != nullptr) line_break(inner);
    key("enum_name");
    append_json_string(out_, e.enum_name);
    out_.push_back(',');
    if (indent_ != nullptr) line_break(inner);
    key("field_name");
    append_json_string(out_, e.field_name);
    out_.push_back(',');
    if (indent_ != nullptr) line_break(inner);
    key("value");
    append_integer(out_, e.value);
    if (indent_ != nullptr) line_break(depth());
    out_.push_back('}');
  }

  // An infinity as a number too large for a double (see append_json_number).
  template <class F>
  void number(F value) {
    append_json_number(out_, value);
  }

  // Writes a scalar whole, or the opening of a container (pushing a frame when non-empty).
  void open(const DataValue& value) {
    switch (value.kind()) {
      case DataKind::Null: out_ += "null"; break;
      case DataKind::Bool: out_ += *value.as_bool() ? "true" : "false"; break;
      case DataKind::Int: append_integer(out_, *value.as_int()); break;
      case DataKind::Long: append_integer(out_, *value.as_long()); break;
      case DataKind::Float: number(*value.as_float()); break;
      case DataKind::Double: number(*value.as_double()); break;
      case DataKind::String:
      case DataKind::Date:
      case DataKind::Timestamp:
      case DataKind::HexColor:
      case DataKind::Blob:
      case DataKind::Regex: append_json_string(out_, *value.as_text()); break;
      case DataKind::Array:
      case DataKind::Tuple: open_list(value.list_ref()); break;
      case DataKind::Object: open_object(value.object_ref()); break;
      case DataKind::Enum: write_enum(*value.as_enum()); break;
    }
  }

  void drain() {
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      const DataValue* next = nullptr;
      if (frame.list) {
        if (frame.index == frame.list.size()) {
          close(']');
          continue;
        }
        separator(frame.index);
        next = &frame.list[frame.index++];
      } else {
        if (frame.index == frame.object.size()) {
          close('}');
          continue;
        }
        separator(frame.index);
        const MemberRef member = frame.object.member(frame.index++);
        key(member.first);
        next = &member.second;
      }
      // `frame` may dangle from here on: opening a container pushes.
      open(*next);
    }
  }

  std::string& out_;
  const std::string* indent_;
  std::size_t base_;
  std::vector<Frame> stack_;
};

}  // namespace

void data_value_to_json(const DataValue& value, std::string& out) { Writer(out, nullptr, 0).write(value); }

void data_value_to_json_pretty(const DataValue& value, std::string& out, const JsonPrettyState& state) {
  Writer(out, &state.indent, state.depth).write(value);
}

void data_map_to_json(const DataObject& map, std::string& out) { Writer(out, nullptr, 0).write_object(map); }

void data_map_to_json_pretty(const DataObject& map, std::string& out, const JsonPrettyState& state) {
  Writer(out, &state.indent, state.depth).write_object(map);
}

void data_values_to_json(const DataList& items, std::string& out) { Writer(out, nullptr, 0).write_list(items); }

void data_values_to_json_pretty(const DataList& items, std::string& out, const JsonPrettyState& state) {
  Writer(out, &state.indent, state.depth).write_list(items);
}

}  // namespace zelk
