// Audio thread: giving up records that have nowhere to go.
#include "engine/song/rt_command.hpp"

#include <cstddef>
#include <memory>
#include <utility>

namespace norva {

namespace {

// Moves the record into storage that is never destroyed, so nothing it owns is freed here.
template <typename Record>
void leak(Record&& record) noexcept {
    alignas(Record) std::byte storage[sizeof(Record)];
    std::construct_at(reinterpret_cast<Record*>(storage), std::forward<Record>(record));
}

}  // namespace

void abandon(RetiredObject&& object) noexcept {
    leak(std::move(object));
}

void abandon(RemovedObject&& object) noexcept {
    leak(std::move(object));
}

}  // namespace norva
