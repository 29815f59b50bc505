// The GIL at the edge between Python and the client library: owners whose destructors let the
// library's threads run while they wait, and Python callables that the library's threads call.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace sorvik::python {

namespace py = pybind11;

// Set at the interpreter's exit: a library thread then drops its callback instead of waiting
// for a GIL that a finalizing interpreter never hands out.
extern std::atomic<bool> g_exiting;

// An ending interpreter ends a thread that asks for the GIL by unwinding it, which cannot pass
// the library's frames or a destructor and aborts the process: a thread other than the ending
// one that comes for the GIL after the exit began waits for the process to end instead.

// Takes the GIL back after a wait without it.
void ReturnForTheGil(PyThreadState* state);

// The GIL for a library thread, for the scope.
class CHeldGil {
  public:
    CHeldGil();
    CHeldGil(const CHeldGil&) = delete;
    CHeldGil& operator=(const CHeldGil&) = delete;

  private:
    std::optional<py::gil_scoped_acquire> m_held;
};

// Registered with atexit: marks the exit and lets the threads already on their way back to the
// GIL take it, for at most a second, before the interpreter ends.
void OnInterpreterExit();

// Deletes without the GIL: a closing connection talks to its controller and waits for
// callbacks that need the GIL.
template <class T>
struct CReleasingDelete {
    void operator()(T* owned) const {
        if (g_exiting)
            return;  // left to the exit: a release now could wait on the network
        PyThreadState* state = PyEval_SaveThread();
        delete owned;
        ReturnForTheGil(state);
    }
};
template <class T>
using Owned = std::unique_ptr<T, CReleasingDelete<T>>;

// A Python object that the library's threads copy and drop without the GIL.
class CSharedObject {
  public:
    explicit CSharedObject(py::object object)
        : m_object(new py::object(std::move(object)), CDrop{}) {}
    const py::object& Get() const { return *m_object; }

  private:
    struct CDrop {
        void operator()(py::object* object) const;
    };
    std::shared_ptr<py::object> m_object;
};

// Calls callable with convert(argument) under the GIL. What it raises is reported through
// sys.unraisablehook: a callback never throws into the library.
template <class Argument, class Convert>
std::function<void(const Argument&)> CallbackOf(py::object callable, Convert convert) {
    return [callable = CSharedObject(std::move(callable)), convert](const Argument& argument) {
        if (g_exiting)
            return;
        const CHeldGil held;
        try {
            callable.Get()(convert(argument));
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable(callable.Get());
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
            PyErr_WriteUnraisable(callable.Get().ptr());
        }
    };
}

}  // namespace sorvik::python
