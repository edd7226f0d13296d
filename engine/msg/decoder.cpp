// Reads payloads field by field along their layouts.
// Runs on any control thread.
#include "engine/msg/decoder.hpp"

#include <cmath>

#include "engine/msg/frame.hpp"
#include "engine/msg/payload_layout.hpp"
#include "engine/msg/value_ranges.hpp"

namespace norva::codec {
namespace {

// Adds up the widths of an entry's fields.
struct WidthCounter {
    std::size_t bytes = 0;

    template <class... Fields>
    void operator()(const Fields&... fields) {
        (add(fields), ...);
    }

    template <class Field>
    void add(const Field& field) {
        if constexpr (std::is_class_v<Field>) {
            layout(*this, field);
        } else {
            bytes += sizeof(Field);
        }
    }
};

template <class Entry>
std::size_t wire_width() {
    WidthCounter counter;
    counter.add(Entry{});
    return counter.bytes;
}

// After a refusal it reads on, harmlessly, so that no layout has to check after each field.
class PayloadReader {
public:
    explicit PayloadReader(ByteView payload) : rest_(payload) {}

    template <class... Fields>
    void operator()(Fields&&... fields) {
        (read_checked(fields), ...);
    }

    // Whether every field was in range and the payload was used up exactly.
    bool accepted() const { return !refused_ && rest_.empty(); }

    // The size of the latest list, which is all that a reader allocates.
    std::size_t list_bytes() const { return list_bytes_; }

private:
    void require(bool condition) { refused_ = refused_ || !condition; }

    template <class Field>
    void read_checked(Field& field) {
        read(field);
        require(in_range(field));
    }

    template <class Value>
    void read(Value& value) {
        if constexpr (std::is_class_v<Value>) {
            layout(*this, value);
        } else if constexpr (std::is_enum_v<Value>) {
            value = static_cast<Value>(take<std::underlying_type_t<Value>>());
        } else {
            value = take<Value>();
        }
    }

    void read(bool& flag) {
        const auto byte = take<std::uint8_t>();
        require(byte <= 1);
        flag = byte == 1;
    }

    void read(ContentHash& hash) {
        for (std::uint8_t& byte : hash) {
            read(byte);
        }
    }

    void read(LaneTarget& target) {
        layout(*this, target);
        target = target.normalized();
    }

    // An absent value takes its place on the wire too.
    template <class Value>
    void read(std::optional<Value>& optional) {
        bool present = false;
        Value value{};
        (*this)(present, value);
        if (present) {
            optional = value;
        }
    }

    template <class Entry>
    void read(std::vector<Entry>& list) {
        read_entries(list, take<std::uint32_t>());
    }

    template <class Entry>
    void read(Trailing<std::vector<Entry>>& list) {
        read_entries(list.field, rest_.size() / wire_width<Entry>());
    }

    template <class Value>
    void read(Trailing<std::optional<Value>>& optional) {
        if (!rest_.empty()) {
            optional.field = take<Value>();
        }
    }

    // A list ends its payload, so a count that does not match is refused before it allocates.
    template <class Entry>
    void read_entries(std::vector<Entry>& list, std::size_t count) {
        require(rest_.size() == count * wire_width<Entry>());
        if (refused_) {
            return;
        }

        list_bytes_ = count * sizeof(Entry);
        list.resize(count);
        for (Entry& entry : list) {
            read_checked(entry);
        }
    }

    template <Number Value>
    Value take() {
        if (rest_.size() < sizeof(Value)) {
            refused_ = true;
            return 0;
        }

        const auto value = load_le<Value>(rest_);
        rest_ = rest_.subspan(sizeof(Value));
        if constexpr (std::floating_point<Value>) {
            require(std::isfinite(value));
        }
        return value;
    }

    ByteView rest_;
    bool refused_ = false;
    std::size_t list_bytes_ = 0;
};

using BlankMaker = EngineMessage (*)();

// For each kind number, a function that makes a message of that kind, or null.
template <class... Messages>
constexpr auto blank_makers(std::type_identity<std::variant<Messages...>>) {
    std::array<BlankMaker, std::max({Messages::KIND...}) + 1> makers{};
    ((makers[Messages::KIND] = [] { return EngineMessage(Messages{}); }), ...);
    return makers;
}

constexpr auto BLANK_MAKERS = blank_makers(std::type_identity<EngineMessage>{});

}  // namespace

bool known_kind(std::uint16_t kind) noexcept {
    return kind < BLANK_MAKERS.size() && BLANK_MAKERS[kind] != nullptr;
}

Result<EngineMessage, CodecError> decode_payload(std::uint16_t epoch, std::uint16_t kind,
                                                 ByteView payload) {
    if (!known_kind(kind)) {
        return fail(CodecError::BadPayload{kind});
    }

    EngineMessage message = BLANK_MAKERS[kind]();
    PayloadReader reader(payload);
    try {
        std::visit(reader, message);
    } catch (const std::bad_alloc&) {
        return fail(CodecError::OutOfMemory{reader.list_bytes()});
    }
    if (!reader.accepted()) {
        return fail(CodecError::BadPayload{kind});
    }

    if (auto* reset = std::get_if<msg::Reset>(&message)) {
        reset->epoch = epoch;
    }
    return message;
}

}  // namespace norva::codec
