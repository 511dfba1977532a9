#pragma once
// Errors are values: a function that can fail answers its value or an error. Across module
// boundaries the error is the message text.
#include <expected>
#include <string>

namespace brivon {

template <class T, class E = std::string>
using Result = std::expected<T, E>;

// Success of an operation that answers nothing.
using Status = std::expected<void, std::string>;

}  // namespace brivon
