// The JSON messages that a page sends on its links, and their strict decoder.
// Pure: any thread may decode; nothing here touches shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "helper/link/agent_result.hpp"

namespace norva {

struct ImportSource {
    struct Folder {
        std::string path;  // Relative to the project folder, as the page sent it.
    };
    struct Picked {
        std::string token;
    };
    std::variant<Folder, Picked> source;
};

namespace client {

struct Pair {
    std::string code;
};
struct MidiListInputs {};
struct MidiSelectInput {
    std::optional<std::string> id;
};
struct LiveRouting {
    std::uint16_t epoch = 0;
    std::vector<std::uint32_t> tracks;
};
struct AgentResultMessage {
    std::uint64_t id = 0;
    AgentResult result;
};
struct ControlFront {};
struct FolderOpen {
    std::string project;
    std::string nonce;
    std::string name;
};
struct FolderChoose {
    std::string project;
    std::string nonce;
    std::string name;
};
struct FolderClose {};
struct ExportStart {
    std::uint32_t id = 0;
    std::string project;
    std::string name;
    std::uint32_t sample_rate = 0;
    std::uint32_t bits = 0;
    std::uint64_t body_frames = 0;
    std::string setup;  // Base64, decoded by the export request.
    std::string start;
    std::string stop;
};
struct ExportCancel {
    std::uint32_t id = 0;
};
struct ImportChoose {
    std::uint32_t id = 0;
};
struct ImportStart {
    std::uint32_t id = 0;
    std::string project;
    ImportSource source;
};
struct ImportCancel {
    std::uint32_t id = 0;
};

}  // namespace client

// In the order of the kinds' tags.
using ClientMessage = std::variant<client::Pair, client::MidiListInputs, client::MidiSelectInput,
                                   client::LiveRouting, client::AgentResultMessage,
                                   client::ControlFront, client::FolderOpen, client::FolderChoose,
                                   client::FolderClose, client::ExportStart, client::ExportCancel,
                                   client::ImportChoose, client::ImportStart, client::ImportCancel>;

// Why a text frame did not decode. No link shows it to anyone: each answers with its own error.
struct DecodeFailure {
    std::string description;
};

// One text frame's payload. Checks form only: syntax, tag, keys and the type and range of values.
Result<ClientMessage, DecodeFailure> parse_client_message(std::string_view text);

}  // namespace norva
