// One table over every registered device: its descriptor keeps the contract, hostile input and
// parameters leave the output finite without allocating, reset forgets all sound, and the block
// size changes nothing that is heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/devices/registry.hpp"
#include "tests/engine/devices/device_render.hpp"
#include "tests/support/allocation_trap.hpp"

namespace norva {
namespace {

using device::RegistryEntry;

// The figures that the page and the engine rely on, one row per kind.
struct KindFigures {
    std::uint32_t kind;
    std::string_view id;
    std::string_view name;
    DeviceRole role;
    std::uint32_t flags;
    std::uint32_t per_input;
    std::uint32_t extra;
    bool sidechain;
    std::uint64_t state_bytes;
};

constexpr KindFigures FIGURES[] = {
    {1, "norva.osc_synth", "Oscillator", DeviceRole::Instrument, 0, 0, 0, false, 968},
    {2, "norva.drums", "Drums", DeviceRole::Instrument, 0, 0, 0, false, 520},
    {3, "norva.echo", "Echo", DeviceRole::Effect, 0, 0, 0, false, 6144240},
    {4, "norva.reverb", "Reverb", DeviceRole::Effect, 0, 0, 0, false, 597912},
    {5, "norva.compressor", "Compressor", DeviceRole::Effect, 0, 0, 0, true, 98904},
    {6, "norva.filter", "Filter", DeviceRole::Effect, 0, 0, 0, false, 344},
    {7, "norva.ceiling", "Ceiling", DeviceRole::Effect, 0, 0, 0, false, 70488},
    {9, "norva.stack", "Stack", DeviceRole::MidiEffect, 1, 14, 896, false, 1341680},
    {10, "norva.trim", "Trim", DeviceRole::MidiEffect, 1, 2, 128, false, 1316960},
    {12, "norva.lattice", "Lattice", DeviceRole::MidiEffect, 1, 2, 0, false, 1313336},
    {11, "norva.scatter", "Scatter", DeviceRole::MidiEffect, 1, 2, 0, false, 1312320},
    {13, "norva.hiccup", "Hiccup", DeviceRole::Effect, 0, 0, 0, false, 18438560},
    {14, "norva.bloom", "Bloom", DeviceRole::Effect, 0, 0, 0, false, 61848},
    {8, "norva.contour", "Contour", DeviceRole::Effect, 0, 0, 0, false, 35664},
    {15, "norva.ripple", "Ripple", DeviceRole::Effect, 0, 0, 0, false, 33632},
    {16, "norva.swing", "Swing", DeviceRole::MidiEffect, 1, 4, 512, false, 1331328},
    {17, "norva.cascade", "Cascade", DeviceRole::MidiEffect, 1, 1, 3201, false, 1313272},
    {18, "norva.sluice", "Sluice", DeviceRole::Effect, 0, 0, 0, true, 49680},
};

TEST(Registry, KindNumbersFindTheirEntriesInDisplayOrder) {
    EXPECT_EQ(device::kind_entry(0), nullptr);
    EXPECT_EQ(device::kind_entry(19), nullptr);
    EXPECT_EQ(device::kind_entry(std::numeric_limits<std::uint32_t>::max()), nullptr);

    // The registry keeps the display order of the table above, whichever kinds it holds so far.
    std::size_t row = 0;
    for (const RegistryEntry* entry : device::registry()) {
        while (row < std::size(FIGURES) && FIGURES[row].kind != entry->descriptor.kind) {
            ++row;
        }
        ASSERT_LT(row, std::size(FIGURES)) << entry->descriptor.id << " is out of order";
        EXPECT_EQ(device::kind_entry(entry->descriptor.kind), entry);
    }
}

const KindFigures& figures_of(std::uint32_t kind) {
    for (const KindFigures& figures : FIGURES) {
        if (figures.kind == kind) {
            return figures;
        }
    }
    throw std::invalid_argument("unknown kind");
}

class EveryDevice : public testing::TestWithParam<const RegistryEntry*> {
protected:
    const DeviceDescriptor& descriptor() const { return GetParam()->descriptor; }
    std::unique_ptr<DeviceProcessor> make(float rate = 48000.0F) const {
        return test::make_device(descriptor(), rate);
    }
};

TEST_P(EveryDevice, DescriptorKeepsTheContract) {
    const DeviceDescriptor& d = descriptor();
    const KindFigures& expected = figures_of(d.kind);
    EXPECT_EQ(d.id, expected.id);
    EXPECT_EQ(d.name, expected.name);
    EXPECT_EQ(d.role, expected.role);
    EXPECT_EQ(d.flags(), expected.flags);
    EXPECT_EQ(d.output_events_per_input, expected.per_input);
    EXPECT_EQ(d.extra_output_events, expected.extra);
    EXPECT_EQ(d.takes_sidechain, expected.sidechain);
    EXPECT_EQ(d.state_bytes, expected.state_bytes);
    EXPECT_EQ(d.version, 1U);
    EXPECT_EQ(&make()->descriptor(), &d);

    std::set<std::uint32_t> ids;
    std::set<std::string_view> keys;
    for (const ParamDescriptor& param : d.params) {
        SCOPED_TRACE(std::string(param.key));
        EXPECT_TRUE(ids.insert(param.id).second) << "repeated id";
        EXPECT_TRUE(keys.insert(param.key).second) << "repeated key";
        EXPECT_FALSE(param.doc.empty());
        EXPECT_LT(param.min, param.max);
        // A default is a value that the parameter can hold.
        EXPECT_EQ(param.conform(static_cast<float>(param.default_value)),
                  static_cast<float>(param.default_value));
        if (!param.choices.empty()) {
            EXPECT_EQ(param.step, 1.0);
            EXPECT_EQ(param.min, 0.0);
            EXPECT_EQ(param.max + 1.0, static_cast<double>(param.choices.size()));
        }
        EXPECT_EQ(d.conform(param.id, NAN), std::nullopt);
        EXPECT_EQ(d.conform(param.id, INFINITY), std::nullopt);
        EXPECT_EQ(d.conform(param.id, 1e30F), static_cast<float>(param.max));
        EXPECT_EQ(d.conform(param.id, -1e30F), static_cast<float>(param.min));
    }
}

// A song of notes and parameter changes over `frames` frames, the same for every run of a seed.
std::vector<DeviceEvent> random_events(const DeviceDescriptor& d, std::size_t frames,
                                       std::uint32_t seed, bool hostile) {
    std::mt19937 random(seed);
    std::vector<DeviceEvent> events;
    std::uniform_int_distribution<std::size_t> frame_of(0, frames - 1);
    const bool plays_notes = d.role != DeviceRole::Effect;
    const std::size_t count = frames / 500 + 8;
    std::uint32_t note_id = 1;
    constexpr std::uint8_t DRUM_KEYS[] = {36, 38, 39, 42, 46, 60};
    for (std::size_t n = 0; n < count; ++n) {
        const auto frame = static_cast<std::uint32_t>(frame_of(random));
        if (plays_notes && random() % 3 != 0) {
            const std::uint8_t pitch = random() % 2 == 0
                                           ? DRUM_KEYS[random() % std::size(DRUM_KEYS)]
                                           : static_cast<std::uint8_t>(24 + random() % 90);
            const float velocity = static_cast<float>(random() % 1000) / 999.0F;
            events.push_back(DeviceEvent::note_on(frame, note_id, pitch, velocity,
                                                  static_cast<float>(random() % 200) - 100.0F));
            const std::uint32_t length = 100 + random() % 20000;
            events.push_back(DeviceEvent::note_off(
                static_cast<std::uint32_t>(std::min<std::size_t>(frame + length, frames - 1)),
                note_id, pitch));
            ++note_id;
        } else if (plays_notes && random() % 8 == 0) {
            events.push_back(DeviceEvent::all_notes_off(frame));
        } else if (!d.params.empty()) {
            const ParamDescriptor& param = d.params[random() % d.params.size()];
            std::uniform_real_distribution<double> value(param.min - 0.1 * (param.max - param.min),
                                                         param.max + 0.1 * (param.max - param.min));
            float chosen = static_cast<float>(value(random));
            std::uint32_t id = param.id;
            if (hostile) {
                switch (random() % 6) {
                    case 0:
                        chosen = NAN;
                        break;
                    case 1:
                        chosen = random() % 2 == 0 ? INFINITY : -INFINITY;
                        break;
                    case 2:
                        id = 1000 + random() % 10;
                        break;
                    default:
                        break;
                }
            }
            events.push_back(DeviceEvent::param_change(frame, id, chosen));
        }
    }
    std::ranges::stable_sort(events, {}, &DeviceEvent::frame);
    return events;
}

// Noise in swells with quiet gaps, so that dynamics open and close and spaces ring out.
std::vector<float> test_signal(std::size_t frames, std::uint32_t seed, float scale = 1.0F) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0F, 1.0F);
    std::vector<float> signal(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const bool quiet = (n / 3000) % 3 == 2;
        const float swell = 0.5F + 0.5F * std::sin(static_cast<float>(n) * 0.0007F);
        signal[n] = quiet ? 0.0F : scale * swell * noise(random);
    }
    return signal;
}

