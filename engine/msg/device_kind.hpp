// The numbers by which the wire names the built-in devices.
// A message may carry any other number too; the registry then knows no such device.
#pragma once

#include <cstdint>

namespace norva {

enum class DeviceKind : std::uint32_t {
    OscSynth = 1,
    Drums = 2,
    Echo = 3,
    Reverb = 4,
    Compressor = 5,
    Filter = 6,
    Ceiling = 7,
    Contour = 8,
    Stack = 9,
    Trim = 10,
    Scatter = 11,
    Lattice = 12,
    Hiccup = 13,
    Bloom = 14,
    Ripple = 15,
    Swing = 16,
    Cascade = 17,
    Sluice = 18,
};

}  // namespace norva
