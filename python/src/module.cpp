// _sorvik: the client library for the pure-Python layer of the package. Every call that can
// wait on the network or on a callback runs without the GIL; callbacks take it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>

#include "convert.h"
#include "errors.h"
#include "gil.h"

namespace sorvik::python {
namespace {

using Release = py::call_guard<py::gil_scoped_release>;

// The conversion runs later, on the thread that delivers the change, once CallbackOf has taken the
// GIL; that is why it may build Python objects.
ChangeCallback ChangeCallbackOf(py::object callable) {
    return CallbackOf<Change>(std::move(callable), [](const Change& c) { return TupleOf(c); });
}

// get, set and watch, alike on a Connection and a Session.
template <class Source>
void BindFeatureCalls(py::class_<Source, Owned<Source>>& cls) {
    cls.def(
           "get",
           [](const Source& source, const std::string& feature, const Pairs& filter) {
               // Declared outside the inner block so that it outlives the release: the GIL is back
               // before ListOf builds Python objects.
               Attributes attributes;
               {
                   py::gil_scoped_release released;
                   attributes = source.Get(feature, AttributesOf(filter));
               }
               return ListOf(attributes);
           },
           py::arg("feature"), py::arg("filter") = Pairs{})
        .def(
            "set",
            [](const Source& source, const std::string& feature, const Pairs& attributes) {
                // The arguments are plain C++ values by now, so the guard can release the GIL for
                // the whole body; nothing here may touch Python.
                source.Set(feature, AttributesOf(attributes));
            },
            py::arg("feature"), py::arg("attributes"), Release())
        .def(
            "watch",
            [](const Source& source, const std::string& feature, py::object callback) {
                // The callable is wrapped while the GIL is still held; after the release just C++
                // values are used. pybind11 makes the Python object for the result after the
                // return, when the GIL is back.
                ChangeCallback call = ChangeCallbackOf(std::move(callback));
                py::gil_scoped_release released;
                return source.Watch(feature, std::move(call));
            },
            py::arg("feature"), py::arg("callback"));
}

void BindPlc(py::module_& m) {
    // Owned as the holder makes Python's last reference delete the object with the GIL released.
    // The default holder would keep the GIL during the destructor, and a callback being awaited
    // there could not finish.
    py::class_<Plc, Owned<Plc>>(m, "Plc")
        .def_static("from_module", &Plc::FromModule, py::arg("path"), Release())
        .def_static("registered", &Plc::Registered, Release())
        .def(
            "browse",
            [](const Plc& plc, const std::vector<std::string>& hosts) {
                std::vector<ControllerInfo> found;
                {
                    py::gil_scoped_release released;
                    found = plc.Browse(hosts);
                }
                return ListOf(found);
            },
            py::arg("hosts") = std::vector<std::string>{})
        .def("discover",
             [](const Plc& plc) {
                 std::vector<ControllerInfo> found;
                 {
                     py::gil_scoped_release released;
                     found = plc.Discover();
                 }
                 return ListOf(found);
             })
        .def("connect", &Plc::Connect, py::arg("target"), Release());
}

void BindConnection(py::module_& m) {
    py::class_<Subscription, Owned<Subscription>>(m, "Subscription")
        .def("cancel", &Subscription::Cancel, Release())
        .def("__bool__", [](const Subscription& s) { return static_cast<bool>(s); });

    py::class_<Connection, Owned<Connection>> connection(m, "Connection");
    connection.def_property_readonly("path", &Connection::Path)
        .def("features", [](const Connection& c) { return ListOf(c.Features()); })
        .def(
            "on_lost",
            [](const Connection& c, py::object callback) {
                // The text names the failed operation in the exception that the callback receives.
                LostCallback call = CallbackOf<std::error_code>(
                    std::move(callback),
                    [](std::error_code code) { return ErrorOf(code, "Poll for changes"); });
                py::gil_scoped_release released;
                return c.OnLost(std::move(call));
            },
            py::arg("callback"));
    BindFeatureCalls(connection);
}

Backoff BackoffOf(double first, double factor, double most, double jitter, unsigned attempts) {
    using Ms = std::chrono::milliseconds;
    // Seconds to whole milliseconds, with the rest cut off: 0.25 gives 250, 0.0005 gives 0.
    const auto ms = [](double seconds) { return Ms(static_cast<Ms::rep>(seconds * 1000)); };
    return Backoff{ms(first), factor, ms(most), jitter, attempts};
}

StateCallback StateCallbackOf(py::object callable) {
    if (callable.is_none())
        return {};
    return CallbackOf<SessionEvent>(std::move(callable),
                                    [](const SessionEvent& e) { return TupleOf(e); });
}

// whenReachable: the session starts while the controller is down (SessionStart::kWhenReachable).
Owned<Session> NewSession(const Plc& plc, std::string target, py::object onState, py::tuple backoff,
                          bool whenReachable) {
    StateCallback call = StateCallbackOf(std::move(onState));
    const Backoff waits =
        BackoffOf(backoff[0].cast<double>(), backoff[1].cast<double>(), backoff[2].cast<double>(),
                  backoff[3].cast<double>(), backoff[4].cast<unsigned>());
    const SessionStart start =
        whenReachable ? SessionStart::kWhenReachable : SessionStart::kOrThrow;
    py::gil_scoped_release released;
    return Owned<Session>(new Session(plc, std::move(target), std::move(call), waits, start));
}

void BindSession(py::module_& m) {
    py::class_<Session, Owned<Session>> session(m, "Session");
    session
        .def(py::init(&NewSession), py::arg("plc"), py::arg("target"), py::arg("on_state"),
             py::arg("backoff"), py::arg("when_reachable") = false)
        .def("state", [](const Session& s) { return TupleOf(s.State()); })
        .def("features", [](const Session& s) { return ListOf(s.Features()); });
    BindFeatureCalls(session);
}

}  // namespace

PYBIND11_MODULE(_sorvik, m) {
    m.doc() = "The client library's objects; use the sorvik package, which wraps them.";
    RegisterErrorTranslator();
    m.def("result_codes", &ResultCodes, "The table of result codes: (code, name, text).");
    BindPlc(m);
    BindConnection(m);
    BindSession(m);
    py::module_::import("atexit").attr("register")(py::cpp_function(&OnInterpreterExit));
}

}  // namespace sorvik::python
