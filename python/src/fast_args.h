// Arguments of the vectorcall (METH_FASTCALL | METH_KEYWORDS) methods: binding positional and
// keyword arguments to named parameters without building a tuple or a dict, and reading a
// `str` argument as UTF-8 text. Errors are the host's kind of TypeError, naming the parameter.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "py_ref.h"

namespace zelk::py {

/// Binds `args`/`nargs`/`kwnames` to the positional-or-keyword parameters `names`; the first
/// `required` of them must be given. `out[i]` gets the borrowed argument, or null when an
/// optional parameter was left out. False with TypeError set on a wrong count, an unknown
/// keyword, a parameter given twice or a missing required one.
bool bind_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::initializer_list<const char*> names, std::size_t required, PyObject** out);

/// The UTF-8 text of `obj`, which must be a `str` (a subclass included). The view borrows from
/// the object, so it lives as long as the argument. False with TypeError "{function}()
/// argument '{parameter}' must be str, not {type}" (or the encoder's error) otherwise.
bool str_argument(const char* function, const char* parameter, PyObject* obj, std::string_view& out);

/// A file name as the operating system gets it, from a `str`: encoded as Python's own file
/// functions encode it (os.fsencode: the file system encoding, with the bytes a name that is
/// not UTF-8 was decoded to as surrogate escapes given back), so every file `open()`
/// reaches is reached. False with TypeError as `str_argument`, or the encoder's error.
bool fs_path_argument(const char* function, const char* parameter, PyObject* obj, std::string& out);

/// A file path: `fs_path_argument`, and refused with ValueError "embedded null byte" (the
/// text of Python's own `open()`) when it holds a NUL, which the operating system would take
/// as its end and so open another file than the one named. For the encrypted loaders; the
/// text loader, the watcher and the mergers pass paths on and the core refuses such a path
/// with an error result of its own.
bool path_argument(const char* function, const char* parameter, PyObject* obj, std::string& out);

/// A file name the core holds, back as the `str` Python gave for it (os.fsdecode).
PyRef fs_path_str(std::string_view path);

/// TypeError "{function}() argument '{parameter}' must be {expected}, not {type of obj}";
/// always returns false.
bool argument_type_error(const char* function, const char* parameter, const char* expected, PyObject* obj);

}  // namespace zelk::py
