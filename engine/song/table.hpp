// The audio side's growable tables: flat pointer tables (tracks, chains, sources, launch slots) and
// paged tables (clips and lanes, 1024 entries a page). The control side builds every larger table;
// the audio thread only adopts one by moving entries across, and hands back the one it lets go.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace norva {

// Its size is both its capacity and its length: the control side allocates it whole.
template <typename Entry>
using FlatTable = std::vector<Entry>;

// A larger, empty replacement for a flat table, sent with the command that may need it.
template <typename Entry>
using TableGrowth = std::optional<FlatTable<Entry>>;

// Audio thread. Adopts `growth` when it is larger than `table`, moving the entries across. What is
// not kept, the old table or the unneeded growth, stays in `growth` to be handed back.
template <typename Entry>
void adopt_growth(FlatTable<Entry>& table, TableGrowth<Entry>& growth) noexcept {
    if (!growth.has_value() || table.size() >= growth->size()) {
        return;
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        (*growth)[i] = std::move(table[i]);
    }
    table.swap(*growth);
}

inline constexpr std::size_t PAGE_ENTRIES = 1024;

[[nodiscard]] constexpr std::size_t page_of(std::uint32_t id) noexcept {
    return id >> 10;
}
[[nodiscard]] constexpr std::size_t entry_of(std::uint32_t id) noexcept {
    return id & 1023U;
}

template <typename T>
struct Page {
    std::array<std::unique_ptr<T>, PAGE_ENTRIES> entries{};
};

template <typename T>
using PageTable = FlatTable<std::unique_ptr<Page<T>>>;

// What a clip or lane command brings so that its id has a page to live in.
template <typename T>
struct PageGrowth {
    std::optional<PageTable<T>> table{};
    std::unique_ptr<Page<T>> page{};
};

template <typename T>
class PagedTable {
public:
    PagedTable() = default;
    explicit PagedTable(std::size_t pages) : pages_(pages) {}

    [[nodiscard]] std::size_t page_count() const noexcept { return pages_.size(); }

    [[nodiscard]] bool has_page(std::uint32_t id) const noexcept {
        return page_of(id) < pages_.size() && pages_[page_of(id)] != nullptr;
    }

    // Null for an id without a page or without an entry.
    [[nodiscard]] T* find(std::uint32_t id) const noexcept {
        return has_page(id) ? pages_[page_of(id)]->entries[entry_of(id)].get() : nullptr;
    }

    // The slot of an id, or null when its page is missing.
    [[nodiscard]] std::unique_ptr<T>* slot(std::uint32_t id) noexcept {
        return has_page(id) ? &pages_[page_of(id)]->entries[entry_of(id)] : nullptr;
    }

    // Audio thread. Adopts the growth's page table when it is larger, then its page when the page
    // of `id` is missing. What is not used, and the page table that was replaced, stays in the
    // growth to be handed back.
    void adopt(std::uint32_t id, PageGrowth<T>& growth) noexcept {
        adopt_growth(pages_, growth.table);
        if (growth.page != nullptr && page_of(id) < pages_.size() &&
            pages_[page_of(id)] == nullptr) {
            pages_[page_of(id)] = std::move(growth.page);
        }
    }

private:
    PageTable<T> pages_{};
};

}  // namespace norva
