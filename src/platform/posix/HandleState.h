// The state behind this layer's handles, made on the C heap without exceptions: a failed
// allocation gives null (libstdc++'s nothrow `new` throws and catches inside, which needs
// thread-local storage that a host's thread may not be able to get).
#pragma once

#include <cstdlib>
#include <new>
#include <utility>

namespace platform {

template <typename State, typename... Fields> State* NewHandleState(Fields&&... fields) {
    void* memory = std::malloc(sizeof(State));
    return memory ? new (memory) State{std::forward<Fields>(fields)...} : nullptr;
}

template <typename State> void FreeHandleState(State* state) {
    if (!state)
        return;
    state->~State();
    std::free(state);
}

} // namespace platform
