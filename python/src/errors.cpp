/*
 * Turns library errors into exception objects made by a Python factory, either returned as values
 * or raised through the translator that pybind11 runs for exceptions leaving bound calls.
 */
#include "errors.h"

#include <sorvik/hint.h>

#include <cstdint>
#include <string>

namespace sorvik::python {

py::object ErrorObject(const Error& error) {
    const py::object make = py::module_::import("sorvik._errors").attr("error_from");
    // For other categories the unsigned cast comes before widening, which would otherwise keep the
    // sign: -2147221164 gives 2147746132.
    const bool result = error.code().category() == ResultCategory();
    // An HRESULT shows as the unsigned number that people write (0x80040154).
    const auto code =
        result ? static_cast<std::int64_t>(error.code().value())
               : static_cast<std::int64_t>(static_cast<std::uint32_t>(error.code().value()));
    const std::string hint = FailureHint(error);
    const std::string message = error.what() + (hint.empty() ? "" : " \u2014 " + hint);
    return make(code, result, error.Name(), error.Operation(), message);
}

py::list ResultCodes() {
    py::list codes;
    for (int code = 0; code < kEfpCodeCount; ++code)
        codes.append(py::make_tuple(code, EfpErrorName(code), EfpErrorText(code)));
    return codes;
}

void RegisterErrorTranslator() {
    py::register_exception_translator([](std::exception_ptr thrown) {
        // Anything but an Error leaves the lambda again, so pybind11 tries its next translator.
        try {
            std::rethrow_exception(thrown);
        } catch (const Error& error) {
            // Building the exception can itself raise in Python; that error is then set instead.
            try {
                const py::object exception = ErrorObject(error);
                PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())),
                                exception.ptr());
            } catch (py::error_already_set& e) {
                e.restore();
            }
        }
    });
}

}  // namespace sorvik::python
