/*
 * Turns a script tree back into .zelk text, and writes single values for callers that need no
 * whole script. The script writer appends to one string in a fixed order: configuration, enums,
 * then data, where simple properties come first, tables next and group arrays last, whatever their
 * order in the tree. Each data value written goes through a visitor that adds its literal form,
 * after an optional copy in which enum values are replaced by their integers. One map of enum
 * renames serves both the declarations and the values, so the two agree. The only failure raised
 * here is a NaN, which ends the writing with an error naming its path.
 */
#include "Runtime/zelk_text_writer.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <string_view>

#include "Common/number_text.h"
#include "Common/zelk_string_literal.h"
#include "Runtime/qel_data.h"

namespace zelk {
namespace {

Status non_finite(const std::string& path) {
  return Err(fmt::format("non-finite number at '{}' cannot be written as .zelk", path));
}

// An infinity has no literal of its own: a number too large for its width reads back as the
// infinity of its sign, so that is what is written. A NaN has no such form and stays refused.
// True when `value` is not finite (written, or refused in `st`).
template <class F>
bool write_non_finite(std::string& out, F value, std::string_view suffix, const std::string* path, Status& st) {
  if (std::isfinite(value)) return false;
  // NaN is tested before the sign because every comparison with it is false: `value < 0` would
  // send it to the positive branch and it would be written as 1e999. Without a path the error text
  // stays empty, which is enough to tell the caller that the value failed.
  if (std::isnan(value)) {
    st = path != nullptr ? non_finite(*path) : Status(Err(std::string()));
    return true;
  }
  // The exponent is far past what a double can hold (about 1.8e308), so negative infinity in a
  // Float becomes `-1e999f`, while a Double, whose suffix is empty, becomes `-1e999`.
  out += value < 0 ? "-1e999" : "1e999";
  out += suffix;
  return true;
}

// Value trees are bounded by the syntax tree's own depth limit (kMaxAstDepth), which every
// builder keeps, so this walk recurses at most that deep.
class ValueWriter {
 public:
  /// `path` names the value in error texts: one buffer for the whole walk, a segment
  /// appended on the way down and cut off on the way back; it comes back unchanged. Without
  /// one the walk spells no path, and a failure's text is empty: the caller writes the
  /// value again with a path to learn it (failures are rare, paths on every value are not).
  ValueWriter(std::string& out, bool compact, const EnumRenames& renames, std::string* path)
      : out_(out), sep_(compact ? "," : ", "), assign_(compact ? "=" : " = "), renames_(renames), path_(path) {}

  Status write(const AstValue& value) {
    // Overload resolution picks the `node` for the held alternative. A plain overload wins over
    // the template at the end of the set on an equal match, so the template takes only the types
    // that have no overload of their own.
    return std::visit([&](const auto& node) { return this->node(node); }, value.node);
  }

 private:
  Status list(const std::vector<AstValue>& items) {
    // The length of the path before this list; cutting back to it drops an element's index
    // together with anything deeper. The cut comes before the status is tested, so a failing
    // element leaves the path restored too; its error text was already formatted by then.
    const std::size_t base = path_ != nullptr ? path_->size() : 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out_ += sep_;
      if (path_ != nullptr) append_index(*path_, i);
      Status st = write(items[i]);
      if (path_ != nullptr) path_->resize(base);
      if (!st) return st;
    }
    return {};
  }

