#include "Compiler/Core/ValueResolution/data_walk.h"

#include <fmt/format.h>

#include <iterator>
#include <utility>

namespace zelk::value_resolution {

bool is_pending(const AstValue& v) {
  if (v.is<AstValue::Identifier>() || v.is<AstValue::QuickFuncCall>() || v.is<AstValue::Expression>()) return true;
  if (auto* s = v.as<AstValue::InterpolatedString>()) return !s->expressions.empty();
  return false;
}

// The last name segment of a path ("DATA.a.b" gives b; "DATA.a[2]" gives nothing).
std::string_view last_name_segment(std::string_view path) {
  if (!path.empty() && path.back() == ']') return {};
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
}

// The path one segment up ("DATA.a.b" gives DATA.a, "DATA.a[2]" gives DATA.a); empty at
// the top.
std::string_view parent_path(std::string_view path) {
  const std::size_t cut = path.find_last_of(".[");
  if (cut == std::string_view::npos || cut == 0) return {};
  return path.substr(0, cut);
}

void ASTWalker::walk(DataSection& data) {
  // Sized once for the values written at the top of an entry or a table (nested values add
  // more): maps that grow rehash every path they hold so far.
  std::size_t written = 0, tables = 0;
  for (const DataEntry& entry : data.entries) {
    if (auto* t = entry.as<DataEntry::TableProperty>()) {
      written += t->properties.size();
      tables += t->path.size();
    } else if (auto* g = entry.as<DataEntry::GroupArray>()) {
      written += g->items.size();
      tables += g->path.size();
    } else {
      ++written;
    }
  }
  nodes.reserve(nodes.size() + written);
  wholes.reserve(wholes.size() + tables);
  paths.reserve(paths.size() + written + tables);
  for (DataEntry& entry : data.entries) {
    scope_ = std::make_shared<ScopeContext>();
    if (auto* p = entry.as<DataEntry::SimpleProperty>()) {
      const std::string_view path = child_path("DATA", p->name);
      replace_tables_at(path);
      register_variable(p->name, path);
      visit(p->value, path, 0, p->declared_type ? &*p->declared_type : nullptr);
    } else if (auto* o = entry.as<DataEntry::ObjectProperty>()) {
      const std::string_view path = child_path("DATA", o->name);
      replace_tables_at(path);
      register_variable(o->name, path);
      if (o->value) visit(*o->value, path, 0);
    } else if (auto* t = entry.as<DataEntry::TableProperty>()) {
      const std::string_view base = table_path(t->path);
      WholeValue& table = whole(base, false, false);
      // Sized once: a map that grows rehashes every key it holds so far.
      if (!table.array) table.members.reserve(table.members.size() + t->properties.size());
      scope_->reserve(t->properties.size());
      std::vector<std::string_view> member_paths;
      member_paths.reserve(t->properties.size());
      for (const PropertyAssignment& property : t->properties) {
        const std::string_view path = child_path(base, property.name);
        replace_tables_at(path);
        add_member(table, property.name, path);
        register_variable(property.name, path);
        member_paths.push_back(path);
      }
      for (std::size_t i = 0; i < t->properties.size(); ++i) {
        const auto& declared = t->properties[i].declared_type;
        visit(t->properties[i].value, member_paths[i], 0, declared ? &*declared : nullptr);
      }
    } else if (auto* g = entry.as<DataEntry::GroupArray>()) {
      // The array is a member of the table its dotted name lies in, as a table is, so that
      // a name for that table (or for a root made only of group arrays) holds it too.
      std::string_view base = "DATA";
      if (!g->path.empty()) {
        base = table_path(std::span<const std::string>(g->path).first(g->path.size() - 1));
        const std::string& last = g->path.back();
        const std::string_view path = child_path(base, last);
        if (g->path.size() > 1) add_member(whole(base, false, false), last, path);
        base = path;
      }
      // A group array written again replaces the earlier one, item by item.
      WholeValue& group = whole(base, true, true);
      // A value written at the path before is replaced whole: the array has no node (the
      // path stays listed once, as the node's).
      if (auto node = nodes.find(base); node != nodes.end()) nodes.erase(node);
      std::vector<std::string_view> item_paths;
      item_paths.reserve(g->items.size());
      for (std::size_t i = 0; i < g->items.size(); ++i) {
        item_paths.push_back(item_path(base, i));
        group.members.insert_or_assign(std::string(item_paths.back().substr(base.size())), item_paths.back());
      }
      for (std::size_t i = 0; i < g->items.size(); ++i) visit(g->items[i], item_paths[i], 0, nullptr, base);
    }
  }
}

std::string_view ASTWalker::child_path(std::string_view path, std::string_view name) {
  scratch_.assign(path);
  scratch_ += '.';
  scratch_ += name;
  return texts_.store(scratch_);
}

std::string_view ASTWalker::item_path(std::string_view path, std::size_t index) {
  scratch_.assign(path);
  fmt::format_to(std::back_inserter(scratch_), "[{}]", index);
  return texts_.store(scratch_);
}

WholeValue& ASTWalker::whole(std::string_view path, bool array, bool fresh) {
  auto [it, added] = wholes.try_emplace(path);
  if (added && nodes.find(path) == nodes.end()) paths.push_back(path);
  WholeValue& value = it.value();
  if (added || fresh) {
    value.array = array;
    value.members.clear();
  }
  return value;
}

std::string_view ASTWalker::table_path(std::span<const std::string> segments) {
  std::string_view path = "DATA";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string_view next = child_path(path, segments[i]);
    if (i > 0) add_member(whole(path, false, false), segments[i], next);
    path = next;
  }
  return path;
}

