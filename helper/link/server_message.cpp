// Writes helper-to-page messages straight into text, key by key, with no document tree.

#include "helper/link/server_message.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "base/overloaded.hpp"
#include "base/panic.hpp"

namespace norva {
namespace {

// Digits and decimal exponent of the shortest form, as the scientific notation gives them.
template <class Float>
void append_shortest(std::string& out, Float value, int widest_whole, int smallest_point) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (written.ec != std::errc{}) {
        panic("messages always serialize");
    }
    std::string_view text(buffer, written.ptr);
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') {
            digits += c;
        }
    }
    int exponent = 0;
    std::string_view power = text.substr(e + 1);
    if (power.front() == '+') {
        power.remove_prefix(1);
    }
    std::from_chars(power.data(), power.data() + power.size(), exponent);
    if (digits == "0") {
        out += "0.0";
        return;
    }
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // Digits before the decimal point.
    if (point >= length && point <= widest_whole) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= widest_whole) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > smallest_point && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits.front();
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
}

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void open(std::string_view type) {
        out_ += "{\"type\":";
        append_json_string(out_, type);
    }
    void close() { out_ += '}'; }

    Writer& key(std::string_view name) {
        out_ += ',';
        append_json_string(out_, name);
        out_ += ':';
        return *this;
    }

    template <class T>
    void value(const T& value) {
        if constexpr (std::is_same_v<T, bool>) {
            out_ += value ? "true" : "false";
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
            append_json_number(out_, value);
        } else if constexpr (std::is_integral_v<T>) {
            out_ += std::to_string(value);
        } else {
            append_json_string(out_, value);
        }
    }

    template <class T>
    void value(const std::optional<T>& value) {
        if (value) {
            this->value(*value);
        } else {
            out_ += "null";
        }
    }

    template <class T>
    void field(std::string_view name, const T& v) {
        key(name).value(v);
    }

    std::string& out() { return out_; }

private:
    std::string& out_;
};

void append_json_value(std::string& out, const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null:
        case Type::discarded:
            out += "null";
            return;
        case Type::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Type::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            return;
        case Type::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            return;
        case Type::number_float:
            append_json_number(out, value.get<double>());
            return;
        case Type::string:
            append_json_string(out, value.get_ref<const std::string&>());
            return;
        case Type::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) {
                    out += ',';
                }
                first = false;
                append_json_value(out, element);
            }
            out += ']';
            return;
        }
        case Type::object: {
            // The default object keeps its keys in ascending byte order.
            out += '{';
            bool first = true;
            for (const auto& [name, member] : value.items()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                append_json_string(out, name);
                out += ':';
                append_json_value(out, member);
            }
            out += '}';
            return;
        }
        case Type::binary:
            break;
    }
    panic("messages always serialize");
}

std::string_view refusal_name(FolderRefusal reason) {
    switch (reason) {
        case FolderRefusal::Cancelled:
            return "cancelled";
        case FolderRefusal::NoProject:
            return "no_project";
        case FolderRefusal::OtherProject:
            return "other_project";
        case FolderRefusal::NotThisFolder:
            return "not_this_folder";
        case FolderRefusal::Unreadable:
            return "unreadable";
        case FolderRefusal::Unavailable:
            return "unavailable";
    }
    panic("messages always serialize");
}

void write_folder_status(std::string& out, const FolderStatus& status) {
    Writer w(out);
    out += "{\"status\":";
    std::visit(Overloaded{
                   [&](const folder_status::Open& open) {
                       append_json_string(out, "open");
                       w.field("name", open.name);
                   },
                   [&](const folder_status::Closed&) { append_json_string(out, "closed"); },
                   [&](const folder_status::Unknown&) { append_json_string(out, "unknown"); },
                   [&](const folder_status::Ambiguous& ambiguous) {
                       append_json_string(out, "ambiguous");
                       w.field("count", ambiguous.count);
                   },
                   [&](const folder_status::Choosing&) { append_json_string(out, "choosing"); },
                   [&](const folder_status::Refused& refused) {
                       append_json_string(out, "refused");
                       w.field("reason", refusal_name(refused.reason));
                   },
               },
               status);
    out += '}';
}

void write_update_status(std::string& out, const UpdateStatusView& status) {
    using State = UpdateStatusView::State;
    Writer w(out);
    out += "{\"state\":";
    switch (status.state) {
        case State::Disabled:
            append_json_string(out, "disabled");
            w.field("reason", status.text);
            break;
        case State::Idle:
            append_json_string(out, "idle");
            break;
        case State::Checking:
            append_json_string(out, "checking");
            break;
        case State::UpToDate:
            append_json_string(out, "up_to_date");
            w.field("version", status.text);
            break;
        case State::Downloading:
            append_json_string(out, "downloading");
            w.field("version", status.text);
            w.field("percent", status.percent);
            break;
        case State::Ready:
            append_json_string(out, "ready");
            w.field("version", status.text);
            break;
        case State::Failed:
            append_json_string(out, "failed");
            w.field("error", status.text);
            break;
    }
    out += '}';
}

template <class T, class Each>
void write_array(std::string& out, const std::vector<T>& items, Each each) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        each(items[i]);
    }
    out += ']';
}