  Status node(const AstValue::Integer& n) {
    append_integer(n.value);
    return {};
  }
  Status node(const AstValue::Long& n) {
    append_integer(n.value);
    // The suffix keeps a Long apart from an Integer of the same value: 5 is written `5L` here and
    // `5` there.
    out_ += 'L';
    return {};
  }
  template <class I>
  void append_integer(I value) {
    char digits[24];  // any 64-bit integer with its sign
    // The longest case, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room and its error code is not looked at.
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  }
  Status node(const AstValue::Float& n) {
    Status st;
    if (write_non_finite(out_, n.value, "f", path_, st)) return st;
    append_plain_number(out_, n.value);
    out_ += 'f';
    return {};
  }
  Status node(const AstValue::Double& n) {
    Status st;
    if (write_non_finite(out_, n.value, "", path_, st)) return st;
    append_decimal_number(out_, n.value);
    return {};
  }
  Status node(const AstValue::ScientificNotation& n) {
    Status st;
    if (write_non_finite(out_, n.value, "", path_, st)) return st;
    append_scientific_number(out_, n.value);
    return {};
  }
  Status node(const AstValue::String& n) {
    append_zelk_string_literal(out_, n.value);
    return {};
  }
  Status node(const AstValue::InterpolatedString& n) {
    out_ += '$';
    // The template is written as it stands, with its expressions unevaluated, behind the `$` that
    // sets it apart from a plain string.
    append_zelk_string_literal(out_, n.template_);
    return {};
  }
  Status node(const AstValue::Boolean& n) {
    out_ += n.value ? "true" : "false";
    return {};
  }
  Status node(const AstValue::HexColor& n) {
    out_ += n.value;
    return {};
  }
  Status node(const AstValue::Date& n) {
    out_ += n.value;
    return {};
  }
  Status node(const AstValue::Timestamp& n) {
    out_ += n.value;
    return {};
  }
  Status node(const AstValue::Null&) {
    out_ += "null";
    return {};
  }
  Status node(const AstValue::Array& n) {
    out_ += '[';
    Status st = list(n.values);
    out_ += ']';
    return st;
  }
  Status node(const AstValue::NestedArray& n) {
    out_ += '[';
    Status st = list(n.values);
    out_ += ']';
    return st;
  }
  Status node(const AstValue::Object& n) {
    out_ += '{';
    for (std::size_t i = 0; i < n.properties.size(); ++i) {
      if (i > 0) out_ += sep_;
      const ObjectProperty& p = n.properties[i];
      out_ += p.key;
      out_ += assign_;
      const std::size_t base = path_ != nullptr ? path_->size() : 0;
      if (path_ != nullptr) {
        *path_ += '.';
        *path_ += p.key;
      }
      Status st = write(p.value);
      if (path_ != nullptr) path_->resize(base);
      // Leaves at once, without the closing brace, so a failure can leave half a value in `out_`.
      // A caller that goes on using the buffer has to cut it back itself.
      if (!st) return st;
    }
    out_ += '}';
    return {};
  }
  Status node(const AstValue::PrefixedConstructor& n) {
    out_ += n.prefix;
    out_ += ":(";
    Status st = list(n.arguments);
    out_ += ')';
    return st;
  }
  Status node(const AstValue::EnumValue& n) {
    // Looked up by the name the value carries; an enum missing from the map keeps that name.
    auto renamed = renames_.find(n.enum_name);
    out_ += renamed == renames_.end() ? n.enum_name : renamed->second;
    out_ += '.';
    out_ += n.value;
    return {};
  }
  template <class Other>
  Status node(const Other&) {
    return {};  // nodes without a literal form (calls, expressions, ...) have no text
  }

  // The writer owns none of what it refers to: the output, the renames and the path must outlive
  // it. The two separators view string literals, so they stay valid.
  std::string& out_;
  std::string_view sep_;
  std::string_view assign_;
  const EnumRenames& renames_;
  std::string* path_;
};

void write_config_value(std::string& out, const ConfigValue& value) {
  if (const auto* s = value.as<ConfigValue::String>()) {
    append_zelk_string_literal(out, s->value);
  } else if (const auto* f = value.as<ConfigValue::Features>()) {
    // The features become one string literal, not a list: the entries `a` and `b` are written as
    // the single text `a,b`.
    std::string joined;
    for (std::size_t i = 0; i < f->value.size(); ++i) {
      if (i > 0) joined += ',';
      joined += f->value[i];
    }
    append_zelk_string_literal(out, joined);
  } else if (const auto* fl = value.as<ConfigValue::Float>()) {
    append_plain_number(out, fl->value);
    out += 'f';
  } else {
    value.fmt(out);  // integers, booleans, dates, timestamps and the quoted mode words
  }
}

}  // namespace

// Works on a copy of `path`, which the walk may extend while the caller's string stays untouched.
// On failure `out` keeps what was appended before the error.
Status write_value_text(std::string& out, const AstValue& value, bool compact, const EnumRenames& renames,
                        const std::string& path) {
  std::string buffer = path;
  return ValueWriter(out, compact, renames, &buffer).write(value);
}

