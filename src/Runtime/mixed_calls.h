// The calls of a mixed read that a load computes without a syntax tree.
//
// Most computed values of a configuration are calls of a small helper with literal arguments
// (`label = label_of("svc_0"), port = port_of(3)`), one or two in each of thousands of
// tables. Through the tree each costs a parse, a place in the resolver's walk and maps, and a
// literal node built and flattened again; the call itself is a small part of that. Such a
// call is taken out of the tree wherever a value stands: a flat entry (`k = twice(3)`) that is
// the one entry of its name, a member of a table whose other members the mixed read stores,
// a group array's item, and inside any of those an inline object's member, an array's item or
// a tuple's element (`k = { a = twice(3) }`, `k = [1, twice(3)]`, `g:: { a = twice(3) }`).
// The value resolution computes it first, with the interpreter, budget and bounds of the
// tree's calls (value_resolver.h, `LiteralCall`), and the value holding it is written into
// the store where the member or the entry stands.
//
// Taken only where that cannot change what the load shows: the call's function is one of
// the source's own, declared to give an int, long, float, double, string or bool, and neither
// its body nor any function it calls reads a name that may be a DATA value (its own variables
// aside, as `bound_names.h` finds them; an enum's name or Math reads none, while the other
// static objects log, draw random numbers or read the clock, whose order would show); the
// arguments are literals (of one token, enum values, or arrays, objects and tuples of those);
// the items of each array are of one type, a call's being its function's declared type; no
// value left to the tree, and no function, names the member or a key in its value (by any
// segment of a name). A source with imports takes none. Whatever the resolution then
// finds wrong with one (a failure, a value of another kind) the caller gives to the whole
// compile, which reports it as it would.
//
// A read from the text of a source whose functions come first reads such values as it meets
// them (`CallShapes`), so that their tokens are never kept; which of them are taken is told
// only once the whole source is read, by the same rules, and an entry left is lexed again.
//
/// Not shared between threads; the tokens read must outlive the object.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <span>
#include <string_view>
#include <vector>

#include "Common/view_table.h"
#include "Compiler/Core/Functions/bound_names.h"
#include "Compiler/Core/Tokenizer/token.h"
#include "Compiler/Core/ValueResolution/value_resolver.h"
#include "Runtime/data_value.h"
#include "Runtime/mixed_road.h"
#include "Runtime/store_heap.h"
#include "Runtime/store_writer.h"