// Random values for every parameter, in range, as an insert message would bring them.
void set_random_params(DeviceProcessor& device, std::uint32_t seed) {
    std::mt19937 random(seed);
    for (const ParamDescriptor& param : device.descriptor().params) {
        std::uniform_real_distribution<double> value(param.min, param.max);
        device.set_param(param.id, static_cast<float>(value(random)));
    }
}

TEST_P(EveryDevice, HostileInputGivesFiniteOutputWithoutAllocating) {
    constexpr std::size_t BLOCK = 2048;
    constexpr std::size_t BLOCKS = 48;
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        auto device = make();
        set_random_params(*device, seed);
        device->reset();
        const std::vector<DeviceEvent> song =
            random_events(descriptor(), BLOCK * BLOCKS, seed, true);
        std::vector<float> input = test_signal(BLOCK * BLOCKS, seed, 4.0F);
        const float poison[] = {NAN, INFINITY, -INFINITY, 1e30F, -1e30F, 1e-30F, 3e38F};
        for (std::size_t n = 0; n < input.size(); n += 37) {
            input[n] = poison[(n / 37) % std::size(poison)];
        }
        for (std::size_t n = BLOCK * 20; n < BLOCK * 22; ++n) {
            input[n] = n % 2 == 0 ? 1e30F : -1e30F;
        }

        std::vector<float> left(BLOCK);
        std::vector<float> right(BLOCK);
        std::vector<float> side(BLOCK / 3, NAN);
        std::vector<DeviceEvent> block_events;
        block_events.reserve(song.size());
        EventBuffer buffer(65536);
        bool finite = true;
        bool untouched = true;
        std::size_t next = 0;
        const std::size_t heap_calls = test::count_heap_calls([&] {
            for (std::size_t block = 0; block < BLOCKS; ++block) {
                const std::size_t start = block * BLOCK;
                std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(start), BLOCK,
                            left.begin());
                std::copy_n(input.rbegin() + static_cast<std::ptrdiff_t>(start), BLOCK,
                            right.begin());
                block_events.clear();
                while (next < song.size() && song[next].frame < start + BLOCK) {
                    DeviceEvent event = song[next++];
                    event.frame -= static_cast<std::uint32_t>(start);
                    block_events.push_back(event);
                }
                BlockContext context;
                context.frames = block % 11 == 6 ? 0 : BLOCK;
                context.playing = true;
                context.tick = -5000.0 + static_cast<double>(start) * 0.5;
                buffer.clear();
                // Now and then a channel is shorter than the block: nothing beyond it is touched.
                DeviceIo io{left, std::span(right).first(block % 5 == 4 ? BLOCK / 2 : BLOCK),
                            &buffer};
                if (block % 3 == 1) {
                    device->process_with_sidechain(context, block_events, io, {side, {}});
                } else {
                    device->process(context, block_events, io);
                }
                if (block % 7 == 3) {
                    device->set_param(static_cast<std::uint32_t>(block % 12), 1e30F);
                }
                if (block == 30) {
                    device->reset();
                }
                // A MIDI effect makes no sound: it leaves the audio as it was.
                const std::size_t handled =
                    std::min<std::size_t>({context.frames, io.left.size(), io.right.size()});
                if (descriptor().role != DeviceRole::MidiEffect) {
                    for (std::size_t n = 0; n < handled; ++n) {
                        finite = finite && std::isfinite(left[n]) && std::isfinite(right[n]);
                    }
                }
                const auto same_bits = [](float a, float b) {
                    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
                };
                untouched =
                    untouched &&
                    std::equal(left.begin() + static_cast<std::ptrdiff_t>(handled), left.end(),
                               input.begin() + static_cast<std::ptrdiff_t>(start + handled),
                               same_bits);
                (void)device->latency();
                (void)device->gain_reduction();
                (void)device->active_voices();
                (void)device->live_value();
            }
        });
        EXPECT_TRUE(finite);
        EXPECT_TRUE(untouched) << "a device wrote beyond the frames it was handed";
        EXPECT_EQ(heap_calls, 0U);
        EXPECT_LE(device->latency(), device->max_latency());
        EXPECT_TRUE(std::isfinite(device->gain_reduction()));
        EXPECT_GE(device->gain_reduction(), 0.0F);
    }
}

