// Everything the helper says to a page, a control link or a probing client, and the items of a
// link's outgoing queue. Plain owned values: built on any thread, written only when sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.hpp"

namespace norva {

inline constexpr std::uint32_t PROTOCOL_VERSION = 69;

struct MidiInputInfo {
    std::string id;    // Stable across refreshes.
    std::string name;  // For people.
    bool operator==(const MidiInputInfo&) const = default;
};

enum class FolderRefusal {
    Cancelled,
    NoProject,
    OtherProject,
    NotThisFolder,
    Unreadable,
    Unavailable
};

namespace folder_status {
struct Open {
    std::string name;
    bool operator==(const Open&) const = default;
};
struct Closed {
    bool operator==(const Closed&) const = default;
};
struct Unknown {
    bool operator==(const Unknown&) const = default;
};
struct Ambiguous {
    std::uint32_t count = 0;
    bool operator==(const Ambiguous&) const = default;
};
struct Choosing {
    bool operator==(const Choosing&) const = default;
};
struct Refused {
    FolderRefusal reason = FolderRefusal::Cancelled;
    bool operator==(const Refused&) const = default;
};
}  // namespace folder_status

using FolderStatus =
    std::variant<folder_status::Open, folder_status::Closed, folder_status::Unknown,
                 folder_status::Ambiguous, folder_status::Choosing, folder_status::Refused>;

// The update state as the page sees it; `text` is the reason, the version or the error's text.
struct UpdateStatusView {
    enum class State { Disabled, Idle, Checking, UpToDate, Downloading, Ready, Failed };
    State state = State::Idle;
    std::string text;
    std::uint8_t percent = 0;
    bool operator==(const UpdateStatusView&) const = default;
};

namespace server {

struct Probe {
    bool audio_output = false;
    bool operator==(const Probe&) const = default;
};
struct Paired {
    std::string token;
    bool operator==(const Paired&) const = default;
};
struct PairingRefused {
    std::uint32_t attempts_left = 0;
    bool operator==(const PairingRefused&) const = default;
};
struct Hello {
    float sample_rate = 0;
    std::optional<std::uint32_t> buffer_frames;
    std::optional<float> estimated_latency_ms;
    std::uint16_t epoch = 0;
    bool midi = true;
    bool disk = true;
    bool export_files = true;
    bool import_files = true;
    bool operator==(const Hello&) const = default;
};
struct ControlHello {
    bool operator==(const ControlHello&) const = default;
};
struct StreamRefused {
    std::int32_t code = 0;
    std::uint32_t at = 0;
    std::uint16_t epoch = 0;
    bool operator==(const StreamRefused&) const = default;
};
struct MidiMessage {
    Bytes data;
    bool played = false;
    bool operator==(const MidiMessage&) const = default;
};
struct MidiInputs {
    std::vector<MidiInputInfo> inputs;
    std::optional<std::string> selected;
    bool operator==(const MidiInputs&) const = default;
};
struct UpdateStatus {
    std::optional<std::string> current;
    std::optional<std::uint64_t> checked_at;
    UpdateStatusView status;
    bool operator==(const UpdateStatus&) const = default;
};
struct AgentCall {
    std::uint64_t id = 0;
    std::string agent;
    nlohmann::json command;
    bool operator==(const AgentCall&) const = default;
};
struct AgentLeft {
    std::string agent;
    bool operator==(const AgentLeft&) const = default;
};
struct FolderState {
    std::optional<std::string> project;
    FolderStatus state;
    bool operator==(const FolderState&) const = default;
};
struct ExportProgress {
    std::uint32_t id = 0;
    std::uint64_t rendered = 0;
    std::uint64_t body = 0;
    bool tail = false;
    bool operator==(const ExportProgress&) const = default;
};
struct ExportDone {
    std::uint32_t id = 0;
    std::string path;
    std::uint64_t bytes = 0;
    std::uint64_t written = 0;
    float peak = 0;
    std::uint64_t clipped = 0;
    float reduction = 0;
    std::uint64_t silenced = 0;
    bool tail_cut = false;
    std::vector<std::string> missing;
    bool operator==(const ExportDone&) const = default;
};
struct ExportFailed {
    std::uint32_t id = 0;
    std::string code;
    std::string message;
    bool operator==(const ExportFailed&) const = default;
};
struct ChosenFile {
    std::string token;
    std::string name;
    bool operator==(const ChosenFile&) const = default;
};
struct ImportChosen {
    std::uint32_t id = 0;
    std::vector<ChosenFile> files;
    bool operator==(const ImportChosen&) const = default;
};
struct ImportProgress {
    std::uint32_t id = 0;
    double fraction = 0;
    bool operator==(const ImportProgress&) const = default;
};
struct ImportDone {
    std::uint32_t id = 0;
    std::string hash;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::uint64_t frames = 0;
    std::string name;
    bool direct = false;
    bool created = false;
    bool peaks = false;
    bool operator==(const ImportDone&) const = default;
};
struct ImportFailed {
    std::uint32_t id = 0;
    std::string code;
    std::string message;
    bool operator==(const ImportFailed&) const = default;
};
struct Error {
    std::string code;
    std::string message;
    bool operator==(const Error&) const = default;
};

}  // namespace server

using ServerMessage =
    std::variant<server::Probe, server::Paired, server::PairingRefused, server::Hello,
                 server::ControlHello, server::StreamRefused, server::MidiMessage,
                 server::MidiInputs, server::UpdateStatus, server::AgentCall, server::AgentLeft,
                 server::FolderState, server::ExportProgress, server::ExportDone,
                 server::ExportFailed, server::ImportChosen, server::ImportProgress,
                 server::ImportDone, server::ImportFailed, server::Error>;

// One item of a link's outgoing queue: a message, a message already written as JSON text, engine
// bytes, or the order to close the link.
struct PreparedText {
    std::string text;
};
struct CloseRequest {};
using LinkEvent = std::variant<ServerMessage, PreparedText, Bytes, CloseRequest>;

// The message's JSON text: keys in the kind's order, no white space.
std::string serialize_message(const ServerMessage& message);

// The shortest text that reads back as the same value; whole numbers keep ".0".
void append_json_number(std::string& out, float value);
void append_json_number(std::string& out, double value);
void append_json_string(std::string& out, std::string_view text);

}  // namespace norva
