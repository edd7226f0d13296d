// The classes and the diagnostic texts of the codec errors.
// Runs on any control thread.
#include "engine/msg/codec_error.hpp"

#include "base/overloaded.hpp"
#include "base/text.hpp"

namespace norva {

bool CodecError::stops_reading() const noexcept {
    return is<Truncated>() || is<UnsupportedVersion>() || is<Corrupt>() || is<TooLarge>() ||
           is<OutOfMemory>() || is<EngineBusy>();
}

std::string to_string(const CodecError& error) {
    using Error = CodecError;
    const Overloaded describe{
        [](const Error::Truncated& cause) {
            return concat("Truncated { needed: ", cause.needed, ", available: ", cause.available,
                          " }");
        },
        [](const Error::UnsupportedVersion& cause) {
            return concat("UnsupportedVersion(", cause.version, ")");
        },
        [](const Error::UnknownTag& cause) {
            return concat("UnknownTag { tag: ", cause.tag, ", skip: ", cause.skip, " }");
        },
        [](Error::Corrupt) { return concat("Corrupt"); },
        [](const Error::TooLarge& cause) { return concat("TooLarge(", cause.length, ")"); },
        [](const Error::StaleEpoch& cause) {
            return concat("StaleEpoch { message: ", cause.message, ", current: ", cause.current,
                          " }");
        },
        [](const Error::LimitExceeded& cause) {
            return concat("LimitExceeded { what: \"", cause.what, "\", limit: ", cause.limit,
                          ", requested: ", cause.requested, " }");
        },
        [](const Error::OutOfMemory& cause) {
            return concat("OutOfMemory { bytes: ", cause.bytes, " }");
        },
        [](Error::EngineBusy) { return concat("EngineBusy"); },
        [](const Error::BadPayload& cause) {
            return concat("BadPayload { tag: ", cause.tag, " }");
        },
        [](const Error::UnknownDevice& cause) {
            return concat("UnknownDevice(DeviceKind(", static_cast<std::uint32_t>(cause.kind),
                          "))");
        },
        [](Error::NoSuchTarget) { return concat("NoSuchTarget"); },
    };
    return std::visit(describe, error.reason());
}

}  // namespace norva
