// Turns switches that stand still over a run of samples into template arguments, so that the
// sample loop is compiled once per combination and tests none of them. Audio thread.
#pragma once

#include <type_traits>
#include <utility>

namespace norva::dsp {

// Calls body(std::bool_constant<flag>{}).
template <class Body>
void with_mode(bool flag, Body&& body) {
    if (flag) {
        std::forward<Body>(body)(std::true_type{});
    } else {
        std::forward<Body>(body)(std::false_type{});
    }
}

}  // namespace norva::dsp
