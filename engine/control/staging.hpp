// Lists that arrive in chunks (a clip's notes, a track's placements, a lane's points) wait here,
// per target, until the last chunk completes them; the audio side never sees half a list.
// Control side only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "engine/msg/codec_error.hpp"
#include "engine/msg/message.hpp"

namespace norva {

inline void count_skipped(std::uint32_t& skipped) noexcept {
    if (skipped < std::numeric_limits<std::uint32_t>::max()) {
        ++skipped;
    }
}

template <class Item>
class ChunkStaging {
public:
    // Whether staging this chunk would make its list complete.
    [[nodiscard]] bool completes(std::uint32_t key, const ListChunk<Item>& chunk) const {
        const auto found = entries_.find(key);
        if (found != entries_.end() && continues(found->second, chunk)) {
            return found->second.items.size() + chunk.items.size() == chunk.total;
        }
        return chunk.first == 0 && chunk.items.size() == chunk.total;
    }

    // The complete list, or nothing while it is incomplete or after it was dropped. A chunk that
    // does not follow on drops the staging and counts in `skipped`, and so does a first chunk
    // that restarts one. Room grows with the items that have arrived, never with the total that a
    // chunk announces.
    Result<std::optional<std::vector<Item>>, CodecError> stage(std::uint32_t key,
                                                               ListChunk<Item> chunk,
                                                               std::uint32_t& skipped) {
        auto found = entries_.find(key);
        if (found != entries_.end() && continues(found->second, chunk)) {
            return append(found, std::move(chunk));
        }
        if (chunk.first != 0) {
            if (found != entries_.end()) {
                entries_.erase(found);
            }
            count_skipped(skipped);
            return std::optional<std::vector<Item>>{};
        }
        const bool restart = found != entries_.end();
        if (chunk.items.size() == chunk.total) {
            if (restart) {
                entries_.erase(found);
                count_skipped(skipped);
            }
            return std::optional<std::vector<Item>>(std::move(chunk.items));
        }
        try {
            if (restart) {
                found->second = Staged{std::move(chunk.items), chunk.total};
            } else {
                entries_.emplace(key, Staged{std::move(chunk.items), chunk.total});
            }
        } catch (const std::bad_alloc&) {
            return fail(CodecError::OutOfMemory{32});
        }
        if (restart) {
            count_skipped(skipped);
        }
        return std::optional<std::vector<Item>>{};
    }

    void drop(std::uint32_t key) { entries_.erase(key); }
    void clear() noexcept { entries_.clear(); }
    [[nodiscard]] bool holds(std::uint32_t key) const { return entries_.contains(key); }

private:
    struct Staged {
        std::vector<Item> items;
        std::uint32_t total = 0;
    };

    [[nodiscard]] static bool continues(const Staged& staged, const ListChunk<Item>& chunk) {
        return chunk.first == staged.items.size() && chunk.total == staged.total;
    }

    Result<std::optional<std::vector<Item>>, CodecError> append(
        typename std::unordered_map<std::uint32_t, Staged>::iterator found, ListChunk<Item> chunk) {
        auto& items = found->second.items;
        const std::size_t needed = items.size() + chunk.items.size();
        if (needed > items.capacity()) {
            // Doubling, up to the announced total.
            const std::size_t room =
                std::max(needed, std::min<std::size_t>(2 * items.capacity(), found->second.total));
            try {
                items.reserve(room);
            } catch (const std::bad_alloc&) {
                return fail(CodecError::OutOfMemory{room * sizeof(Item)});
            }
        }
        items.insert(items.end(), chunk.items.begin(), chunk.items.end());
        if (items.size() < found->second.total) {
            return std::optional<std::vector<Item>>{};
        }
        auto complete = std::move(items);
        entries_.erase(found);
        return std::optional<std::vector<Item>>(std::move(complete));
    }

    std::unordered_map<std::uint32_t, Staged> entries_;
};

struct Staging {
    ChunkStaging<WireNote> notes;            // By clip id.
    ChunkStaging<WirePlacement> placements;  // By track index.
    ChunkStaging<WirePoint> points;          // By lane id.

    void clear() noexcept {
        notes.clear();
        placements.clear();
        points.clear();
    }
};

}  // namespace norva