// The events with their note ids renumbered in the order they first appear.
std::vector<DeviceEvent> with_ids_in_order(std::vector<DeviceEvent> events) {
    std::map<std::uint32_t, std::uint32_t> renumbered;
    for (DeviceEvent& event : events) {
        if (event.kind == DeviceEvent::Kind::NoteOn || event.kind == DeviceEvent::Kind::NoteOff) {
            event.id = renumbered.try_emplace(event.id, renumbered.size()).first->second;
        }
    }
    return events;
}

TEST_P(EveryDevice, NothingFromBeforeResetComesBack) {
    constexpr std::size_t FRAMES = 48000 * 3;
    for (std::uint32_t seed = 10; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        auto used = make();
        auto fresh = make();
        set_random_params(*used, seed + 1);
        const std::vector<float> before = test_signal(FRAMES, seed);
        (void)test::render(*used, before, {}, random_events(descriptor(), FRAMES, seed, false));
        // The song changed parameters too: both devices go on from the same values.
        set_random_params(*used, seed);
        used->reset();
        set_random_params(*fresh, seed);
        fresh->reset();

        const std::vector<float> after = test_signal(FRAMES / 2, seed + 100, 0.5F);
        const std::vector<DeviceEvent> song = random_events(descriptor(), FRAMES / 2, seed, false);
        const test::Rendered heard_used = test::render(*used, after, {}, song);
        const test::Rendered heard_fresh = test::render(*fresh, after, {}, song);
        EXPECT_EQ(heard_used.left, heard_fresh.left);
        EXPECT_EQ(heard_used.right, heard_fresh.right);
        // Output note ids run on across a reset; what they pair up must not.
        EXPECT_EQ(with_ids_in_order(heard_used.events), with_ids_in_order(heard_fresh.events));
    }
}

