// A change is any difference in the file's stamp (modification and status-change times to
// the nanosecond, size, device and inode), never an ordering of times: a time moved
// backwards, two writes within one tick of a coarse clock (the size differs) and a copy that
// keeps the time (`cp -p`, a rename over the file: the inode and the status-change time
// differ) are all changes. A file saved within the file system's time resolution of its load
// could be saved again with the same stamp, so until it is older its text is compared too.
// The stamp is stored only by a successful reload, so after a failed one the next check
// tries again. A check hands a new version over only once it has settled
// (`kWatchSettleTime`), so that a file caught mid-save is never a reload.
#include "watcher.h"

#include <new>
#include <string>

#include "Runtime/qel_loader.h"
#include "borrow.h"
#include "boundary.h"
#include "class_docs.h"
#include "database.h"
#include "error.h"
#include "fast_args.h"
#include "py_types.h"

namespace zelk::py {
namespace {

struct WatcherObject {
  PyObject_HEAD
  HotReloadRecord record;
  BorrowFlag borrow;
};

WatcherObject* as_watcher(PyObject* self) { return reinterpret_cast<WatcherObject*>(self); }

PyObject* g_watcher_type = nullptr;

static_assert(kWatchSettleTime == std::chrono::milliseconds(250), "check()'s docstring states the settle time");

PyObject* watcher_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* arg = nullptr;
  std::string path;
  if (!parse_arguments("ZelkWatcher", args, kwargs, {"path"}, &arg) ||
      !fs_path_argument("ZelkWatcher", "path", arg, path)) {
    return nullptr;
  }
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* obj = alloc(type, 0);
  if (obj == nullptr) return nullptr;
  new (&as_watcher(obj)->record) HotReloadRecord{std::move(path), QelLoadOptions{}, std::nullopt};
  as_watcher(obj)->borrow = 0;
  return obj;
}

void watcher_dealloc(PyObject* self) {
  as_watcher(self)->record.~HotReloadRecord();
  free_instance(self);
}

// Reloads and wraps the data, or raises with `context`.
PyObject* reload(HotReloadRecord& record, std::string_view context) {
  Result<QelData> data = hot_reload(record);
  if (!data) return to_zelk_error(context, data.error()).raise();
  return database_new(std::move(data).value());
}

PyObject* check(PyObject* self, PyObject*) {
  Borrow hold = Borrow::exclusive(as_watcher(self)->borrow);
  if (!hold.ok()) return nullptr;
  Result<std::optional<QelData>> data = hot_reload_check(as_watcher(self)->record);
  if (!data) return to_zelk_error("watch.check", data.error()).raise();
  if (!data.value()) return Py_BuildValue("(OO)", Py_None, Py_False);
  PyRef db = PyRef::steal(database_new(std::move(*data.value())));
  if (!db) return nullptr;
  return PyTuple_Pack(2, db.get(), Py_True);
}

PyObject* has_changed(PyObject* self, PyObject*) {
  Borrow hold = Borrow::shared(as_watcher(self)->borrow);
  if (!hold.ok()) return nullptr;
  Result<bool> changed = hot_reload_changed(as_watcher(self)->record, false);
  if (!changed) return to_zelk_error("watch.has_changed", changed.error()).raise();
  return PyBool_FromLong(changed.value());
}

PyObject* force_reload(PyObject* self, PyObject*) {
  Borrow hold = Borrow::exclusive(as_watcher(self)->borrow);
  if (!hold.ok()) return nullptr;
  return reload(as_watcher(self)->record, "watch.force_reload");
}

PyObject* get_path(PyObject* self, void*) {
  Borrow hold = Borrow::shared(as_watcher(self)->borrow);
  if (!hold.ok()) return nullptr;
  return fs_path_str(as_watcher(self)->record.path).release();
}

PyObject* get_has_loaded(PyObject* self, void*) {
  Borrow hold = Borrow::shared(as_watcher(self)->borrow);
  if (!hold.ok()) return nullptr;
  return PyBool_FromLong(as_watcher(self)->record.last_modified.has_value());
}

PyObject* watcher_repr(PyObject* self) {
  Borrow hold = Borrow::shared(as_watcher(self)->borrow);
  if (!hold.ok()) return nullptr;
  PyRef path = fs_path_str(as_watcher(self)->record.path);
  if (!path) return nullptr;
  return PyUnicode_FromFormat("ZelkWatcher(path=\"%U\")", path.get());
}

PyMethodDef g_methods[] = {
    {"check", ZELK_METHOD(check), METH_NOARGS,
     "check($self)\n--\n\nReloads only if the watched file's modified-time has changed\nsince the last successful check "
     "(or since construction, on the\nfirst call). Returns `(database_or_none, changed_bool)`.\n\n"
     "A new version is handed over only once it has settled: its size,\ntimes and bytes unchanged for 0.25 seconds "
     "(seen alike by checks\nthat far apart, or last written that long ago), so that a save in\nprogress (a file cut "
     "short, or written in parts) is never handed\nover. Until then check() returns `(None, False)` and the last good\n"
     "database stays the caller's."},
    {"has_changed", ZELK_METHOD(has_changed), METH_NOARGS,
     "has_changed($self)\n--\n\nChecks whether the file has changed without reloading it."},
    {"force_reload", ZELK_METHOD(force_reload), METH_NOARGS,
     "force_reload($self)\n--\n\nReloads unconditionally, regardless of whether the file changed."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_getset[] = {
    {"path", guarded<get_path>, nullptr, const_cast<char*>("The watched file's path, as it was given."), nullptr},
    {"has_loaded", guarded<get_has_loaded>, nullptr,
     const_cast<char*>("`True` once a successful reload has happened at least once."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyObject* watcher_type() {
  if (g_watcher_type == nullptr) {
    PyType_Slot slots[] = {
        {Py_tp_new, ZELK_SLOT(watcher_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(watcher_dealloc)},
        {Py_tp_methods, g_methods},
        {Py_tp_getset, g_getset},
        {Py_tp_repr, ZELK_SLOT(watcher_repr)},
        {Py_tp_doc, const_cast<char*>(kWatcherDoc)},
        {0, nullptr},
    };
    PyType_Spec spec = {"tallowcrest.zelk.ZelkWatcher", sizeof(WatcherObject), 0, Py_TPFLAGS_DEFAULT, slots};
    g_watcher_type = make_type(&spec);
  }
  return g_watcher_type;
}

}  // namespace zelk::py
