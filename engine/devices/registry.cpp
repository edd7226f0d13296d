// The table of the built-in kinds. A kind joins it with one line, in display order.
// Read from any thread; it never changes.
#include "engine/devices/registry.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "engine/devices/bloom.hpp"
#include "engine/devices/cascade.hpp"
#include "engine/devices/ceiling.hpp"
#include "engine/devices/compressor.hpp"
#include "engine/devices/contour.hpp"
#include "engine/devices/drums.hpp"
#include "engine/devices/echo.hpp"
#include "engine/devices/filter.hpp"
#include "engine/devices/hiccup.hpp"
#include "engine/devices/lattice.hpp"
#include "engine/devices/osc_synth.hpp"
#include "engine/devices/reverb.hpp"
#include "engine/devices/ripple.hpp"
#include "engine/devices/scatter.hpp"
#include "engine/devices/sluice.hpp"
#include "engine/devices/stack.hpp"
#include "engine/devices/swing.hpp"
#include "engine/devices/trim.hpp"

namespace norva::device {
namespace {

// One kind per line, in display order.
// clang-format off
constexpr RegistryEntry ENTRIES[] = {
    {osc_synth::DESCRIPTOR, &osc_synth::create},
    {drums::DESCRIPTOR, &drums::create},
    {echo::DESCRIPTOR, &echo::create},
    {reverb::DESCRIPTOR, &reverb::create},
    {compressor::DESCRIPTOR, &compressor::create},
    {filter::DESCRIPTOR, &filter::create},
    {ceiling::DESCRIPTOR, &ceiling::create},
    {stack::DESCRIPTOR, &stack::create},
    {trim::DESCRIPTOR, &trim::create},
    {lattice::DESCRIPTOR, &lattice::create},
    {scatter::DESCRIPTOR, &scatter::create},
    {hiccup::DESCRIPTOR, &hiccup::create},
    {bloom::DESCRIPTOR, &bloom::create},
    {contour::DESCRIPTOR, &contour::create},
    {ripple::DESCRIPTOR, &ripple::create},
    {swing::DESCRIPTOR, &swing::create},
    {cascade::DESCRIPTOR, &cascade::create},
    {sluice::DESCRIPTOR, &sluice::create},
};
// clang-format on

constexpr auto TABLE = [] {
    std::array<const RegistryEntry*, std::size(ENTRIES)> table{};
    for (std::size_t index = 0; index < table.size(); ++index) {
        table[index] = &ENTRIES[index];
    }
    return table;
}();

}  // namespace

std::span<const RegistryEntry* const> registry() noexcept {
    return TABLE;
}

double longest_smoothing_seconds() noexcept {
    double longest = 0.0;
    for (const RegistryEntry* entry : TABLE) {
        for (const ParamDescriptor& param : entry->descriptor.params) {
            longest = std::max(longest, param.smoothing);
        }
    }
    return longest;
}

const RegistryEntry* kind_entry(std::uint32_t kind) noexcept {
    for (const RegistryEntry* entry : TABLE) {
        if (entry->descriptor.kind == kind) {
            return entry;
        }
    }
    return nullptr;
}

}  // namespace norva::device
