// Audio thread, but for the workspace's constructor: the chain render and each slot's processing.
#include "engine/chain/chain_render.hpp"

#include <algorithm>

namespace norva {

namespace {

struct Stereo {
    std::span<float> left;
    std::span<float> right;
};

Stereo first(std::vector<float>& left, std::vector<float>& right, std::size_t frames) noexcept {
    return {std::span(left).first(frames), std::span(right).first(frames)};
}

void copy_into(std::span<const float> from_left, std::span<const float> from_right,
               Stereo to) noexcept {
    std::copy_n(from_left.begin(), to.left.size(), to.left.begin());
    std::copy_n(from_right.begin(), to.right.size(), to.right.begin());
}

float toward(float value, float target, float step) noexcept {
    return value < target ? std::min(value + step, target) : std::max(value - step, target);
}

bool is_serial(const ChainSlot& tail) noexcept {
    return tail.state == TailState::Removed;
}

// The input events of a device with its own parameter changes merged in, in frame order; a
// parameter change goes before a note on the same frame.
std::span<const DeviceEvent> merge_params(ChainSlot& slot, std::size_t position,
                                          std::span<const DeviceEvent> input,
                                          std::span<const ParamEvent> params, std::uint32_t shift,
                                          EventBuffer& merge) noexcept {
    const auto key = static_cast<std::uint16_t>(std::min<std::size_t>(position, 0xFFFF));
    const auto mine = [key](const ParamEvent& event) { return event.slot == key; };
    const auto count = static_cast<std::size_t>(std::count_if(params.begin(), params.end(), mine));
    if (count == 0) {
        return input;
    }
    if (input.size() + count + 1 >= merge.capacity()) {
        // Too many to merge: the changes take effect at the start of the piece instead.
        for (const ParamEvent& event : params) {
            if (mine(event)) {
                slot.processor->set_param(event.param, event.value);
            }
        }
        return input;
    }

    merge.clear();
    std::size_t i = 0;
    for (const ParamEvent& event : params) {
        if (!mine(event)) {
            continue;
        }
        const std::uint32_t frame = event.frame > shift ? event.frame - shift : 0;
        for (; i < input.size() && input[i].frame < frame; ++i) {
            merge.push(input[i]);
        }
        merge.push(DeviceEvent::param_change(frame, event.param, event.value));
    }
    for (; i < input.size(); ++i) {
        merge.push(input[i]);
    }
    return merge.events();
}

// Runs an instrument or an audio effect over `io`, listening to its sidechain when it takes one.
void process_audio(DeviceProcessor& device, std::span<const DeviceEvent> events,
                   const ChainPiece& piece, ChainWorkspace& workspace, Stereo io) noexcept {
    workspace.shared_output.clear();
    const DeviceIo device_io{io.left, io.right, &workspace.shared_output};
    if (const auto sidechain = piece.sidechain.resolve(device, io.left.size())) {
        device.process_with_sidechain(piece.context, events, device_io, *sidechain);
    } else {
        device.process(piece.context, events, device_io);
    }
}

void process_slot(ChainSlot& slot, std::size_t position, std::span<const DeviceEvent> input,
                  const ChainPiece& piece, ChainWorkspace& workspace, Stereo io) noexcept {
    const std::span<const DeviceEvent> events =
        merge_params(slot, position, input, piece.params, piece.event_shift, workspace.merge);
    DeviceProcessor& device = *slot.processor;
    if (slot.role() == DeviceRole::MidiEffect) {
        EventBuffer& output = *slot.output_events;
        output.clear();
        device.process(piece.context, events, {io.left, io.right, &output});
        output.close();
        // Its own parameter changes never reach the devices after it.
        output.remove_if(
            [](const DeviceEvent& event) { return event.kind == DeviceEvent::Kind::ParamChange; });
        return;
    }
    process_audio(device, events, piece, workspace, io);
}

// Runs a fading tail without events over `wet`, then fades `wet - dry` out of the signal: from
// processed to dry for a tail in series, so that a removed effect leaves without a click, and
// as a decaying addition for one in parallel, so that a reverb's tail rings out.
void fade_tail(ChainSlot& tail, const ChainPiece& piece, ChainWorkspace& workspace, Stereo wet,
               std::span<const float> dry_left, std::span<const float> dry_right,
               Stereo io) noexcept {
    process_audio(*tail.processor, {}, piece, workspace, wet);
    const float step = 1.0F / static_cast<float>(std::max<std::uint32_t>(piece.ramp, 1));
    float level = tail.level;
    for (std::size_t i = 0; i < io.left.size(); ++i) {
        level = toward(level, 0.0F, step);
        io.left[i] += (wet.left[i] - dry_left[i]) * level;
        io.right[i] += (wet.right[i] - dry_right[i]) * level;
    }
    tail.level = level;
}

void fade_serial(ChainSlot& tail, const ChainPiece& piece, ChainWorkspace& workspace,
                 Stereo io) noexcept {
    const Stereo wet = first(workspace.tail_left, workspace.tail_right, io.left.size());
    const Stereo dry = first(workspace.tail_dry_left, workspace.tail_dry_right, io.left.size());
    copy_into(io.left, io.right, wet);
    copy_into(io.left, io.right, dry);
    fade_tail(tail, piece, workspace, wet, dry.left, dry.right, io);
}

// A removed device with latency whose delay still counts in its track: it keeps delaying the
// signal at its place, crossfading from its own output to its delayed input, so that its leaving
// moves nothing in time. The track takes the delay over a ramp at a time, or all of it when it
// next falls silent; once none is left the device is finished.
void hold_delayed_tail(ChainSlot& tail, std::span<const float> input_left,
                       std::span<const float> input_right, const ChainPiece& piece,
                       ChainWorkspace& workspace, Stereo io) noexcept {
    CompensationState& state = *tail.compensation;
    const Stereo wet = first(workspace.tail_left, workspace.tail_right, io.left.size());
    const Stereo dry = first(workspace.tail_dry_left, workspace.tail_dry_right, io.left.size());
    copy_into(input_left, input_right, dry);
    state.first.follow(state.first.delay(), dry.left, dry.right, piece.ramp);
    if (state.tail_level > 0.0F) {
        copy_into(input_left, input_right, wet);
        process_audio(*tail.processor, {}, piece, workspace, wet);
        const float step = 1.0F / static_cast<float>(std::max<std::uint32_t>(piece.ramp, 1));
        for (std::size_t i = 0; i < wet.left.size(); ++i) {
            state.tail_level = toward(state.tail_level, 0.0F, step);
            wet.left[i] = dry.left[i] + (wet.left[i] - dry.left[i]) * state.tail_level;
            wet.right[i] = dry.right[i] + (wet.right[i] - dry.right[i]) * state.tail_level;
        }
    } else {
        copy_into(dry.left, dry.right, wet);
    }
    const float level = tail.level;
    for (std::size_t i = 0; i < io.left.size(); ++i) {
        io.left[i] = io.left[i] == input_left[i]
                         ? wet.left[i]
                         : io.left[i] + (wet.left[i] - input_left[i]) * level;
        io.right[i] = io.right[i] == input_right[i]
                          ? wet.right[i]
                          : io.right[i] + (wet.right[i] - input_right[i]) * level;
    }
    if (!(state.tail_level > 0.0F) && state.first.delay() == 0 && !state.first.fading() &&
        state.second.delay() == 0 && !state.second.fading()) {
        tail.level = 0.0F;
    }
}

void ring_out(ChainSlot& tail, std::span<const float> input_left,
              std::span<const float> input_right, const ChainPiece& piece,
              ChainWorkspace& workspace, Stereo io) noexcept {
    if (holds_track_delay(tail)) {
        hold_delayed_tail(tail, input_left, input_right, piece, workspace, io);
        return;
    }
    const Stereo wet = first(workspace.tail_left, workspace.tail_right, io.left.size());
    const Stereo dry = first(workspace.tail_dry_left, workspace.tail_dry_right, io.left.size());
    copy_into(input_left, input_right, wet);
    copy_into(input_left, input_right, dry);
    // The dry copy is delayed like the device's output, so that only its own sound fades.
    if (tail.compensation != nullptr) {
        tail.compensation->first.follow(reported_latency(tail), dry.left, dry.right, piece.ramp);
    }
    fade_tail(tail, piece, workspace, wet, dry.left, dry.right, io);
}

}  // namespace

ChainWorkspace::ChainWorkspace(std::size_t max_block)
    : dry_left(max_block),
      dry_right(max_block),
      tail_left(max_block),
      tail_right(max_block),
      tail_dry_left(max_block),
      tail_dry_right(max_block),
      input_left(max_block),
      input_right(max_block),
      // Each buffer keeps its last place for a closing event.
      merge(MERGE_CAPACITY + 1),
      shared_output(2) {}

bool tail_at(const ChainSlot* tail, std::size_t position, std::size_t chain_length) noexcept {
    if (tail == nullptr || tail->processor == nullptr || !(tail->level > 0.0F)) {
        return false;
    }
    // Tails keyed beyond the chain's end play at its last position.
    const std::size_t key = std::min<std::size_t>(tail->slot_key, chain_length);
    return key == position;
}

bool holds_track_delay(const ChainSlot& tail) noexcept {
    return tail.compensation != nullptr && tail.compensation->pending_tail &&
           !tail.compensation->taken_over;
}

bool chain_delays_gains(Chain& chain, const TailList& tails) noexcept {
    bool delays = false;
    for_each_processed(chain, [&](const ChainSlot& slot, std::size_t) {
        const CompensationState* state = slot.compensation.get();
        delays = delays || (state != nullptr && (chain_delay_of(slot) != 0 ||
                                                 !state->second.idle() || state->second.fading()));
    });
    for (std::size_t t = 0; t < std::min(tails.count, tails.slots.size()); ++t) {
        const ChainSlot* tail = tails.slots[t].get();
        delays = delays || (tail != nullptr && tail->compensation != nullptr && tail->level > 0.0F);
    }
    return delays;
}

void delay_gains_through(Chain& chain, TailList& tails, StereoSpan gains, std::uint32_t ramp,
                         std::size_t split_position, std::size_t split_offset) noexcept {
    // Past the split, the devices heard only the frames from its offset on.
    const std::size_t offset = std::min({split_offset, gains.left.size(), gains.right.size()});
    const StereoSpan rest{gains.left.subspan(offset), gains.right.subspan(offset)};
    const auto gains_at = [&](std::size_t position) {
        return split_position < position ? rest : gains;
    };
    for_each_processed(chain, [&](ChainSlot& slot, std::size_t position) {
        if (slot.compensation != nullptr) {
            slot.compensation->second.delay_gains(chain_delay_of(slot), gains_at(position), ramp);
        }
    });
    // A removed device that still delays the chain delays its gains as well.
    for (std::size_t t = 0; t < std::min(tails.count, tails.slots.size()); ++t) {
        ChainSlot* tail = tails.slots[t].get();
        if (tail != nullptr && tail->compensation != nullptr && tail->level > 0.0F) {
            tail->compensation->second.delay_gains(
                tail->compensation->first.delay(),
                gains_at(std::min<std::size_t>(tail->slot_key, chain.size())), ramp);
        }
    }
}

namespace {

// What the walk along a chain carries from one position to the next.
struct ChainWalk {
    bool instrument_seen = false;
    // The track's notes, until a MIDI effect's output takes their place.
    std::span<const DeviceEvent> note_source;
};

// Positions `from` to `to` of the chain, both included, over all of `io`.
void render_positions(Chain& chain, TailList& tails, const ChainPiece& piece,
                      ChainWorkspace& workspace, Stereo io, std::size_t from, std::size_t to,
                      ChainWalk& walk) noexcept {
    const std::size_t frames = io.left.size();
    const float step = 1.0F / static_cast<float>(std::max<std::uint32_t>(piece.ramp, 1));
    const std::size_t tail_count = std::min(tails.count, tails.slots.size());
    bool& instrument_seen = walk.instrument_seen;
    std::span<const DeviceEvent>& note_source = walk.note_source;

    for (std::size_t k = from; k <= to; ++k) {
        bool parallel_tails = false;
        for (std::size_t t = 0; t < tail_count; ++t) {
            ChainSlot* tail = tails.slots[t].get();
            if (!tail_at(tail, k, chain.size())) {
                continue;
            }
            if (is_serial(*tail)) {
                fade_serial(*tail, piece, workspace, io);
            } else {
                parallel_tails = true;
            }
        }
        const Stereo input = first(workspace.input_left, workspace.input_right, frames);
        if (parallel_tails) {
            copy_into(io.left, io.right, input);
        }

        ChainSlot* slot = k < chain.size() ? chain[k].get() : nullptr;
        if (slot != nullptr && slot->processor != nullptr) {
            const DeviceRole role = slot->role();
            bool takes_part = !(is_fully_bypassed(*slot) && slot->compensation == nullptr);
            if (role == DeviceRole::MidiEffect && slot->output_events == nullptr) {
                takes_part = false;
            }
            if (role == DeviceRole::Instrument && instrument_seen) {
                takes_part = false;
            }
            if (takes_part) {
                if (role == DeviceRole::Instrument) {
                    instrument_seen = true;
                }
                const float target = slot->enabled ? 1.0F : 0.0F;
                const bool blending = slot->level != target;
                const bool needs_dry = blending || slot->compensation != nullptr;
                const Stereo dry = first(workspace.dry_left, workspace.dry_right, frames);
                if (needs_dry) {
                    copy_into(io.left, io.right, dry);
                }
                if (CompensationState* state = slot->compensation.get()) {
                    // The dry signal is delayed like the device's output, so that bypassing the
                    // device moves nothing in time. A bypassed device keeps the delay it had.
                    const std::uint32_t latency = reported_latency(*slot);
                    DelayLine& line = state->first;
                    if (slot->level > 0.0F && state->reset_mark && line.delay() != latency) {
                        line.set_delay(latency);
                    }
                    const bool bypassed = is_fully_bypassed(*slot) && !state->taken_over;
                    line.follow(bypassed ? line.delay() : latency, dry.left, dry.right, piece.ramp);
                    state->reset_mark = false;
                }

                std::span<const DeviceEvent> events{};
                if (slot->enabled && role != DeviceRole::Effect) {
                    events = note_source;
                }
                process_slot(*slot, k, events, piece, workspace, io);
                if (role == DeviceRole::MidiEffect && slot->enabled) {
                    note_source = slot->output_events->events();
                }

                if (needs_dry) {
                    float gate = slot->level;
                    for (std::size_t i = 0; i < frames; ++i) {
                        if (blending) {
                            gate = toward(gate, target, step);
                        }
                        io.left[i] = dry.left[i] + (io.left[i] - dry.left[i]) * gate;
                        io.right[i] = dry.right[i] + (io.right[i] - dry.right[i]) * gate;
                    }
                    slot->level = gate;
                }
            }
        }

        if (parallel_tails) {
            for (std::size_t t = 0; t < tail_count; ++t) {
                ChainSlot* tail = tails.slots[t].get();
                if (tail_at(tail, k, chain.size()) && !is_serial(*tail)) {
                    ring_out(*tail, input.left, input.right, piece, workspace, io);
                }
            }
        }
    }
}

// Parameter changes for positions past a split that has no frames left after it are not heard in
// this piece; their slots are marked, and their lanes send them again.
void drop_params_after(std::span<const ParamEvent> params, std::size_t split_position,
                       ParamList* dropped) noexcept {
    if (dropped == nullptr) {
        return;
    }
    for (const ParamEvent& event : params) {
        if (event.slot != MIXER_SLOT && event.slot > split_position) {
            dropped->mark_dropped(event.slot);
        }
    }
}

}  // namespace

void render_chain(Chain& chain, TailList& tails, const ChainPiece& piece, ChainWorkspace& workspace,
                  std::span<float> left, std::span<float> right) noexcept {
    const std::size_t frames = std::min({left.size(), right.size(), workspace.dry_left.size()});
    const Stereo io{left.first(frames), right.first(frames)};
    const std::size_t last = chain.size();
    ChainWalk walk{.note_source = piece.notes};
    const std::size_t split = piece.split_position;
    if (split >= last || piece.split_offset == 0) {
        render_positions(chain, tails, piece, workspace, io, piece.first_position, last, walk);
        return;
    }
    if (piece.first_position <= split) {
        render_positions(chain, tails, piece, workspace, io, piece.first_position, split, walk);
    }
    const std::size_t offset = std::min(piece.split_offset, frames);
    if (offset == frames) {
        drop_params_after(piece.params, split, piece.dropped);
        return;
    }
    BlockContext context = piece.context;
    context.frames = static_cast<std::uint32_t>(frames - offset);
    SidechainView sidechain = piece.sidechain;
    sidechain.offset += offset;
    const ChainPiece rest{.notes = piece.notes,
                          .params = piece.params,
                          .context = context,
                          .sidechain = sidechain,
                          .ramp = piece.ramp,
                          .event_shift = static_cast<std::uint32_t>(offset)};
    render_positions(chain, tails, rest, workspace,
                     {io.left.subspan(offset), io.right.subspan(offset)},
                     std::max(piece.first_position, split + 1), last, walk);
}

}  // namespace norva
