#include "gil.h"

#include <chrono>
#include <thread>

namespace sorvik::python {

std::atomic<bool> g_exiting{false};

namespace {

std::atomic<int> g_returning{0};
std::thread::id g_ending;  // the thread that runs the exit, written before g_exiting

// Counts the thread in on its way to the GIL, unless the exit began.
void Approach() {
    ++g_returning;
    if (g_exiting && std::this_thread::get_id() != g_ending) {
        --g_returning;
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

}  // namespace

void ReturnForTheGil(PyThreadState* state) {
    Approach();
    PyEval_RestoreThread(state);
    --g_returning;
}

CHeldGil::CHeldGil() {
    Approach();
    m_held.emplace();
    --g_returning;
}

void OnInterpreterExit() {
    g_ending = std::this_thread::get_id();
    g_exiting = true;
    py::gil_scoped_release released;
    for (int waited = 0; waited < 1000 && g_returning > 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CSharedObject::CDrop::operator()(py::object* object) const {
    if (g_exiting) {
        // Left over at exit: the interpreter frees what it still holds by itself.
        object->release();
        delete object;
        return;
    }
    const CHeldGil held;
    delete object;
}

}  // namespace sorvik::python