namespace zelk {

/// The functions of `others` (the source's sections besides DATA, whose functions `bound`
/// describes) whose calls MixedCalls may take; none for a source that imports.
std::vector<std::string_view> functions_computed_apart(std::span<const Token> others, const BoundNames& bound);

/// The declared type of each function of `others` (`~ name < type >`, the first of a name;
/// `bound` tells the declarations).
using FunctionTypes = std::unordered_map<std::string_view, std::string_view>;
FunctionTypes function_types(std::span<const Token> others, const BoundNames& bound);

/// Whether the tokens of a table's member (a ',' after them or not) write a value MixedCalls
/// may compute where it stands: calls of `functions` (functions_computed_apart) with literal
/// arguments, alone or among literals, no key of it a segment of a name read (`segments`).
bool writes_call_apart(std::span<const Token> member, std::span<const std::string_view> functions,
                       const ViewTable<bool>& segments);

namespace mixed_calls {
/// A list of what the read holds of each computed value until the values are computed: its
/// pages go back to the system once it is freed (store_heap.h, `ListAllocator`).
template <class T>
using ReadList = std::vector<T, store_heap::ListAllocator<T>>;
/// A call read, of any function: its function's name and place, and the tokens of its
/// `count` arguments (`CallShapes::arguments_` from `first_argument` on, `arguments` of
/// them; the ',' between two arguments is not kept, that of an array or an object inside
/// one is). One is held for every call a section computes, from its read until the values
/// are computed: 32 bytes, and a token for an argument of one.
struct ReadCall {
  const char* function_text;
  std::uint32_t function_size;
  std::uint32_t line, column;
  std::uint32_t first_argument;
  std::uint32_t arguments;
  std::uint32_t count;
  std::string_view function() const { return {function_text, function_size}; }
};
static_assert(sizeof(ReadCall) == 32);
/// A value read, in prefix order: a literal or a call (their index), an object, an array or
/// a tuple (the number of its members or items, which follow it); a member's key; the type
/// of a literal or a container (a call's is its function's declared type). A section of
/// services computed inline holds a dozen a service until their values are built: the key
/// is kept as its text and length, in 24 bytes a node rather than 32.
struct Node {
  enum class Kind : std::uint8_t { Literal, Call, Object, Array, Tuple } kind;
  LiteralType tag;
  std::uint32_t index;
  std::uint32_t count;
  std::uint32_t name_size = 0;
  const char* name_text = nullptr;
  std::string_view name() const { return {name_text, name_size}; }
  void set_name(std::string_view key) {
    name_text = key.data();
    name_size = static_cast<std::uint32_t>(key.size());
  }
};
static_assert(sizeof(Node) == 24);
/// A value read whole that holds calls: a flat entry or a table's member `name = f(…)` (its one
/// call), a flat entry or a member whose value holds calls anywhere a value stands (its nodes,
/// from the value on), or a group array of such items (its items, and its path).
struct Shape {
  enum class Kind : std::uint8_t { Call, Value, Group } kind;
  std::uint32_t entry;     // among the read's entries
  std::string_view name;   // the entry's (the first segment of a group array's path)
  std::uint32_t nodes_begin, nodes_end;
  std::uint32_t calls_begin, calls_end;
  std::uint32_t path_begin, path_end;
  std::uint32_t items;  // a group array's
};
}  // namespace mixed_calls

/// The entries of a mixed read that MixedCalls may take whole, read as their tokens come:
/// a flat entry, a table's member or a group array's item whose value holds calls with
/// literal arguments wherever a value stands (the value itself, an object's member, an
/// array's item, a tuple's element), among literals. Which of them are taken is known only
/// once the source is read (its functions, the names read); an entry read here needs no
/// tokens kept for that, and one left after all is lexed again where the tree needs it.
class CallShapes {
 public:
  /// Reading the calls of any function, or only those of `functions` (MixedCalls refuses
  /// the others anyway: a call of another keeps its entry's tokens). With their `types`
  /// (function_types), a value whose arrays' items are not of one type is not read either,
  /// so that the read keeps the tokens of every entry the tree is to compute.
  CallShapes() = default;
  explicit CallShapes(std::vector<std::string_view> functions, FunctionTypes types = {})
      : functions_(std::move(functions)), types_(std::move(types)), only_(true) {}
  /// Reads the `entry`-th entry of the read, `tokens` (a ',' after them or not; entries in
  /// order): true where it is one of those, which is then held here.
  bool read(std::uint32_t entry, std::span<const Token> tokens);
  /// Whether the `entry`-th entry is held here.
  bool holds(std::uint32_t entry) const;
  /// Makes room for what a section of `bytes` (up to kMaxReservedBytes) usually holds, so
  /// that the lists do not grow by copying: each list when its first item comes, so that a
  /// section holding no value of a kind (no objects in a section of tables) takes no room
  /// for them.
  void reserve_for(std::size_t bytes) { room_for_ = std::min(bytes, kMaxReservedBytes); }
  static constexpr std::size_t kMaxReservedBytes = std::size_t{4} << 20;
  /// Reads a member of a table apart, `tokens` from the position `begin` on in the
  /// `entry`-th entry (members in order): true where it is `name = value` holding calls with
  /// literal arguments, which is then held here.
  bool read_member(std::uint32_t entry, std::uint32_t begin, std::span<const Token> tokens);
  /// A member held here (`read_member`), or null.
  const mixed_calls::Shape* member(std::uint32_t entry, std::uint32_t begin) const;
  /// Whether `shape`, read here, may be computed where it stands: each call of one of
  /// `functions`, no name nor key of it (nor a segment of a group array's path) in
  /// `segments` (those of the names read), and, with `types` (each function's declared
  /// type), the items of each array and of a group array of one type, as the analysis
  /// requires (a call's is its function's declared type).
  bool may_take(const mixed_calls::Shape& shape, std::span<const std::string_view> functions,
                const ViewTable<bool>& segments,
                const FunctionTypes* types) const;