TEST_P(EveryDevice, BlockSizesSoundTheSame) {
    constexpr std::size_t FRAMES = 48000;
    const std::vector<float> input = test_signal(FRAMES, 7);
    const std::vector<DeviceEvent> song = random_events(descriptor(), FRAMES, 7, false);
    const auto play = [&](std::size_t block, bool empty_blocks) {
        auto device = make();
        set_random_params(*device, 7);
        device->reset();
        test::RenderPlan plan;
        plan.block_frames = block;
        plan.events_in_empty_blocks = empty_blocks;
        plan.start_tick = -1000.0;
        // A tempo whose ticks per frame no float holds exactly, so that no note lies on the half
        // tick at which rounding its position would depend on the block.
        plan.tempo = 123.0;
        return test::render(*device, input, {}, song, plan);
    };
    const test::Rendered reference = play(2048, false);
    for (const auto& [block, empty_blocks] :
         {std::tuple{1, false}, {64, false}, {127, false}, {64, true}}) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block << (empty_blocks ? " +0" : ""));
        const test::Rendered heard = play(static_cast<std::size_t>(block), empty_blocks);
        EXPECT_EQ(heard.left, reference.left);
        EXPECT_EQ(heard.right, reference.right);
        EXPECT_EQ(heard.events, reference.events);
    }
}

TEST_P(EveryDevice, AudioEffectsIgnoreNotes) {
    if (descriptor().role != DeviceRole::Effect) {
        return;  // Notes are what the others play.
    }
    const std::vector<float> input = test_signal(24000, 5);
    std::vector<DeviceEvent> song = random_events(descriptor(), 24000, 5, false);
    const auto play = [&](std::span<const DeviceEvent> events) {
        auto device = make();
        return test::render(*device, input, {}, events);
    };
    const test::Rendered reference = play(song);
    for (std::uint32_t n = 0; n < 40; ++n) {
        song.push_back(DeviceEvent::note_on(n * 600, n, static_cast<std::uint8_t>(36 + n), 1.0F));
        song.push_back(DeviceEvent::note_off(n * 600 + 300, n, static_cast<std::uint8_t>(36 + n)));
    }
    song.push_back(DeviceEvent::all_notes_off(12000));
    std::ranges::stable_sort(song, {}, &DeviceEvent::frame);
    EXPECT_EQ(play(song).left, reference.left);
}

TEST_P(EveryDevice, UnusableRateBuildsA48000HzDevice) {
    const std::vector<float> input = test_signal(9600, 3);
    const std::vector<DeviceEvent> song = random_events(descriptor(), 9600, 3, false);
    const test::Rendered reference = test::render(*make(48000.0F), input, {}, song);
    for (const float rate : {0.0F, NAN, -INFINITY, 7999.0F}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(test::render(*make(rate), input, {}, song).left, reference.left);
    }
}

std::string kind_name(const testing::TestParamInfo<const RegistryEntry*>& info) {
    std::string name(info.param->descriptor.id.substr(info.param->descriptor.id.find('.') + 1));
    std::erase(name, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Registry, EveryDevice,
                         testing::ValuesIn(device::registry().begin(), device::registry().end()),
                         kind_name);

}  // namespace
}  // namespace norva
