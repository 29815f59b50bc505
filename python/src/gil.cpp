#include "gil.h"

namespace sorvik::python {

std::atomic<bool> g_exiting{false};

void SharedObject::Drop::operator()(py::object* object) const {
    if (g_exiting) {
        // Left over at exit: the interpreter frees what it still holds by itself.
        object->release();
        delete object;
        return;
    }
    py::gil_scoped_acquire held;
    delete object;
}

}  // namespace sorvik::python