 private:
  friend class MixedCalls;
  using Node = mixed_calls::Node;
  struct Mark {
    std::size_t nodes, calls, arguments, literals, paths;
  };
  Mark mark() const { return {nodes_.size(), calls_.size(), arguments_.size(), literals_.size(), paths_.size()}; }
  bool rewind(Mark to);
  /// The call `f(argument, …)` at `tokens[at]`: one past its ')', or 0 where there is none
  /// (nothing is added then).
  std::size_t call_at(std::span<const Token> tokens, std::size_t at);
  /// One past the literal argument at `tokens[at]` (`depth` containers deep), or 0.
  static std::size_t argument_end(std::span<const Token> tokens, std::size_t at, std::size_t depth);
  /// `name = value` (a ',' after it or not), the value holding a call: the shape's nodes.
  bool read_named(std::span<const Token> tokens, mixed_calls::Shape& shape);
  bool read_group(std::span<const Token> tokens, mixed_calls::Shape& shape);
  /// Reads the value at `tokens[i]` (`depth` containers deep) into `nodes_`, `i` past it.
  bool read_value(std::span<const Token> tokens, std::size_t& i, std::size_t depth);
  /// The type of the value of the node at `at` in `tag`, a call's by `types`; `at` past its
  /// nodes. False where the items of an array in it are not of one type.
  bool agreeing(std::size_t& at, const FunctionTypes& types, LiteralType& tag) const;

  mixed_calls::ReadList<mixed_calls::Shape> shapes_;
  mixed_calls::ReadList<Node> nodes_;
  mixed_calls::ReadList<mixed_calls::ReadCall> calls_;
  mixed_calls::ReadList<Token> arguments_;
  mixed_calls::ReadList<DataValue> literals_;
  mixed_calls::ReadList<std::string_view> paths_;
  std::vector<bool> held_;  // by entry
  struct Member {
    std::uint32_t entry;
    std::uint32_t begin;
    mixed_calls::Shape shape;
  };
  mixed_calls::ReadList<Member> members_;  // in order
  mutable std::size_t last_member_ = SIZE_MAX;  // the last found by `member`
  std::vector<std::string_view> functions_;
  FunctionTypes types_;
  bool only_ = false;  // only the calls of `functions_`
  std::size_t room_for_ = 0;  // `reserve_for`
  /// Reserves `list` for one item in `bytes_per_item` of `room_for_` bytes, on its first item.
  template <class List>
  void make_room(List& list, std::size_t bytes_per_item) {
    if (list.capacity() == 0 && room_for_ != 0) list.reserve(room_for_ / bytes_per_item);
  }
  /// Whether `shape`, just read, agrees with `types_` where they are known.
  bool agrees(const mixed_calls::Shape& shape) const;
};

class MixedCalls final : public LiteralCalls {
 public:
  /// The tokens of a member of an entry left to the tree, as the mixed read holds them.
  using MemberTokens =
      std::function<std::span<const Token>(const MixedLiteralData::TreeEntry&, MixedLiteralData::TokenRange)>;

  /// Finds the calls to take among `left` (the entries of a mixed read left to the tree,
  /// whose tokens `tokens` gives: the members of tables apart, and flat entries), and takes
  /// them out: each such member is marked not computed, and an entry whose computed members
  /// are all taken, or a flat entry taken, leaves `left`. `others`:
  /// the tokens of the source's other sections, whose functions `bound` describes;
  /// `names_read`: the names the values left to the tree and the functions read
  /// (MixedLiteralData::names_read). With `read_ahead`, the flat entries and group arrays
  /// are those it read (their tokens are not asked for), and it is emptied. Only the texts
  /// of names are kept from the tokens (views of the source).
  MixedCalls(const MemberTokens& tokens, std::span<const Token> others, const BoundNames& bound,
             const std::vector<std::vector<std::string_view>>& names_read,
             std::vector<MixedLiteralData::TreeEntry>& left, CallShapes* read_ahead = nullptr);

