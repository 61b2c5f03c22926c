"""Every way into a merge, run over the same source texts, and what each gives back: the store
(every path with its kind and value) or the paths a throw_on_conflict merge names."""

import pickle
import re

from store_routes import stored

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

STRATEGIES = ["weighted_priority", "primary_wins", "secondary_wins", "throw_on_conflict"]
ARRAY_STRATEGIES = ["replace", "concat", "concat_dedup"]


def merger(strategy, array_strategy):
    return ZelkMerger().with_strategy(strategy).with_array_strategy(array_strategy)


def write_all(tmp_path, texts):
    paths = []
    for i, text in enumerate(texts):
        path = tmp_path / f"source{i}.zelk"
        path.write_text(text)
        paths.append(str(path))
    return paths


class Door:
    """One entry point. `weights` are the weights it gives the sources (None: any the caller
    names); `most` is how many sources it takes."""

    def __init__(self, name, run, weights=None, most=None):
        self.name, self.run, self.fixed_weights, self.most = name, run, weights, most

    def __repr__(self):
        return self.name

    def weights(self, count, wanted):
        if self.fixed_weights is None:
            return list(wanted)
        return list(self.fixed_weights(count))

    def takes(self, count):
        return self.most is None or count <= self.most


def positional(count):
    return [1.0 - i / (count - 1) for i in range(count)] if count > 1 else [1.0]


def _strings(texts, weights, strategy, array_strategy, tmp_path):
    return merger(strategy, array_strategy).merge_strings(
        [(f"s{i}", text, w) for i, (text, w) in enumerate(zip(texts, weights))])


def _files(texts, weights, strategy, array_strategy, tmp_path):
    return merger(strategy, array_strategy).merge_files(write_all(tmp_path, texts))


def _files_weighted(texts, weights, strategy, array_strategy, tmp_path):
    return merger(strategy, array_strategy).merge_files_weighted(list(zip(write_all(tmp_path, texts), weights)))


def _with(texts, weights, strategy, array_strategy, tmp_path, through=lambda db: db):
    first, second = (through(ZelkDatabase.load_str(t)) for t in texts)
    return first.merge_with(second, strategy=strategy, array_strategy=array_strategy)[0]


def _with_encrypted(texts, weights, strategy, array_strategy, tmp_path):
    def build(i, text):
        path = tmp_path / f"built{i}.zelk"
        path.write_text("@DLM(DCompressor.gzip)\n" + text)
        ZelkDatabase.load(str(path))
        return ZelkDatabase.load_encrypted(f"{path}.enc")

    first, second = (build(i, t) for i, t in enumerate(texts))
    return first.merge_with(second, strategy=strategy, array_strategy=array_strategy)[0]


def _with_pickled(texts, weights, strategy, array_strategy, tmp_path):
    return _with(texts, weights, strategy, array_strategy, tmp_path,
                 through=lambda db: pickle.loads(pickle.dumps(db)))


def _pickled_after(texts, weights, strategy, array_strategy, tmp_path):
    return pickle.loads(pickle.dumps(_strings(texts, weights, strategy, array_strategy, tmp_path)))


DOORS = [
    Door("merge_strings", _strings),
    Door("merge_files", _files, weights=positional),
    Door("merge_files_weighted", _files_weighted),
    Door("merge_with", _with, weights=positional, most=2),
    Door("merge_with of pickled stores", _with_pickled, weights=positional, most=2),
    Door("merge_with of encrypted builds", _with_encrypted, weights=positional, most=2),
    Door("merge_strings, then pickled", _pickled_after),
]

# The path a conflict names, then what each source writes there (DATA) or the next error.
CONFLICT_AT = re.compile(r"\(ThrowOnConflict\) at (\S+?)(?=: |; |$)")


def outcome(door, texts, strategy, array_strategy, tmp_path, weights=None):
    """("store", every path's kind and value) or ("conflict", the sorted paths named)."""
    weights = door.weights(len(texts), weights or [1.0] * len(texts))
    try:
        db = door.run(texts, weights, strategy, array_strategy, tmp_path)
    except ZelkError as e:
        paths = CONFLICT_AT.findall(str(e))
        assert strategy == "throw_on_conflict" and paths, str(e)
        return "conflict", sorted(set(paths))
    return "store", stored(db)


def winner(strategy, weights):
    """The source a collision between sources 0 and 1 goes to."""
    if strategy == "primary_wins":
        return 0
    if strategy == "secondary_wins":
        return 1
    return 1 if weights[1] > weights[0] else 0


def own(text):
    """The store one source loads to."""
    return stored(ZelkDatabase.load_str(text))
