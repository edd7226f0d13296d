// Counts what the calling thread allocates and frees, to show that audio-thread code does neither,
// and refuses a chosen request, to show what running out of memory does.
#pragma once

#include <cstddef>
#include <optional>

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

// Makes one later request of operator new on this thread fail with `std::bad_alloc`: the `nth`
// from now on (1 the next one). 0 refuses none.
void refuse_heap_request(std::size_t nth);

// Makes the next request of exactly `bytes` on this thread fail.
void refuse_heap_request_of(std::size_t bytes);

// The size of the request refused last on this thread, and forgets it.
std::optional<std::size_t> take_refused_request();

template <class Body>
std::size_t count_heap_bytes(Body&& body) {
    const std::size_t before = heap_bytes_on_this_thread();
    body();
    return heap_bytes_on_this_thread() - before;
}

}  // namespace norva::test
