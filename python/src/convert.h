// The client library's values as plain Python values: tuples and lists of str and int, which
// the pure-Python layer turns into its named types. All of these need the GIL.
#pragma once

#include <pybind11/pybind11.h>
#include <sorvik/client.h>

#include <string>
#include <utility>
#include <vector>

namespace sorvik::python {

namespace py = pybind11;

using Pairs = std::vector<std::pair<std::string, std::string>>;

Attributes AttributesOf(const Pairs& pairs);
py::list ListOf(const Attributes& attributes);
py::list ListOf(const std::vector<ControllerInfo>& controllers);
py::list ListOf(const std::vector<FeatureInfo>& features);
// (feature, id, attributes)
py::tuple TupleOf(const Change& change);
// (state, error or None, attempt, delay in seconds)
py::tuple TupleOf(const SessionEvent& event);
// The exception of a code, or None for none.
py::object ErrorOf(std::error_code code, const char* operation);

}  // namespace sorvik::python
