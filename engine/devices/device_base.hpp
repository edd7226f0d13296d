// What every device kind repeats around its own sound: its descriptor, the rule by which it takes a
// value, and its defaults and ramps as the rows of its table give them. Ramps and defaults are
// read on the control side, the rest on the audio thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/devices/descriptor.hpp"
#include "engine/devices/device.hpp"
#include "engine/devices/dsp/smoother.hpp"

namespace norva {

template <const DeviceDescriptor& Descriptor>
class DeviceBase : public DeviceProcessor {
public:
    [[nodiscard]] const DeviceDescriptor& descriptor() const noexcept final { return Descriptor; }

protected:
    // The value that the parameter takes when set to `value`; nothing when the call is ignored.
    [[nodiscard]] static std::optional<float> conform(std::uint32_t id, float value) noexcept {
        return Descriptor.conform(id, value);
    }

    // The defaults of the kind's parameters, indexed by id.
    template <std::size_t Count>
    [[nodiscard]] static std::array<float, Count> defaults() noexcept {
        return default_values<Count>(Descriptor.params);
    }

    // The default of a parameter that the kind has.
    [[nodiscard]] static float initial(std::uint32_t id) noexcept {
        return static_cast<float>(row(id).default_value);
    }

    // The samples of the ramp that a parameter's row asks for at this rate.
    [[nodiscard]] static std::uint32_t ramp_length(std::uint32_t id, double rate) noexcept {
        return ParamSmoother::ramp_length(row(id).smoothing, rate);
    }

    // A smoother at rest on a parameter's default, with the ramp that its row asks for.
    [[nodiscard]] static ParamSmoother smoother(std::uint32_t id, double rate) noexcept {
        return {initial(id), ramp_length(id, rate)};
    }

    // Hands every parameter's default to `take(id, value)`, in display order.
    template <class Take>
    static void for_each_default(Take&& take) noexcept {
        for (const ParamDescriptor& row : Descriptor.params) {
            take(row.id, static_cast<float>(row.default_value));
        }
    }

private:
    [[nodiscard]] static const ParamDescriptor& row(std::uint32_t id) noexcept {
        return *Descriptor.find_param(id);
    }
};

}  // namespace norva
