// A module for the Python tests only, built beside the extension and never installed: its
// functions throw through the binding's boundary the way a fault of the core would. No real
// input makes the core throw each kind of exception on demand.
#include <new>
#include <stdexcept>

#include "ErrorManager/error_manager.h"
#include "boundary.h"

namespace {

PyObject* length_error(PyObject*, PyObject*) { throw std::length_error("vector too long"); }
PyObject* bad_alloc(PyObject*, PyObject*) { throw std::bad_alloc(); }
PyObject* not_an_exception(PyObject*, PyObject*) { throw 42; }
PyObject* log_then_fail(PyObject*, PyObject*) {
  zelk::ERROR_MANAGER()->log_info("logged before the fault");
  throw std::runtime_error("fault after logging");
}

PyMethodDef g_methods[] = {
    {"length_error", ZELK_METHOD(length_error), METH_NOARGS, nullptr},
    {"bad_alloc", ZELK_METHOD(bad_alloc), METH_NOARGS, nullptr},
    {"not_an_exception", ZELK_METHOD(not_an_exception), METH_NOARGS, nullptr},
    {"log_then_fail", ZELK_METHOD(log_then_fail), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "_boundary_probe", nullptr, -1, g_methods,
                        nullptr,               nullptr,           nullptr, nullptr};

}  // namespace

extern "C" PyMODINIT_FUNC PyInit__boundary_probe(void) { return PyModule_Create(&g_module); }
