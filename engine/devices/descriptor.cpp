// The rule by which every device takes a parameter value.
// It runs on the control side and on the audio thread.
#include "engine/devices/descriptor.hpp"

#include <algorithm>
#include <cmath>

namespace norva {

std::optional<float> ParamDescriptor::conform(float value) const noexcept {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }

    double result = std::clamp(static_cast<double>(value), min, max);
    if (step > 0.0) {
        result = std::min(min + std::round((result - min) / step) * step, max);
    }
    return static_cast<float>(result);
}

const ParamDescriptor* DeviceDescriptor::find_param(std::uint32_t param_id) const noexcept {
    const auto found = std::ranges::find(params, param_id, &ParamDescriptor::id);
    return found == params.end() ? nullptr : &*found;
}

std::optional<float> DeviceDescriptor::conform(std::uint32_t param_id, float value) const noexcept {
    const ParamDescriptor* param = find_param(param_id);
    return param == nullptr ? std::nullopt : param->conform(value);
}

}  // namespace norva
