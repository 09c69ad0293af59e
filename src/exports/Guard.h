// Every export is a no-throw boundary: an exception becomes the call's safe result.
#pragma once

#include <utility>

template <typename Result, typename Body> Result NoThrow(Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

template <typename Body> void NoThrow(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}
