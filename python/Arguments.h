#pragma once

// The arguments of a call, bound and converted here rather than by
// pybind11's dispatcher, so that a wrong argument raises our TypeError or
// ValueError naming the argument and what it takes (pybind11's own message
// lists C++ signatures and prints every argument, a whole photograph
// included).

#include <pybind11/pybind11.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace pyargs {

namespace py = pybind11;

struct Param {
    const char* name;
    py::object fallback;  // the default; unset (a null handle): the argument is required
    bool keywordOnly = false;
};

inline std::string TypeName(const py::handle& obj)
{
    return std::string(py::str(obj.get_type().attr("__name__")));
}

// The arguments of `function` for `params`, in their order, bound as Python
// binds them: positional ones first, then keywords; defaults for the rest.
inline std::vector<py::object> Bind(const char* function, const py::args& args, const py::kwargs& kwargs,
                                    const std::vector<Param>& params)
{
    std::vector<py::object> bound(params.size());
    std::vector<bool> given(params.size(), false);
    size_t positional = 0;
    std::string names;
    for (const Param& p : params) {
        positional += p.keywordOnly ? 0 : 1;
        names += (names.empty() ? "" : ", ") + std::string(p.name);
    }
    const std::string fn = std::string(function) + "()";
    if (args.size() > positional) {
        std::string which;
        for (size_t i = 0; i < positional; ++i) {
            which += (i ? ", " : "") + std::string(params[i].name);
        }
        throw py::type_error(fn + " takes " + std::to_string(positional) + " positional argument" +
                             (positional == 1 ? "" : "s") + (positional ? " (" + which + ")" : std::string()) +
                             ", not " + std::to_string(args.size()) + "; give the others by name");
    }
    for (size_t i = 0; i < args.size(); ++i) {
        bound[i] = py::reinterpret_borrow<py::object>(args[i]);
        given[i] = true;
    }
    for (const auto& item : kwargs) {
        const std::string key = py::str(item.first);
        size_t k = 0;
        while (k < params.size() && key != params[k].name) {
            ++k;
        }
        if (k == params.size()) {
            throw py::type_error(fn + " has no argument \"" + key + "\" (it takes " + names + ")");
        }
        if (given[k]) {
            throw py::type_error(fn + " got the argument \"" + key + "\" twice");
        }
        bound[k] = py::reinterpret_borrow<py::object>(item.second);
        given[k] = true;
    }
    for (size_t k = 0; k < params.size(); ++k) {
        if (!given[k]) {
            if (!params[k].fallback) {
                throw py::type_error(fn + " needs the argument \"" + std::string(params[k].name) + "\"");
            }
            bound[k] = params[k].fallback;
        }
    }
    return bound;
}

// A str argument.
inline std::string Text(const py::handle& obj, const char* name)
{
    if (!py::isinstance<py::str>(obj)) {
        throw py::type_error(std::string(name) + " must be a str, not " + TypeName(obj));
    }
    return obj.cast<std::string>();
}

// A True/False argument (Python's or numpy's bool).
inline bool Flag(const py::handle& obj, const char* name)
{
    const std::string type = TypeName(obj);
    if (type != "bool" && type != "bool_") {
        throw py::type_error(std::string(name) + " must be True or False, not " + type);
    }
    return PyObject_IsTrue(obj.ptr()) == 1;
}

// A whole number (an int or a numpy integer; not a bool), kept within
// [lo, hi]: a larger one is `hi`, a smaller one `lo`.
inline int64_t Whole(const py::handle& obj, const std::string& name, int64_t lo = INT64_MIN, int64_t hi = INT64_MAX)
{
    if (py::isinstance<py::bool_>(obj) || !PyIndex_Check(obj.ptr())) {
        throw py::type_error(name + " must be a whole number, not " + TypeName(obj));
    }
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()));
    if (!index) {
        throw py::error_already_set();
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0) {
        return overflow > 0 ? hi : lo;
    }
    return v < lo ? lo : v > hi ? hi : static_cast<int64_t>(v);
}

// A path argument: a str, bytes or an os.PathLike, as text (bytes decoded
// as the file system does).
inline std::string Path(const py::handle& obj, const char* name)
{
    const py::module_ os = py::module_::import("os");
    if (!py::isinstance<py::str>(obj) && !py::isinstance<py::bytes>(obj) && !py::isinstance(obj, os.attr("PathLike"))) {
        throw py::type_error(std::string(name) + " must be a path (str, bytes or os.PathLike), not " + TypeName(obj));
    }
    return os.attr("fsdecode")(os.attr("fspath")(obj)).cast<std::string>();
}

}  // namespace pyargs
