"""A model of what a merge decides, in plain Python over paths and values, and sources written
in every spelling the language has for the same writes.

A source is a set of writes, none at or below another's path: a value (a number, a text, a
list, a tuple or an enum reference) at a path, a group array (of numbers) at a path, or an
object without members at a path. The same writes can be spelled as simple properties, table
lines or inline objects at any depth (`Source.text`); what a merge makes of them must not
depend on that.

The rules the model follows:
- Sources are read in list order, each source's writes in its text's order.
- A write meets what other sources hold: a value above its path, then what is held at its
  path, then (for a value) whatever is held below its path. A group array or an object
  without members above a path, or a group array at it, never meets what is written below.
- Two writes that give a path the same thing (equal values, a list and a group array of the
  same items, two objects without members) agree: the path stands with the heavier of the two
  sources under weighted_priority (the earlier on equal weights), as that source wrote it; the
  other stays a giver of the path. A value that agrees still meets what is written below its
  path (a list is one value however the other side spells it).
- A write below a path meets the value given there, whether it stands there or is given
  beside a group array of equal items; when it wins, the values there leave and a group
  array given there stays. When the write standing at a path loses to a source that gave
  the path the same thing, the path stays with that source's own write.
- Otherwise the strategy decides between the two sources: weighted_priority the heavier (the
  earlier on equal weights), primary_wins the earlier, secondary_wins the later,
  throw_on_conflict refuses and names the path where the two met.
- Two group arrays combine by the array strategy, the winner's items first; an object without
  members gives way to a group array at its path, and meets only the values given there; a
  value that wins takes its path and everything the loser held below it.
- ENUMS merge by name: equal enums (the same field names) agree; others collide at
  "ENUMS.{name}" and the winner keeps its fields with the loser's new ones after them, fields
  without values numbered by place. CONFIG merges key by key.
"""

from dataclasses import dataclass, field
from datetime import datetime

NAMES = ["a", "b"]
SUBNAMES = ["x", "y"]


@dataclass(frozen=True, eq=False)
class Stamp:
    """A timestamp as a source writes it: its text, or a reference to a DATA name holding that
    text (which reads back as the text). Two timestamps are one value when they name the same
    instant, however written."""
    text: str
    ref: str = None

    def instant(self):
        return datetime.fromisoformat(self.text)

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
    kind, payload = value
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
    kind: str  # "value", "group" or "empty"
    value: object = None  # a value, or the group array's items
    level: int = 0  # names of the path its line gives (table lines) before the member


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
    simple, tables, groups = {}, {}, []
    for w in writes:
        if w.kind == "group":
            groups.append(w)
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
                if w is not q and "group" not in (w.kind, q.kind) and w.level < q.level \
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


@dataclass
class Held:
    kind: str
    value: object
    source: int
    givers: list = field(default_factory=list)  # other sources' Held giving the same thing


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

    def first(self, givers):
        """The giver that stands before the others: the heavier under weighted_priority, else
        (and on equal weights) the earlier."""
        if not givers:
            return None
        if self.strategy == "weighted_priority":
            return min(givers, key=lambda g: (-self.weights[g.source], g.source))
        return min(givers, key=lambda g: g.source)

    # DATA ---------------------------------------------------------------------------------

    def same_given(self, kind, value, held):
        if "empty" in (kind, held.kind):
            return kind == held.kind
        if kind == held.kind:
            return value == held.value
        listed = value if held.kind == "group" else held.value
        items = held.value if held.kind == "group" else value
        return isinstance(listed, tuple) and listed[0] == "list" and list(listed[1]) == list(items)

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
        held = {}  # path -> Held

        def below(path):
            return [p for p in held if len(p) > len(path) and p[:len(path)] == path]

        def stand(path, giver):
            held[path] = Held(giver.kind, giver.value, giver.source)

        def forget(source, path, everything_below, winner):
            for p in [path] + (below(path) if everything_below else []):
                h = held.get(p)
                if h is None:
                    continue
                if h.source != source:
                    h.givers = [g for g in h.givers if g.source != source]
                    continue
                mine = [g for g in h.givers if g.source == winner]
                if mine:
                    stand(p, mine[0])
                else:
                    del held[p]

        def value_source(h, current):
            if h.kind == "value" and h.source != current:
                return h.source
            g = self.first([g for g in h.givers if g.kind == "value" and g.source != current])
            return None if g is None else g.source

        def drop_values(path, current):
            h = held.get(path)
            h.givers = [g for g in h.givers if g.kind != "value" or g.source == current]
            if h.kind != "value" or h.source == current:
                return
            g = self.first(h.givers)
            if g is None:
                del held[path]
            else:
                h.givers.remove(g)
                rest = h.givers
                stand(path, g)
                held[path].givers = rest

        def agree(h, path, kind, value, current):
            if self.heavier(h.source, current) == h.source:
                h.givers.append(Held(kind, value, current))
            else:
                held[path] = Held(kind, value, current, h.givers + [Held(h.kind, h.value, h.source)])

        for current, source in enumerate(sources):
            for w in source.reading_order():
                path, kind = w.path, w.kind
                value = list(w.value) if kind == "group" else w.value
                at = "DATA." + ".".join(path)
                losers = []  # (source, path, everything below), or (None, path, None): the values there
                lost = False
                for n in range(len(path) - 1, 0, -1):
                    above = held.get(path[:n])
                    rival = None if above is None else value_source(above, current)
                    if rival is None:
                        continue
                    if self.resolve("DATA." + ".".join(path[:n]), current, rival) != current:
                        lost = True
                        break
                    losers.append((None, path[:n], None))
                if lost:
                    continue
                here = held.get(path)
                if here is not None and here.source == current:
                    here = None
                if here is not None and kind == "empty":
                    rival = value_source(here, current)
                    if rival is None:
                        if self.same_given(kind, value, here):
                            agree(here, path, kind, value, current)
                        continue
                    if self.resolve(at, current, rival) != current:
                        continue
                    for _, p, _ in losers:
                        drop_values(p, current)
                    drop_values(path, current)
                    if path not in held:
                        held[path] = Held(kind, value, current)
                    continue
                agreed = False
                if here is not None:
                    if self.same_given(kind, value, here):
                        if kind != "value":
                            agree(here, path, kind, value, current)
                            continue
                        agreed = True
                    elif kind == "group" and here.kind == "group":
                        winner = self.resolve(at, current, here.source)
                        if winner is None:
                            continue
                        mine, theirs = value, here.value
                        here.value = self.combine(*((mine, theirs) if winner == current else (theirs, mine)))
                        here.source = winner
                        here.givers = []
                        for loser in losers:
                            drop_values(loser[1], current)
                        continue
                    else:
                        if not (kind == "group" and here.kind == "empty"):
                            if self.resolve(at, current, here.source) != current:
                                continue
                        losers.append((here.source, path, kind == "value"))
                if kind == "value":
                    holder = here.source if here is not None and not agreed else None
                    others = []
                    for p in below(path):
                        if held[p].source not in (current, holder) and held[p].source not in others:
                            others.append(held[p].source)
                    for other in others:
                        if self.resolve(at, current, other) != current:
                            lost = True
                            break
                        losers.append((other, path, True))
                    if lost:
                        continue
                for loser, p, everything_below in losers:
                    if loser is None:
                        drop_values(p, current)
                    else:
                        forget(loser, p, everything_below, current)
                if agreed and path in held:
                    agree(held[path], path, kind, value, current)
                    continue
                held[path] = Held(kind, value, current)
        return [Write(p, h.kind, tuple(h.value) if h.kind == "group" else h.value) for p, h in held.items()]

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
