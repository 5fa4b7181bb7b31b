// Included first in every file of the fuzz build. clang cannot decide
// whether libstdc++ 12's std::expected<std::any, Error> can be copied or
// moved: std::any may be made from anything copyable, so the question
// leads through the expected's converting constructors back to itself.
// The answers are plain, and given here, which ends the loop.
#pragma once

#include <any>
#include <expected>
#include <type_traits>

namespace vorn::commerr {
class Error;
}

template <>
struct std::is_copy_constructible<std::expected<std::any, vorn::commerr::Error>>
    : std::true_type {};
template <>
struct std::is_nothrow_move_constructible<
    std::expected<std::any, vorn::commerr::Error>> : std::true_type {};