// Builds a new tree and leaves `value` as it was, descending into arrays, constructor arguments
// and object properties. With a field `Red = 2` declared in `Color`, `Color.Red` becomes the
// integer 2. Names are compared as the tree holds them, before any rename. An enum value with no
// matching declaration, or whose field has no number, is copied as it is and so is still written
// by name.
AstValue flatten_enum_values(const AstValue& value, const EnumsSection& enums) {
  if (const auto* e = value.as<AstValue::EnumValue>()) {
    for (const EnumDeclaration& d : enums.entries) {
      if (d.name != e->enum_name) continue;
      for (const EnumField& f : d.fields) {
        if (f.name == e->value && f.value) return AstValue(AstValue::Integer{*f.value});
      }
    }
    return value.clone();
  }
  auto flatten_all = [&](const std::vector<AstValue>& items) {
    std::vector<AstValue> out;
    out.reserve(items.size());
    for (const AstValue& item : items) out.push_back(flatten_enum_values(item, enums));
    return out;
  };
  if (const auto* a = value.as<AstValue::Array>()) return AstValue(AstValue::Array{flatten_all(a->values)});
  if (const auto* a = value.as<AstValue::NestedArray>()) {
    return AstValue(AstValue::NestedArray{flatten_all(a->values), a->level});
  }
  if (const auto* c = value.as<AstValue::PrefixedConstructor>()) {
    return AstValue(AstValue::PrefixedConstructor{c->prefix, flatten_all(c->arguments)});
  }
  if (const auto* o = value.as<AstValue::Object>()) {
    std::vector<ObjectProperty> props;
    props.reserve(o->properties.size());
    for (const ObjectProperty& p : o->properties) {
      props.push_back(ObjectProperty{p.key, flatten_enum_values(p.value, enums)});
    }
    return AstValue(AstValue::Object{std::move(props)});
  }
  return value.clone();
}