// A value written whole at `path` replaces what tables and group arrays wrote under it
// before; those written after it are added to it, an object's members beside its own.
void ASTWalker::replace_tables_at(std::string_view path) {
  if (auto it = wholes.find(path); it != wholes.end() && !it->second.array) it.value().members.clear();
}

// A group array's value is its items alone: the store keeps a table written at its path
// (or under it) beside the array, never inside it.
void ASTWalker::add_member(WholeValue& parent, const std::string& key, std::string_view path) {
  if (!parent.array) parent.members.insert_or_assign(key, path);
}

void ASTWalker::register_variable(const std::string& name, std::string_view path) {
  // Copy on write: pending nodes hold the map as it was when they were met.
  if (scope_.use_count() > 1) scope_ = std::make_shared<ScopeContext>(*scope_);
  scope_->insert_or_assign(name, path);
}

void ASTWalker::index(std::string_view path, AstValue& node) {
  auto [it, added] = nodes.try_emplace(path, &node);
  if (!added) {
    // A repeated key: the later value is the one stored.
    it.value() = &node;
    return;
  }
  if (wholes.find(path) != wholes.end()) return;  // listed already, as a whole
  paths.push_back(path);
}

const TextMap<std::vector<std::size_t>>& ASTWalker::by_last_segment() {
  if (!by_last_segment_) {
    by_last_segment_.emplace();
    for (std::size_t id = 0; id < paths.size(); ++id) {
      if (std::string_view last = last_name_segment(paths[id]); !last.empty()) {
        (*by_last_segment_)[std::string(last)].push_back(id);
      }
    }
  }
  return *by_last_segment_;
}

void ASTWalker::visit(AstValue& value, std::string_view path, std::size_t depth, const DataType* declared,
                      std::string_view list_path) {
  if (error) return;
  if (depth > kMaxAstDepth) {
    error = fmt::format("DATA value at {} nested deeper than {} levels", path, kMaxAstDepth);
    return;
  }
  index(path, value);
  if (is_pending(value)) {
    PendingKind kind = value.is<AstValue::Identifier>()      ? PendingKind::Name
                       : value.is<AstValue::QuickFuncCall>() ? PendingKind::Call
                       : value.is<AstValue::Expression>()    ? PendingKind::Expression
                                                             : PendingKind::Interpolation;
    pending.push_back(
        PendingNode{&value, path, kind, scope_, {}, {}, {}, PendingState::Waiting, depth, declared, list_path});
    return;
  }
  // The items of an array know it (its items are of one kind); a tuple's may be of several.
  auto items = [&](std::vector<AstValue>& list, bool array) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      visit(list[i], item_path(path, i), depth + 1, nullptr, array ? path : std::string_view{});
    }
  };
  if (auto* a = value.as<AstValue::Array>()) {
    items(a->values, true);
  } else if (auto* n = value.as<AstValue::NestedArray>()) {
    items(n->values, true);
  } else if (auto* c = value.as<AstValue::PrefixedConstructor>()) {
    items(c->arguments, false);
  } else if (auto* o = value.as<AstValue::Object>()) {
    // An object's keys are names inside the object only: a sibling after it names the
    // table's or the root's entries, not the object's members.
    std::shared_ptr<ScopeContext> outer = scope_;
    std::vector<std::string_view> member_paths;
    member_paths.reserve(o->properties.size());
    for (const ObjectProperty& p : o->properties) {
      member_paths.push_back(child_path(path, p.key));
      register_variable(p.key, member_paths.back());
    }
    for (std::size_t i = 0; i < o->properties.size(); ++i) visit(o->properties[i].value, member_paths[i], depth + 1);
    scope_ = std::move(outer);
  }
}

void BodyNames::statements(const std::vector<Statement>& list, std::size_t depth) {
  for (const Statement& s : list) statement(s, depth);
}

