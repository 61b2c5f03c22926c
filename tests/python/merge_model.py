"""A model of what a merge decides, in plain Python over paths and values, and sources written
in every spelling the language has for the same writes.

A source is a set of writes, none at or below another's path but for members below a value
of their own source: a value (a number, a text, a list, a tuple or an enum reference) at a
path, a group array (of numbers) at a path, an object without members at a path, or a table
line without members (which its load keeps only as the object it makes above its path). The
same writes can be spelled as simple properties, table lines or inline objects at any depth
(`Source.text`); what a merge makes of them must not depend on that.

The rules the model follows:
- Each source stands for the writes its own load keeps; a list written beside a group array
  of the same path is replaced by the array, whose line comes after it; `a:` alone keeps
  nothing, `a.b:` an object without members at `a`. A source's own writes never meet.
- Two writes of different sources meet when they give one path different things (values,
  a value and a group array or an object without members; a list and a group array of equal
  items agree, an object without members gives way to a group array), and when one is a value
  and the other lies below its path while its own source writes no value there: two sources
  agreeing on a value meet below it only where their members do. Two group arrays of one path
  combine instead.
- throw_on_conflict refuses every pair that meets, naming the upper of the two paths.
- Otherwise sources are taken in the order of precedence: the heavier first (the earlier on
  equal weights) under weighted_priority, the earlier under primary_wins, the later under
  secondary_wins. A write stands unless it meets a standing write of an earlier-taken source;
  a group array that meets only standing group arrays is combined into the first of them by
  the array strategy, the standing items first; a write below a value of an earlier-taken
  source stands when its own source's value stands there too. Each path shows its first
  standing write that is not an object without members, else that object.
- ENUMS merge by name: equal enums (the same field names) agree; others collide at
  "ENUMS.{name}" and the winner keeps its fields with the loser's new ones after them, fields
  without values numbered by place. CONFIG merges key by key.
"""

import itertools
from dataclasses import dataclass, field
from datetime import datetime, timezone

NAMES = ["a", "b"]
SUBNAMES = ["x", "y"]


def instant_of(text):
    """The instant a timestamp text names: without an offset, in UTC."""
    at = datetime.fromisoformat(text)
    return at if at.tzinfo else at.replace(tzinfo=timezone.utc)


@dataclass(frozen=True, eq=False)
class Stamp:
    """A timestamp as a source writes it: its text, or a reference to a DATA name holding that
    text (which reads back as the text). Two timestamps are one value when they name the same
    instant, however written."""
    text: str
    ref: str = None

    def instant(self):
        return instant_of(self.text)

    def __eq__(self, other):
        return isinstance(other, Stamp) and self.instant() == other.instant()

    def __hash__(self):
        return hash(self.instant())

    def __repr__(self):
        return f"Stamp({self.text!r}{', ' + repr(self.ref) if self.ref else ''})"


def stamps_in(value):
    """The timestamps a value or a group array's items hold."""
    if isinstance(value, Stamp):
        return [value]
    if isinstance(value, tuple):
        return [s for v in (value[1] if value and value[0] in ("list", "tuple") else value) for s in stamps_in(v)]
    return []


def literal(value):
    """The source text of a value."""
    if isinstance(value, bool):
        raise TypeError(value)
    if isinstance(value, Stamp):
        return value.ref or value.text
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return f'"{value}"'
    kind, payload, *ref = value
    if ref:  # a list read through a reference to the name holding it
        return ref[0]
    if kind == "list":
        return "[" + ", ".join(literal(v) for v in payload) + "]"
    if kind == "tuple":
        return "t:(" + ", ".join(literal(v) for v in payload) + ")"
    if kind == "enum":
        return f"E.{payload}"
    if kind == "empty":
        return "{}"
    raise ValueError(value)


@dataclass
class Write:
    path: tuple
    kind: str  # "value", "group", "empty" or "line" (a table line without members)
    value: object = None  # a value, or the group array's items
    level: int = 0  # names of the path its line gives (table lines) before the member
    shadowed: bool = False  # a list its own group array of the same path replaces


def _inline(node):
    if isinstance(node, dict):
        return "{ " + ", ".join(f"{k} = {_inline(v)}" for k, v in node.items()) + " }"
    return literal(node)


def simple_lines_writes(simple):
    """The writes the simple properties hold."""
    todo = list(simple.values())
    while todo:
        node = todo.pop()
        if isinstance(node, dict):
            todo.extend(node.values())
        else:
            yield node[0]