Result<std::string> to_zelk_string(const TextWriterOptions& options, const QelScript& script) {
  const bool compact = options.compact;
  const std::string_view nl = compact ? "" : "\n";
  const std::string_view sp = compact ? "" : " ";
  const std::string_view assign = compact ? "=" : " = ";
  const std::string_view separator = compact ? "," : ", ";
  std::string indent;
  // Compact output wins over `indent`. With an empty unit the doubled indent below is empty as
  // well, so the writing code needs no separate case.
  if (options.indent && !compact) indent = options.use_tabs ? std::string("\t") : std::string(options.indent_width, ' ');
  const std::string indent2 = indent + indent;

  std::string out;
  if (options.write_config && script.config) {
    out += "@CONFIG(";
    out += nl;
    const auto& entries = script.config->entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) {
        out += ',';
        out += nl;
      }
      out += indent;
      out += entries[i].key;
      out += sp;
      out += "->";
      out += sp;
      write_config_value(out, entries[i].value);
    }
    out += nl;
    out += ')';
    out += nl;
    out += nl;
    // Line breaks are empty in compact mode, so this one space is what separates the section from
    // the next.
    if (compact) out += ' ';
  }

  // Built even when enums are flattened, since values that could not be turned into integers are
  // still written by name.
  const EnumRenames renames = script.enums ? enum_renames(*script.enums) : EnumRenames{};
  if (script.enums && !options.flatten_enums) {
    out += "@ENUMS(";
    out += nl;
    for (const EnumDeclaration& d : script.enums->entries) {
      out += indent;
      auto renamed = renames.find(d.name);
      out += renamed == renames.end() ? d.name : renamed->second;
      out += sp;
      out += '{';
      out += nl;
      for (std::size_t i = 0; i < d.fields.size(); ++i) {
        if (i > 0) {
          out += ',';
          out += nl;
        }
        out += indent2;
        out += d.fields[i].name;
        // A field without a number is written as its bare name; none is made up for it.
        if (d.fields[i].value) {
          out += sp;
          out += '=';
          out += sp;
          fmt::format_to(std::back_inserter(out), "{}", *d.fields[i].value);
        }
      }
      out += nl;
      out += indent;
      out += '}';
      out += nl;
    }
    out += ')';
    out += nl;
    out += nl;
    if (compact) out += ' ';
  }

  if (script.data) {
    const EnumsSection* flatten = options.flatten_enums && script.enums ? &*script.enums : nullptr;
    // The path of a value that failed, for its error text: `spell_path` writes the path of the
    // entry, and the value is written again to name the place inside it.
    std::string value_path;
    auto write_node = [&](const AstValue& node, auto&& spell_path) -> Status {
      const std::size_t mark = out.size();
      if (Status st = ValueWriter(out, compact, renames, nullptr).write(node); st) return st;
      // Removes the partial text of the failed first pass, such as `[1, ` before a NaN, so that
      // the second pass starts from the same place. It walks the same node with the same settings
      // and therefore fails at the same value, this time with a path.
      out.resize(mark);
      spell_path(value_path);
      return ValueWriter(out, compact, renames, &value_path).write(node);
    };
    auto value = [&](const AstValue& v, auto&& spell_path) -> Status {
      if (flatten == nullptr) return write_node(v, spell_path);
      // The flattened copy is a temporary that lives until the call returns, which covers both
      // passes over it.
      return write_node(flatten_enum_values(v, *flatten), spell_path);
    };
    // Table and group-array paths, spelled in one buffer.
    std::string line_path;
    auto spell_line_path = [&](const std::vector<std::string>& names) {
      line_path.clear();
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) line_path += '.';
        line_path += names[i];
      }
    };
    out += "@DATA(";
    out += nl;
    bool wrote_simple = false;
    for (const DataEntry& e : script.data->entries) {
      const auto* p = e.as<DataEntry::SimpleProperty>();
      if (p == nullptr) continue;
      // A flag rather than the loop index decides on the comma, because entries of other kinds are
      // skipped: a table in first place must not put a comma before the first simple property.
      if (wrote_simple) {
        out += ',';
        out += nl;
      }
      out += indent;
      out += p->name;
      out += assign;
      Status st = value(p->value, [&](std::string& path) { path.assign(p->name); });
      if (!st) return Err(std::move(st).error());
      wrote_simple = true;
    }
    // Tables and group arrays take no comma before them: each line of tier two stands alone.
    bool wrote_grouped = false;
    // Breaks the line before a table or group array. After simple properties the first one gets
    // two breaks, which leaves a blank line; later ones get one, and with no simple property the
    // first gets none, as the section's opening already ended its line. Compact output uses a
    // space instead: `@DATA(a=1 t: x=1,y=2 g:: 3,4)`.
    auto open_group_line = [&] {
      if (wrote_grouped || wrote_simple) {
        out += nl;
        if (!wrote_grouped && wrote_simple) out += nl;
        if (compact) out += ' ';
      }
      wrote_grouped = true;
      out += indent;
    };
    for (const DataEntry& e : script.data->entries) {
      const auto* t = e.as<DataEntry::TableProperty>();
      if (t == nullptr) continue;
      open_group_line();
      // The buffer serves twice: as the line's heading, where `a` and `b` give `a.b`, and as the
      // start of the path in an error. It must therefore stay unchanged until the line's last
      // value is written.
      spell_line_path(t->path);
      out += line_path;
      out += ": ";
      for (std::size_t i = 0; i < t->properties.size(); ++i) {
        if (i > 0) out += separator;
        const PropertyAssignment& prop = t->properties[i];
        out += prop.name;
        out += assign;
        Status st = value(prop.value, [&](std::string& path) {
          path.assign(line_path);
          path += '.';
          path += prop.name;
        });
        if (!st) return Err(std::move(st).error());
      }
    }
    for (const DataEntry& e : script.data->entries) {
      const auto* g = e.as<DataEntry::GroupArray>();
      if (g == nullptr) continue;
      open_group_line();
      spell_line_path(g->path);
      out += line_path;
      out += ":: ";
      for (std::size_t i = 0; i < g->items.size(); ++i) {
        if (i > 0) out += separator;
        Status st = value(g->items[i], [&](std::string& path) {
          path.assign(line_path);
          append_index(path, i);
        });
        if (!st) return Err(std::move(st).error());
      }
    }
    // Only grouped lines get a break before the closing parenthesis; after simple properties alone
    // it follows the last value directly.
    if (wrote_grouped) out += nl;
    out += ')';
  }

  if (!compact && !options.indent) {
    // Without indentation: no trailing blanks, and a run of empty lines keeps only its first.
    std::string tidy;
    tidy.reserve(out.size());
    bool previous_empty = false;
    std::size_t start = 0;
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      std::string_view line(out.data() + start, (end == std::string::npos ? out.size() : end) - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
      const bool empty = line.empty();
      if (!(empty && previous_empty)) {
        tidy += line;
        // Added after the last line too, so text that ended in `)` gains a final line break in
        // this mode.
        tidy += '\n';
      }
      // Set for dropped lines as well, so a run of any length shrinks to one: three empty lines in
      // a row leave the first.
      previous_empty = empty;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    out = std::move(tidy);
  }
  return out;
}

}  // namespace zelk
