// sorvik::Error as the Python exception of its code (sorvik._errors makes the classes).
#pragma once

#include <pybind11/pybind11.h>
#include <sorvik/client.h>

namespace sorvik::python {

namespace py = pybind11;

// The exception object for an Error; needs the GIL.
py::object ErrorObject(const Error& error);
// The result codes' table (code, name, text), from which the exception classes are made.
py::list ResultCodes();
// Raises Errors thrown by the library's calls as their Python exceptions.
void RegisterErrorTranslator();

}  // namespace sorvik::python