def spell(writes, groups_first=False):
    """DATA text for the writes, each at its level, and the writes in the order a reader of
    that text meets them; the group arrays after the table lines, or before them."""
    simple, tables, groups, empty_lines = {}, {}, [], {}
    for w in writes:
        if w.kind == "group":
            groups.append(w)
            continue
        if w.kind == "line":
            tables.setdefault(w.path, {})
            empty_lines[w.path] = w
            continue
        leaf = ("empty", None) if w.kind == "empty" else w.value
        line = w.path[:w.level]
        place = simple if w.level == 0 else tables.setdefault(line, {})
        node = place
        for name in w.path[w.level:-1]:
            node = node.setdefault(name, {})
        node[w.path[-1]] = (w, leaf)
    order, lines = [], []

    def walk(node):
        for k, v in node.items():
            if isinstance(v, dict):
                walk(v)
            else:
                order.append(v[0])

    def plain(node):
        return {k: plain(v) if isinstance(v, dict) else v[1] for k, v in node.items()}

    for name, node in simple.items():
        walk({name: node})
        lines.append(f"{name} = {_inline(plain(node)) if isinstance(node, dict) else literal(node[1])}")
    simple_lines = len(lines)
    for line in sorted(tables, key=len):
        members = tables[line]
        if line in empty_lines:
            order.append(empty_lines[line])
        walk(members)
        lines.append(".".join(line) + ": " + ", ".join(
            f"{k} = {_inline(plain(v)) if isinstance(v, dict) else literal(v[1])}" for k, v in members.items()))
    group_order, group_lines = [], []
    for w in groups:
        group_order.append(w)
        group_lines.append(".".join(w.path) + ":: " + ", ".join(literal(v) for v in w.value))
    if groups_first:  # after the simple properties, which a group array's line cannot precede
        simple_order = sum(1 for _ in simple_lines_writes(simple))
        order = order[:simple_order] + group_order + order[simple_order:]
        lines = lines[:simple_lines] + group_lines + lines[simple_lines:]
    else:
        order, lines = order + group_order, lines + group_lines
    return "\n  ".join(lines), order


def settle_levels(writes):
    """Moves writes up into the entry of another so that no entry of the source writes over
    what an earlier entry of its own wrote: a line writes its member whole, so `a: y = {...}`
    after `a = { y = { y = 1 } }` would replace `a.y.y`. Then `a.y.x` joins that entry."""
    changed = True
    while changed:
        changed = False
        for q in writes:
            whole = q.path[:q.level + 1]
            for w in writes:
                if w is not q and not {"group", "line"} & {w.kind, q.kind} and w.level < q.level \
                        and w.path[:len(whole)] == whole:
                    q.level, changed = w.level, True


@dataclass
class Source:
    writes: list
    enum: tuple = None  # the field names of `E`, all without values
    author: str = None  # a CONFIG entry
    groups_first: bool = False  # the group array lines before the others

    def __post_init__(self):
        settle_levels(self.writes)
        # A line after a group array that writes a whole value holding the array's path
        # replaces the array in the source's own load: such a source keeps its arrays last.
        groups = [w.path for w in self.writes if w.kind == "group"]
        if any(w.kind != "group" and g[:w.level + 1] == w.path[:w.level + 1] and len(g) > w.level
               for w in self.writes for g in groups):
            self.groups_first = False

    def text(self):
        parts = []
        if self.author is not None:
            parts.append(f'@CONFIG(author -> "{self.author}")')
        if self.enum is not None:
            parts.append("@ENUMS(E { " + ", ".join(self.enum) + " })")
        data, _ = spell(self.writes, self.groups_first)
        parts.append(f"@DATA(\n  {data}\n)")
        return "\n".join(parts)

    def reading_order(self):
        return spell(self.writes, self.groups_first)[1]

    def kept(self):
        """The writes the source's own load keeps: a table line without members keeps the
        object it makes above its path, if any."""
        out = []
        for w in self.reading_order():
            if w.kind == "line":
                if len(w.path) > 1:
                    out.append(Write(w.path[:-1], "empty", None, len(w.path) - 2))
            elif not w.shadowed:
                out.append(w)
        return out


@dataclass
class Held:
    kind: str
    value: object
    source: int


@dataclass
class Outcome:
    """What the model gives: the merged writes and enum, or the conflict paths."""
    writes: list = field(default_factory=list)
    enum: tuple = None
    conflicts: set = field(default_factory=set)

    def text(self):
        parts = []
        if self.enum is not None:
            parts.append("@ENUMS(E { " + ", ".join(self.enum) + " })")
        data, _ = spell([Write(w.path, w.kind, w.value, len(w.path) - 1) for w in self.writes])
        parts.append(f"@DATA(\n  {data}\n)")
        return "\n".join(parts)


