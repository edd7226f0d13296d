// Several lambdas as one visitor: std::visit(Overloaded{[](const A&) {}, [](const B&) {}}, value).
#pragma once

namespace norva {

template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};

template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

}  // namespace norva