  bool empty() const { return taken_ == 0; }
  /// How many calls were taken (also once `settle` let go of them).
  std::size_t size() const override { return taken_; }
  /// The calls, in source order, for the value resolution to compute: made from the calls
  /// read as they are asked for, and each value kept as a stored value as it comes.
  LiteralCall call(std::size_t at) const override;
  void computed(std::size_t at, QelValue value) override;
  /// Whether every call was computed into a value the store holds (false for a NaN: the
  /// caller then compiles the source whole, which reports it), the values taken whole then
  /// built of them. The calls and their arguments are let go, so that the store is written
  /// without them in memory.
  bool settle();

  using WriteTree = std::function<void(std::size_t, std::size_t, StoreWriter&)>;
  /// Writes the member the mixed read numbers `member` of its `k`-th entry left to the tree
  /// (kWholeTreeEntry: the entry whole): a value computed here, or the tree's, by `tree` with
  /// the numbers the tree gives it. The values computed here are handed over: each is
  /// written once, and freed as it is.
  void write(std::size_t k, std::size_t member, StoreWriter& writer, const WriteTree& tree);

 private:
  using Node = mixed_calls::Node;
  static constexpr std::uint32_t kNone = UINT32_MAX;
  /// A flat entry, a group array or a member of a table apart: left to the tree, a call, or
  /// a value holding calls.
  struct Slot {
    enum class Kind : std::uint8_t { Tree, Call, Value } kind;
    std::uint32_t index;  // the member's among the tree's, the call's, or its value's (`objects_`, `groups_`)
  };
  // The calls read that were taken, in place of those read (`add_call`), until `settle`.
  mixed_calls::ReadList<mixed_calls::ReadCall> calls_;
  mixed_calls::ReadList<Token> arguments_;         // the read's argument tokens, the calls' among them
  std::size_t taken_ = 0;
  mixed_calls::ReadList<std::string_view> names_;  // each call's member name (`add_call`)
  mixed_calls::ReadList<DataValue> values_;        // each call's, as `computed` gives them
  bool unstorable_ = false;              // a value computed that the store refuses
  std::vector<std::uint32_t> tree_index_;  // entry of the read -> entry of the tree, or kNone (taken whole)
  std::vector<std::uint32_t> first_slot_;  // entry of the read -> its first slot, or kNone (none taken)
  std::vector<Slot> slots_;                // one per computed member of each entry with one taken

  /// The values taken whole, their nodes in `nodes_` (the calls' indexes among `calls_`, the
  /// literals' among `literals_`): a flat entry's or a table member's value holding calls,
  /// and a group array (its path in `paths_`).
  struct Whole {
    std::string_view name;
    std::uint32_t nodes_begin, nodes_end;
    std::uint32_t path_begin, path_end;
    std::uint32_t items;  // a group array's
  };
  mixed_calls::ReadList<Node> nodes_;
  mixed_calls::ReadList<DataValue> literals_;
  mixed_calls::ReadList<std::string_view> paths_;
  std::vector<Whole> objects_;
  std::vector<DataValue> object_values_;  // built by `settle`
  std::vector<char> group_;               // entry of the read -> whether it is a group array taken
  std::vector<Whole> groups_;
  std::vector<DataList> lists_;  // each group's items, built by `settle`, moved out by `write`

  /// The `read`-th call read taken: noted in `taken` (the calls read taken, in order), with
  /// the name it is written under (a member's key, an entry's name; none inside a value),
  /// its index among them.
  std::uint32_t add_call(std::uint32_t read, std::string_view name, std::vector<std::uint32_t>& taken);
  /// The slot of `shape` (of `shapes`) where it is taken (`CallShapes::may_take`), which it
  /// then is; nullopt where it is not.
  std::optional<Slot> take_shape(CallShapes& shapes, const mixed_calls::Shape& shape,
                                 std::span<const std::string_view> functions,
                                 const FunctionTypes& types, const ViewTable<bool>& segments,
                                 std::vector<std::uint32_t>& taken);
  /// The value of `nodes_` from `at` on (`at` past it), its calls' values and literals moved
  /// in; false where an array's items computed are not of one kind (the whole compile then
  /// tells what the load makes of it).
  bool build(std::size_t& at, DataValue& out);
};

}  // namespace zelk
