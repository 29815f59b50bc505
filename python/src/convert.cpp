/*
 * Turns library values into positional tuples and lists, and name and value pairs into attributes.
 * Python unpacks these by position, so field order must not change on one side alone. Changes and
 * session events reuse the attribute and error conversions.
 */
#include "convert.h"

#include <pybind11/stl.h>

#include "errors.h"

namespace sorvik::python {

Attributes AttributesOf(const Pairs& pairs) {
    Attributes attributes;
    attributes.reserve(pairs.size());
    for (const auto& [name, value] : pairs)
        attributes.push_back({name, value});
    return attributes;
}

py::list ListOf(const Attributes& attributes) {
    // The list starts with unset slots, so the loop must fill every index before Python sees it.
    py::list list(attributes.size());
    for (size_t i = 0; i < attributes.size(); ++i)
        list[i] = py::make_tuple(attributes[i].name, attributes[i].value);
    return list;
}

py::list ListOf(const std::vector<ControllerInfo>& controllers) {
    py::list list;
    for (const ControllerInfo& c : controllers)
        list.append(py::make_tuple(c.path, c.address, c.name, c.type, c.status, c.announced,
                                   c.networkAddress));
    return list;
}

py::list ListOf(const std::vector<FeatureInfo>& features) {
    py::list list;
    for (const FeatureInfo& f : features)
        list.append(py::make_tuple(f.name, py::cast(f.attributes)));
    return list;
}

py::tuple TupleOf(const Change& change) {
    return py::make_tuple(change.feature, change.id, ListOf(change.attributes));
}

namespace {

const char* StateName(SessionState state) {
    switch (state) {
        case SessionState::kConnected:
            return "CONNECTED";
        case SessionState::kLost:
            return "LOST";
        case SessionState::kReconnecting:
            return "RECONNECTING";
        case SessionState::kRestored:
            return "RESTORED";
        case SessionState::kGaveUp:
            return "GAVE_UP";
    }
    // Reached only by a value outside the cases above; with no default label, a compiler can warn
    // when an enumerator is missing.
    return "UNKNOWN";
}

}  // namespace

py::tuple TupleOf(const SessionEvent& event) {
    // The delay becomes fractional seconds: 1500 ms gives 1.5.
    return py::make_tuple(StateName(event.state), ErrorOf(event.code, "Session"), event.attempt,
                          std::chrono::duration<double>(event.delay).count());
}

py::object ErrorOf(std::error_code code, const char* operation) {
    // A code of zero is false in any category, so success gives None.
    if (!code)
        return py::none();
    return ErrorObject(Error(code, operation));
}

}  // namespace sorvik::python
