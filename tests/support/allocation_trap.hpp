// Counts what the calling thread allocates and frees, to show that audio-thread code does neither.
#pragma once

#include <cstddef>

namespace norva::test {

// Calls of operator new and operator delete that this thread has made so far.
std::size_t heap_calls_on_this_thread();

// The bytes that this thread has asked operator new for so far, freed or not.
std::size_t heap_bytes_on_this_thread();

// EXPECT_EQ(count_heap_calls([&] { renderer.render(128); }), 0u);
template <class Body>
std::size_t count_heap_calls(Body&& body) {
    const std::size_t before = heap_calls_on_this_thread();
    body();
    return heap_calls_on_this_thread() - before;
}

template <class Body>
std::size_t count_heap_bytes(Body&& body) {
    const std::size_t before = heap_bytes_on_this_thread();
    body();
    return heap_bytes_on_this_thread() - before;
}

}  // namespace norva::test