class Merge:
    def __init__(self, strategy, array_strategy, weights):
        self.strategy, self.array_strategy, self.weights = strategy, array_strategy, weights
        self.conflicts = set()

    def resolve(self, path, current, held):
        """The winner, or None under throw_on_conflict (the path is recorded)."""
        if self.strategy == "throw_on_conflict":
            self.conflicts.add(path)
            return None
        if self.strategy == "primary_wins":
            return min(current, held)
        if self.strategy == "secondary_wins":
            return max(current, held)
        wh, wc = self.weights[held], self.weights[current]
        return held if wh > wc else current if wc > wh else min(current, held)

    def heavier(self, held, current):
        if self.strategy == "weighted_priority" and self.weights[current] > self.weights[held]:
            return current
        return held

    # DATA ---------------------------------------------------------------------------------

    def precedence(self, count):
        if self.strategy == "secondary_wins":
            return list(range(count))[::-1]
        if self.strategy == "weighted_priority":
            return sorted(range(count), key=lambda i: (-self.weights[i], i))
        return list(range(count))

    @staticmethod
    def given(kind, value):
        if kind == "empty":
            return ("o",)
        if kind == "group":
            return ("l", tuple(value))
        if isinstance(value, tuple) and value[0] == "list":
            return ("l", tuple(value[1]))
        return ("v", value)

    def meets_at(self, a, b):
        """Whether two writes (kind, value) of one path meet there."""
        kinds = {a[0], b[0]}
        if kinds == {"group"} or kinds == {"group", "empty"}:
            return False
        return self.given(*a) != self.given(*b)

    def combine(self, winner_items, other):
        if self.array_strategy == "replace":
            return list(winner_items)
        if self.array_strategy == "concat":
            return list(winner_items) + list(other)
        out = list(winner_items)
        for item in other:
            if item not in out:
                out.append(item)
        return out

    def data(self, sources):
        claims = [(i, w) for i, s in enumerate(sources) for w in s.kept()]
        if self.strategy == "throw_on_conflict":
            for (i, v), (j, w) in itertools.combinations(claims, 2):
                if i == j:
                    continue
                if v.path == w.path:
                    if self.meets_at((v.kind, v.value), (w.kind, w.value)) or \
                            (v.kind == w.kind == "group" and list(v.value) != list(w.value)):
                        self.conflicts.add("DATA." + ".".join(v.path))
                    continue
                (upper, _), (lower, l) = ((v, i), (w, j)) if len(v.path) < len(w.path) else ((w, j), (v, i))
                if upper.kind == "value" and lower.path[:len(upper.path)] == upper.path and \
                        not any(s == l and x.kind == "value" and x.path == upper.path for s, x in claims):
                    self.conflicts.add("DATA." + ".".join(upper.path))
            if self.conflicts:
                return []
        standing = {}  # path -> [Held], in the order decided
        for current in self.precedence(len(sources)):
            for w in sorted(sources[current].kept(), key=lambda w: len(w.path)):
                self.decide(standing, current, w)
        out = []
        for path, held in standing.items():
            shown = next((h for h in held if h.kind != "empty"), held[0])
            out.append(Write(path, shown.kind, tuple(shown.value) if shown.kind == "group" else shown.value))
        return out

    def decide(self, standing, current, w):
        path, kind = w.path, w.kind
        value = list(w.value) if kind == "group" else w.value
        def own_value(p):
            return any(h.source == current and h.kind == "value" for h in standing.get(p, []))

        for n in range(len(path) - 1, 0, -1):
            if any(h.source != current and h.kind == "value" for h in standing.get(path[:n], [])) and \
                    not own_value(path[:n]):
                return
        group = None
        for h in standing.get(path, []):
            if h.source == current:
                continue
            if self.meets_at((kind, value), (h.kind, h.value)):
                return
            if h.kind == "group" and group is None:
                group = h
        if kind == "value" and any(len(p) > len(path) and p[:len(path)] == path and
                                   any(h.source != current and not any(o.source == h.source and o.kind == "value"
                                                                       for o in standing.get(path, []))
                                       for h in held) for p, held in standing.items()):
            return
        if kind == "group" and group is not None and list(group.value) != value:
            group.value = self.combine(group.value, value)
            return
        standing.setdefault(path, []).append(Held(kind, value, current))

    # ENUMS and CONFIG ---------------------------------------------------------------------

    def enums(self, sources):
        held = None  # [source, [(field, source)]]
        for current, source in enumerate(sources):
            if source.enum is None:
                continue
            if held is None:
                held = [current, [(f, current) for f in source.enum]]
                continue
            names = [f for f, _ in held[1]]
            if sorted(names) == sorted(source.enum):
                held[0] = self.heavier(held[0], current)
                held[1] = [(f, self.heavier(s, current)) for f, s in held[1]]
                continue
            winner = self.resolve("ENUMS.E", current, held[0])
            if winner is None:
                continue
            held[0] = winner
            for f in source.enum:
                if f not in names:
                    held[1].append((f, current))
                    names.append(f)
        return None if held is None else tuple(f for f, _ in held[1])

    def config(self, sources):
        held = None  # (value, source)
        for current, source in enumerate(sources):
            if source.author is None:
                continue
            if held is None or held[0] == source.author:
                held = (source.author, current) if held is None else (held[0], self.heavier(held[1], current))
                continue
            winner = self.resolve("CONFIG.author", current, held[1])
            if winner == current:
                held = (source.author, current)


def model_merge(sources, strategy, array_strategy, weights, with_config=True):
    """What merging `sources` (in this order, with these weights) gives."""
    m = Merge(strategy, array_strategy, weights)
    if with_config:
        m.config(sources)
    enum = m.enums(sources)
    writes = m.data(sources)
    return Outcome(writes, enum, m.conflicts)