void BodyNames::statement(const Statement& s, std::size_t depth) {
  if (depth > kMaxAstDepth) return;
  const std::size_t d = depth + 1;
  // The value is read before the name it is given to exists: in `let c = c` the second `c`
  // is a DATA value, and the call waits for it.
  for_each_child_of_statement(
      s, [&](const Statement& child) { statement(child, d); }, [&](const Expression& x) { expression(x, d); },
      [&](const AstValue& v) { value(v, d); });
  if (auto* a = s.as<Statement::Assignment>()) {
    declared.insert(a->variable);
  } else if (auto* a = s.as<Statement::ArithmeticAssignment>()) {
    declared.insert(a->variable);
  } else if (auto* v = s.as<Statement::VariableDeclaration>()) {
    declared.insert(v->variable_name);
  } else if (auto* o = s.as<Statement::ObjectCreation>()) {
    declared.insert(o->variable);
  }
}

void BodyNames::note_read(std::string name) {
  const std::string_view head = std::string_view(name).substr(0, name.find('.'));
  if (!declared.contains(std::string(head))) read.push_back(std::move(name));
}

void BodyNames::expression(const Expression& e, std::size_t depth) {
  if (depth > kMaxAstDepth) return;
  const std::size_t d = depth + 1;
  if (auto* id = e.as<Expression::Identifier>()) {
    note_read(id->name);
    return;
  }
  // A member path read from a name (`app.db.port`) reads that path alone, not its foot `app`
  // nor the shorter paths inside it: a call written under the table `app` that reads
  // `app.name` waits for that value, not for the table holding the call itself.
  bool path_read = false;
  auto read_member = [&](const Expression::PropertyAccess& p) {
    if (path_read || !p.object) return;
    if (auto text = property_path_text(*p.object, p.property)) {
      note_read(std::move(*text));
      path_read = true;
    }
  };
  if (auto* p = e.as<Expression::PropertyAccess>()) {
    read_member(*p);
  } else if (auto* c = e.as<Expression::QuickFuncCall>()) {
    calls.push_back(c->name);
  } else if (auto* i = e.as<Expression::ImportedFunctionCall>()) {
    imported_calls.emplace_back(i->namespace_name, i->function_name);
  } else if (auto* q = e.as<Expression::QualifiedIdentifier>()) {
    if (!q->parts.empty()) note_read(q->parts.front());
  } else if (is_any_of<Expression::QelFunctionCall, Expression::BuiltinFunction, Expression::StaticFunction>(e)) {
    return;  // these call forms are not entered by this walk
  }
  // The first child the walk hands on is the chain's foot, when `e` heads a chain.
  bool at_foot = chain_operand(e) != nullptr;
  for_each_child_expression_flat(
      e,
      [&](const Expression& child) {
        if (std::exchange(at_foot, false) && path_read && child.is<Expression::Identifier>()) return;
        expression(child, d);
      },
      [&](const AstValue& v) { value(v, d); },
      [&](const Expression& link) {
        if (auto* p = link.as<Expression::PropertyAccess>()) read_member(*p);
        return true;
      });
}

void BodyNames::value(const AstValue& v, std::size_t depth) {
  if (depth > kMaxAstDepth) return;
  const std::size_t d = depth + 1;
  if (auto* id = v.as<AstValue::Identifier>()) {
    note_read(id->value);
  } else if (auto* l = v.as<AstValue::Lambda>()) {
    for (const std::string& param : l->parameters) declared.insert(param);
    if (l->body) expression(*l->body, d);
    statements(l->statements, d);
  } else if (!is_any_of<AstValue::QuickFuncCall, AstValue::Range>(v)) {
    // A QuickFunction call written as a value and range ends are not entered by this walk.
    for_each_child_value(
        v, [&](const AstValue& child) { value(child, d); }, [&](const Expression& x) { expression(x, d); });
  }
}

// The value at `segments` below `value` (object members by name, list items by "[i]").
std::optional<QelValue> descend(const QelValue& value, std::string_view rest) {
  const QelValue* at = &value;
  std::size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] == '.') {
      std::size_t end = rest.find_first_of(".[", i + 1);
      std::string_view key = rest.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
      const ObjectMap* object = at->value.as_object();
      if (!object) return std::nullopt;
      const QelValue* member = object->find(key);
      if (!member) return std::nullopt;
      at = member;
      i = end == std::string_view::npos ? rest.size() : end;
    } else if (rest[i] == '[') {
      std::size_t end = rest.find(']', i);
      if (end == std::string_view::npos) return std::nullopt;
      std::size_t index = 0;
      for (std::size_t k = i + 1; k < end; ++k) {
        if (rest[k] < '0' || rest[k] > '9') return std::nullopt;
        index = index * 10 + static_cast<std::size_t>(rest[k] - '0');
        if (index > (1u << 30)) return std::nullopt;
      }
      const auto list = at->value.as_list();
      if (!list || index >= list->size()) return std::nullopt;
      at = &(*list)[index];
      i = end + 1;
    } else {
      return std::nullopt;
    }
  }
  return at->clone();
}

}  // namespace zelk::value_resolution
