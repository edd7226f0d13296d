// The one error type of the engine's control side: reader, decoder, encoder, apply, construction.
// Its code is reported to the page and its text goes into the log.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/result.hpp"
#include "engine/msg/device_kind.hpp"

namespace norva {

class CodecError {
public:
    struct Truncated {
        std::uint64_t needed;
        std::uint64_t available;
    };
    struct UnsupportedVersion {
        std::uint8_t version;
    };
    // Never raised, since unknown kinds are skipped in silence; it holds its place among the codes.
    struct UnknownTag {
        std::uint16_t tag;
        std::uint64_t skip;
    };
    struct Corrupt {};
    struct TooLarge {
        std::uint32_t length;
    };
    struct StaleEpoch {
        std::uint16_t message;
        std::uint16_t current;
    };
    struct LimitExceeded {
        std::string_view what;  // Always a literal.
        std::uint64_t limit;
        std::uint64_t requested;
    };
    struct OutOfMemory {
        std::uint64_t bytes;  // 0 when the size of the failed request is not known.
    };
    struct EngineBusy {};
    struct BadPayload {
        std::uint16_t tag;
    };
    struct UnknownDevice {
        DeviceKind kind;
    };
    struct NoSuchTarget {};

    // The order gives the codes that the page sees.
    using Reason = std::variant<Truncated, UnsupportedVersion, UnknownTag, Corrupt, TooLarge,
                                StaleEpoch, LimitExceeded, OutOfMemory, EngineBusy, BadPayload,
                                UnknownDevice, NoSuchTarget>;

    template <class Cause>
    requires std::constructible_from<Reason, Cause> CodecError(Cause cause)
    noexcept : reason_(cause) {}

    template <class Cause>
    [[nodiscard]] bool is() const noexcept {
        return std::holds_alternative<Cause>(reason_);
    }

    [[nodiscard]] const Reason& reason() const noexcept { return reason_; }
    [[nodiscard]] std::uint32_t code() const noexcept {
        return static_cast<std::uint32_t>(reason_.index());
    }

    // Whether the frame reader gives up at this error. After the others it skips the one frame.
    [[nodiscard]] bool stops_reading() const noexcept;

private:
    Reason reason_;
};

// For example `Truncated { needed: 16, available: 10 }`.
[[nodiscard]] std::string to_string(const CodecError& error);

// Why a buffer of frames was not read to its end, and where.
struct StreamError {
    CodecError cause;
    std::size_t offset = 0;  // Of the refused frame, within the buffer as it was fed.
};

// The text of the cause.
[[nodiscard]] inline std::string to_string(const StreamError& error) {
    return to_string(error.cause);
}

// Runs a step that allocates and returns a `Result`. When memory runs out in it, the result is
// `OutOfMemory` with `bytes`, the size of what the step asks for.
template <std::invocable Step>
std::invoke_result_t<Step> or_out_of_memory(Step&& step, std::uint64_t bytes) {
    try {
        return std::forward<Step>(step)();
    } catch (const std::bad_alloc&) {
        return fail(CodecError::OutOfMemory{bytes});
    }
}

}  // namespace norva
