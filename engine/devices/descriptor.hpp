// The static description of a device kind and of its parameters. The page shows and edits devices
// from the same figures, so they are part of the contract with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace norva {

enum class DeviceRole : std::uint8_t { Instrument, Effect, MidiEffect };

enum class ParamUnit : std::uint8_t {
    None = 0,
    Gain = 1,
    Seconds = 2,
    Hertz = 3,
    Decibels = 4,
    Semitones = 5,
    Percent = 7,
    Degrees = 8,
    Octaves = 9,
};

struct ParamDescriptor {
    // Messages, automation and events address a parameter by this id, never by its position.
    std::uint32_t id = 0;
    std::string_view key{};
    std::string_view doc{};
    // The names of the values 0, 1, ... of a choice; empty for any other parameter.
    std::span<const std::string_view> choices{};
    double min = 0.0;
    double max = 1.0;
    double default_value = 0.0;
    // The grid of values, counted from `min`; 0 when the parameter is continuous.
    double step = 0.0;
    // The seconds that a change takes to arrive; 0 takes it at once.
    double smoothing = 0.0;
    ParamUnit unit = ParamUnit::None;
    // A control travels logarithmically between `min` and `max`. Stored values are not affected.
    bool logarithmic = false;

    // The value that the parameter takes when it is set to `value`: clamped to the range and
    // rounded to the step. Nothing when `value` is not finite, which leaves the parameter as it is.
    [[nodiscard]] std::optional<float> conform(float value) const noexcept;

    // As the wire and the schemas carry them: the unit in the low byte, 0x100 for a logarithmic
    // travel.
    [[nodiscard]] constexpr std::uint32_t flags() const noexcept {
        return static_cast<std::uint32_t>(unit) | (logarithmic ? 0x100U : 0U);
    }
};

// The names of a parameter that is off (0) or on (1).
inline constexpr std::array<std::string_view, 2> OFF_ON_CHOICES{"off", "on"};

// One parameter's row of a kind's table, written as a chain that its help text ends:
//   param(Attack, "attack").range(0.002, 30).initial(0.005).seconds().logarithmic().doc("...")
// A row starts continuous over 0 to 1, at 0, unsmoothed and without a unit.
class ParamRow {
    // Defined ahead of its callers, which clang needs of a template that a constant expression
    // calls.
    template <class Change>
    [[nodiscard]] constexpr ParamRow with(Change change) const noexcept {
        ParamRow next = *this;
        change(next.row_);
        return next;
    }

public:
    constexpr ParamRow(std::uint32_t id, std::string_view key) noexcept {
        row_.id = id;
        row_.key = key;
    }

    [[nodiscard]] constexpr ParamRow range(double min, double max) const noexcept {
        return with([&](ParamDescriptor& row) {
            row.min = min;
            row.max = max;
        });
    }

    // The named values 0 to size - 1, one step apart.
    [[nodiscard]] constexpr ParamRow choices(
        std::span<const std::string_view> names) const noexcept {
        return with([&](ParamDescriptor& row) {
            row.choices = names;
            row.min = 0;
            row.max = static_cast<double>(names.size()) - 1;
            row.step = 1;
        });
    }

    [[nodiscard]] constexpr ParamRow initial(double value) const noexcept {
        return with([&](ParamDescriptor& row) { row.default_value = value; });
    }

    [[nodiscard]] constexpr ParamRow step(double grid) const noexcept {
        return with([&](ParamDescriptor& row) { row.step = grid; });
    }

    [[nodiscard]] constexpr ParamRow smoothing(double seconds) const noexcept {
        return with([&](ParamDescriptor& row) { row.smoothing = seconds; });
    }

    [[nodiscard]] constexpr ParamRow logarithmic() const noexcept {
        return with([](ParamDescriptor& row) { row.logarithmic = true; });
    }

    [[nodiscard]] constexpr ParamRow unit(ParamUnit unit) const noexcept {
        return with([&](ParamDescriptor& row) { row.unit = unit; });
    }

    [[nodiscard]] constexpr ParamRow gain() const noexcept { return unit(ParamUnit::Gain); }
    [[nodiscard]] constexpr ParamRow seconds() const noexcept { return unit(ParamUnit::Seconds); }
    [[nodiscard]] constexpr ParamRow hertz() const noexcept { return unit(ParamUnit::Hertz); }
    [[nodiscard]] constexpr ParamRow decibels() const noexcept { return unit(ParamUnit::Decibels); }
    [[nodiscard]] constexpr ParamRow semitones() const noexcept {
        return unit(ParamUnit::Semitones);
    }
    [[nodiscard]] constexpr ParamRow percent() const noexcept { return unit(ParamUnit::Percent); }
    [[nodiscard]] constexpr ParamRow degrees() const noexcept { return unit(ParamUnit::Degrees); }
    [[nodiscard]] constexpr ParamRow octaves() const noexcept { return unit(ParamUnit::Octaves); }

    // The help text, which completes the row.
    [[nodiscard]] constexpr ParamDescriptor doc(std::string_view text) const noexcept {
        ParamDescriptor row = row_;
        row.doc = text;
        return row;
    }

private:
    ParamDescriptor row_;
};

[[nodiscard]] constexpr ParamRow param(std::uint32_t id, std::string_view key) noexcept {
    return {id, key};
}

struct NamedKey {
    std::string_view name;
    std::uint8_t key = 0;
};

struct DeviceDescriptor {
    // The stable number by which messages name the kind.
    std::uint32_t kind = 0;
    std::string_view id{};
    std::string_view name{};
    DeviceRole role = DeviceRole::Effect;
    // In display order.
    std::span<const ParamDescriptor> params{};
    std::span<const NamedKey> named_keys{};
    // The declared memory figure. The engine does not act on it.
    std::uint64_t state_bytes = 0;
    // The longest that the device takes, by a rule of its own rather than a parameter's smoothing,
    // to reach the values that it was given while it stands in silence. The page is not sent it.
    double glide_seconds = 0.0;
    std::uint32_t version = 1;
    bool takes_sidechain = false;
    // The kind needs an `EventBuffer` of its own, sized from the two figures below.
    bool writes_events = false;
    std::uint32_t output_events_per_input = 0;
    std::uint32_t extra_output_events = 0;

    // Null when the kind has no parameter with this id.
    [[nodiscard]] const ParamDescriptor* find_param(std::uint32_t param_id) const noexcept;

    // The value that the parameter with this id takes when it is set to `value`. Nothing for an
    // unknown id or a value that is not finite: the call is then ignored.
    [[nodiscard]] std::optional<float> conform(std::uint32_t param_id, float value) const noexcept;

    // Bit 0: the kind writes events.
    [[nodiscard]] constexpr std::uint32_t flags() const noexcept { return writes_events ? 1U : 0U; }
};

// The defaults of a kind's parameters, indexed by id, for a device to start from.
template <std::size_t Size>
[[nodiscard]] constexpr std::array<float, Size> default_values(
    std::span<const ParamDescriptor> params) noexcept {
    std::array<float, Size> values{};
    for (const ParamDescriptor& param : params) {
        if (param.id < Size) {
            values[param.id] = static_cast<float>(param.default_value);
        }
    }
    return values;
}

}  // namespace norva