void write(Writer& w, const server::Probe& m) {
    w.open("probe");
    w.field("helper", std::string_view("norva-helper"));
    w.field("protocol", PROTOCOL_VERSION);
    w.field("audio_output", m.audio_output);
}
void write(Writer& w, const server::Paired& m) {
    w.open("paired");
    w.field("token", m.token);
}
void write(Writer& w, const server::PairingRefused& m) {
    w.open("pairing_refused");
    w.field("attempts_left", m.attempts_left);
}
void write(Writer& w, const server::Hello& m) {
    w.open("hello");
    w.field("protocol", PROTOCOL_VERSION);
    w.field("sample_rate", m.sample_rate);
    w.field("buffer_frames", m.buffer_frames);
    w.field("estimated_latency_ms", m.estimated_latency_ms);
    w.field("epoch", m.epoch);
    w.key("capabilities");
    std::string& out = w.out();
    out += "{\"midi\":";
    w.value(m.midi);
    w.field("disk", m.disk);
    w.field("export", m.export_files);
    w.field("import", m.import_files);
    out += '}';
}
void write(Writer& w, const server::ControlHello&) {
    w.open("control.hello");
    w.field("protocol", PROTOCOL_VERSION);
}
void write(Writer& w, const server::StreamRefused& m) {
    w.open("stream_refused");
    w.field("code", m.code);
    w.field("at", m.at);
    w.field("epoch", m.epoch);
}
void write(Writer& w, const server::MidiMessage& m) {
    w.open("midi.message");
    w.key("data");
    write_array(w.out(), m.data, [&](std::uint8_t byte) { w.value(byte); });
    w.field("played", m.played);
}
void write(Writer& w, const server::MidiInputs& m) {
    w.open("midi.inputs");
    w.key("inputs");
    write_array(w.out(), m.inputs, [&](const MidiInputInfo& input) {
        w.out() += "{\"id\":";
        append_json_string(w.out(), input.id);
        w.field("name", input.name);
        w.out() += '}';
    });
    w.field("selected", m.selected);
}
void write(Writer& w, const server::UpdateStatus& m) {
    w.open("update.status");
    w.field("current", m.current);
    w.field("checked_at", m.checked_at);
    w.key("status");
    write_update_status(w.out(), m.status);
}
void write(Writer& w, const server::AgentCall& m) {
    w.open("agent.call");
    w.field("id", m.id);
    w.field("agent", m.agent);
    w.key("command");
    append_json_value(w.out(), m.command);
}
void write(Writer& w, const server::AgentLeft& m) {
    w.open("agent.left");
    w.field("agent", m.agent);
}
void write(Writer& w, const server::FolderState& m) {
    w.open("folder.state");
    w.field("project", m.project);
    w.key("state");
    write_folder_status(w.out(), m.state);
}
void write(Writer& w, const server::ExportProgress& m) {
    w.open("export.progress");
    w.field("id", m.id);
    w.field("rendered", m.rendered);
    w.field("body", m.body);
    w.field("tail", m.tail);
}
void write(Writer& w, const server::ExportDone& m) {
    w.open("export.done");
    w.field("id", m.id);
    w.field("path", m.path);
    w.field("bytes", m.bytes);
    w.field("written", m.written);
    w.field("peak", m.peak);
    w.field("clipped", m.clipped);
    w.field("reduction", m.reduction);
    w.field("silenced", m.silenced);
    w.field("tail_cut", m.tail_cut);
    w.key("missing");
    write_array(w.out(), m.missing, [&](const std::string& text) { w.value(text); });
}
// Both kinds of job failure have the same keys.
template <class JobFailed>
void write_job_failure(Writer& w, std::string_view type, const JobFailed& m) {
    w.open(type);
    w.field("id", m.id);
    w.field("code", m.code);
    w.field("message", m.message);
}
void write(Writer& w, const server::ExportFailed& m) {
    write_job_failure(w, "export.failed", m);
}
void write(Writer& w, const server::ImportChosen& m) {
    w.open("import.chosen");
    w.field("id", m.id);
    w.key("files");
    write_array(w.out(), m.files, [&](const server::ChosenFile& file) {
        w.out() += "{\"token\":";
        append_json_string(w.out(), file.token);
        w.field("name", file.name);
        w.out() += '}';
    });
}
void write(Writer& w, const server::ImportProgress& m) {
    w.open("import.progress");
    w.field("id", m.id);
    w.field("fraction", m.fraction);
}
void write(Writer& w, const server::ImportDone& m) {
    w.open("import.done");
    w.field("id", m.id);
    w.field("hash", m.hash);
    w.field("sample_rate", m.sample_rate);
    w.field("channels", m.channels);
    w.field("frames", m.frames);
    w.field("name", m.name);
    w.field("direct", m.direct);
    w.field("created", m.created);
    w.field("peaks", m.peaks);
}
void write(Writer& w, const server::ImportFailed& m) {
    write_job_failure(w, "import.failed", m);
}
void write(Writer& w, const server::Error& m) {
    w.open("error");
    w.field("code", m.code);
    w.field("message", m.message);
}

}  // namespace

void append_json_number(std::string& out, float value) {
    append_shortest(out, value, 13, -6);
}

void append_json_number(std::string& out, double value) {
    append_shortest(out, value, 16, -5);
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += HEX[byte >> 4];
                    out += HEX[byte & 15];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

std::string serialize_message(const ServerMessage& message) {
    std::string out;
    out.reserve(128);
    Writer writer(out);
    std::visit([&](const auto& kind) { write(writer, kind); }, message);
    writer.close();
    return out;
}

}  // namespace norva
