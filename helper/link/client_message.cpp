// The page-message decoder: a strict JSON reader builds a tree that keeps members in order and
// repeated names, then each kind takes its keys from it.

#include "helper/link/client_message.hpp"

#include <array>
#include <limits>
#include <memory>

#include "base/overloaded.hpp"

namespace norva {
namespace {

// The message's own object is the first level.
constexpr std::size_t MAX_DEPTH = 127;

struct RawMember;

struct RawValue {
    using Array = std::vector<RawValue>;
    using Object = std::vector<RawMember>;
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
                 Object>
        value;
};

struct RawMember {
    std::string name;
    RawValue value;
};

// Builds the tree from the reader's events. Refuses nesting past the limit as it happens.
class TreeBuilder {
public:
    using json = nlohmann::json;

    bool null() { return put(RawValue{nullptr}); }
    bool boolean(bool value) { return put(RawValue{value}); }
    bool number_integer(json::number_integer_t value) {
        return put(RawValue{static_cast<std::int64_t>(value)});
    }
    bool number_unsigned(json::number_unsigned_t value) {
        return put(RawValue{static_cast<std::uint64_t>(value)});
    }
    bool number_float(json::number_float_t value, const json::string_t&) {
        return put(RawValue{static_cast<double>(value)});
    }
    bool string(json::string_t& value) { return put(RawValue{std::move(value)}); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(RawValue{RawValue::Object{}}); }
    bool key(json::string_t& name) {
        pending_key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(RawValue{RawValue::Array{}}); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    std::optional<RawValue> take() { return std::move(root_); }

private:
    bool put(RawValue value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return true;
        }
        RawValue& parent = *stack_.back();
        if (auto* object = std::get_if<RawValue::Object>(&parent.value)) {
            object->push_back({std::move(pending_key_), std::move(value)});
        } else {
            std::get<RawValue::Array>(parent.value).push_back(std::move(value));
        }
        return true;
    }

    RawValue* last_child() {
        if (stack_.empty()) {
            return &*root_;
        }
        RawValue& parent = *stack_.back();
        if (auto* object = std::get_if<RawValue::Object>(&parent.value)) {
            return &object->back().value;
        }
        return &std::get<RawValue::Array>(parent.value).back();
    }

    bool open(RawValue container) {
        if (stack_.size() >= MAX_DEPTH) {
            return false;
        }
        put(std::move(container));
        stack_.push_back(last_child());
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    std::optional<RawValue> root_;
    std::vector<RawValue*> stack_;
    std::string pending_key_;
};

using Refusal = Failure<DecodeFailure>;

Refusal refuse(std::string description) {
    return fail(DecodeFailure{std::move(description)});
}

nlohmann::json to_json(RawValue&& raw) {
    return std::visit(Overloaded{
                          [](std::nullptr_t) { return nlohmann::json(nullptr); },
                          [](bool value) { return nlohmann::json(value); },
                          [](std::uint64_t value) { return nlohmann::json(value); },
                          [](std::int64_t value) { return nlohmann::json(value); },
                          [](double value) { return nlohmann::json(value); },
                          [](std::string& text) { return nlohmann::json(std::move(text)); },
                          [](RawValue::Array& array) {
                              nlohmann::json result = nlohmann::json::array();
                              for (RawValue& element : array) {
                                  result.push_back(to_json(std::move(element)));
                              }
                              return result;
                          },
                          [](RawValue::Object& object) {
                              // Of repeated names the last value wins; the object keeps its names
                              // sorted.
                              nlohmann::json result = nlohmann::json::object();
                              for (RawMember& member : object) {
                                  result[member.name] = to_json(std::move(member.value));
                              }
                              return result;
                          },
                      },
                      raw.value);
}

template <std::unsigned_integral T>
Result<T, DecodeFailure> to_unsigned(const RawValue& raw) {
    if (const auto* number = std::get_if<std::uint64_t>(&raw.value)) {
        if (*number <= std::numeric_limits<T>::max()) {
            return static_cast<T>(*number);
        }
        return refuse("an integer is out of range");
    }
    // The reader reads "-0" as a signed zero.
    if (const auto* number = std::get_if<std::int64_t>(&raw.value); number && *number == 0) {
        return T{0};
    }
    return refuse("expected an unsigned integer");
}

Result<std::string, DecodeFailure> to_text(RawValue& raw) {
    if (auto* text = std::get_if<std::string>(&raw.value)) {
        return std::move(*text);
    }
    return refuse("expected a string");
}

// The members of a tagged record: the tag's value and the other members in order.
struct Tagged {
    std::string tag;
    std::vector<RawMember> rest;
};

Result<Tagged, DecodeFailure> split_tag(RawValue& raw, std::string_view tag_name) {
    auto* object = std::get_if<RawValue::Object>(&raw.value);
    if (!object) {
        return refuse("expected an object");
    }
    std::optional<std::string> tag;
    Tagged tagged;
    for (RawMember& member : *object) {
        if (member.name != tag_name) {
            tagged.rest.push_back(std::move(member));
            continue;
        }
        if (tag) {
            return refuse("a repeated tag");
        }
        auto* text = std::get_if<std::string>(&member.value.value);
        if (!text) {
            return refuse("the tag is not a string");
        }
        tag = std::move(*text);
    }
    if (!tag) {
        return refuse("no tag");
    }
    tagged.tag = std::move(*tag);
    return tagged;
}

// A record of exactly one further member, `name`.
Result<RawValue, DecodeFailure> only_member(std::vector<RawMember>& rest, std::string_view name) {
    std::optional<RawValue> found;
    for (RawMember& member : rest) {
        if (member.name != name) {
            return refuse("an unknown member");
        }
        if (found) {
            return refuse("a repeated member");
        }
        found = std::move(member.value);
    }
    if (!found) {
        return refuse("a missing member");
    }
    return std::move(*found);
}

Result<AgentResult, DecodeFailure> to_agent_result(RawValue& raw) {
    NORVA_TRY_ASSIGN(Tagged tagged, split_tag(raw, "status"));
    const auto member_of = [&](std::string_view name) { return only_member(tagged.rest, name); };
    if (tagged.tag == "applied") {
        NORVA_TRY_ASSIGN(RawValue output, member_of("output"));
        return AgentResult{agent_result::Applied{to_json(std::move(output))}};
    }
    if (tagged.tag == "refused") {
        NORVA_TRY_ASSIGN(RawValue error, member_of("error"));
        return AgentResult{agent_result::Refused{to_json(std::move(error))}};
    }
    if (tagged.tag == "invalid") {
        NORVA_TRY_ASSIGN(RawValue message, member_of("message"));
        NORVA_TRY_ASSIGN(std::string text, to_text(message));
        return AgentResult{agent_result::Invalid{std::move(text)}};
    }
    if (tagged.tag == "unavailable") {
        NORVA_TRY_ASSIGN(RawValue reason, member_of("reason"));
        NORVA_TRY_ASSIGN(std::string text, to_text(reason));
        return AgentResult{agent_result::Unavailable{std::move(text)}};
    }
    return refuse("an unknown status");
}

Result<ImportSource, DecodeFailure> to_import_source(RawValue& raw) {
    NORVA_TRY_ASSIGN(Tagged tagged, split_tag(raw, "kind"));
    if (tagged.tag == "folder") {
        NORVA_TRY_ASSIGN(RawValue path, only_member(tagged.rest, "path"));
        NORVA_TRY_ASSIGN(std::string text, to_text(path));
        return ImportSource{ImportSource::Folder{std::move(text)}};
    }
    if (tagged.tag == "picked") {
        NORVA_TRY_ASSIGN(RawValue token, only_member(tagged.rest, "token"));
        NORVA_TRY_ASSIGN(std::string text, to_text(token));
        return ImportSource{ImportSource::Picked{std::move(text)}};
    }
    return refuse("an unknown kind");
}

// Hands each kept entry to the field of that name, once; every field but the optional ones must
// have been seen at the end.
class Fields {
public:
    explicit Fields(std::vector<RawMember>& members) : members_(members) {}

    template <class... Readers>
    Result<void, DecodeFailure> read(Readers&&... readers) {
        constexpr std::size_t count = sizeof...(Readers);
        std::array<bool, count> seen{};
        for (RawMember& member : members_) {
            std::size_t index = 0;
            bool matched = false;
            std::optional<DecodeFailure> failure;
            (
                [&](auto& reader) {
                    if (!matched && member.name == reader.name) {
                        matched = true;
                        if (seen[index]) {
                            failure = DecodeFailure{"a repeated key"};
                        } else if (auto result = reader.take(member.value); !result) {
                            failure = std::move(result).error();
                        }
                        seen[index] = true;
                    }
                    ++index;
                }(readers),
                ...);
            if (!matched) {
                return refuse("an unknown key");
            }
            if (failure) {
                return fail(std::move(*failure));
            }
        }
        std::size_t index = 0;
        bool missing = false;
        ((missing = missing || (!seen[index] && !readers.optional), ++index), ...);
        if (missing) {
            return refuse("a missing key");
        }
        return {};
    }

private:
    std::vector<RawMember>& members_;
};

template <class Take>
struct Field {
    std::string_view name;
    Take take;
    bool optional = false;
};

template <class Take>
Field(std::string_view, Take) -> Field<Take>;
template <class Take>
Field(std::string_view, Take, bool) -> Field<Take>;

template <std::unsigned_integral T>
auto unsigned_field(std::string_view name, T& target) {
    return Field{name, [&target](RawValue& raw) -> Result<void, DecodeFailure> {
                     NORVA_TRY_ASSIGN(target, to_unsigned<T>(raw));
                     return {};
                 }};
}

auto text_field(std::string_view name, std::string& target) {
    return Field{name, [&target](RawValue& raw) -> Result<void, DecodeFailure> {
                     NORVA_TRY_ASSIGN(target, to_text(raw));
                     return {};
                 }};
}

Result<ClientMessage, DecodeFailure> build(std::string_view tag, std::vector<RawMember>& rest) {
    Fields fields(rest);
    if (tag == "pair") {
        client::Pair message;
        NORVA_TRY(fields.read(text_field("code", message.code)));
        return ClientMessage{std::move(message)};
    }
    if (tag == "midi.list_inputs") {
        return ClientMessage{client::MidiListInputs{}};
    }
    if (tag == "control.front") {
        return ClientMessage{client::ControlFront{}};
    }
    if (tag == "folder.close") {
        return ClientMessage{client::FolderClose{}};
    }
    if (tag == "midi.select_input") {
        client::MidiSelectInput message;
        auto id = Field{"id",
                        [&message](RawValue& raw) -> Result<void, DecodeFailure> {
                            if (std::holds_alternative<std::nullptr_t>(raw.value)) {
                                return {};
                            }
                            NORVA_TRY_ASSIGN(message.id, to_text(raw));
                            return {};
                        },
                        true};
        NORVA_TRY(fields.read(id));
        return ClientMessage{std::move(message)};
    }
    if (tag == "live.routing") {
        client::LiveRouting message;
        auto tracks =
            Field{"tracks", [&message](RawValue& raw) -> Result<void, DecodeFailure> {
                      auto* array = std::get_if<RawValue::Array>(&raw.value);
                      if (!array) {
                          return refuse("expected an array");
                      }
                      message.tracks.reserve(array->size());
                      for (const RawValue& element : *array) {
                          NORVA_TRY_ASSIGN(auto track, to_unsigned<std::uint32_t>(element));
                          message.tracks.push_back(track);
                      }
                      return {};
                  }};
        NORVA_TRY(fields.read(unsigned_field("epoch", message.epoch), tracks));
        return ClientMessage{std::move(message)};
    }
    if (tag == "agent.result") {
        client::AgentResultMessage message;
        auto result = Field{"result", [&message](RawValue& raw) -> Result<void, DecodeFailure> {
                                NORVA_TRY_ASSIGN(message.result, to_agent_result(raw));
                                return {};
                            }};
        NORVA_TRY(fields.read(unsigned_field("id", message.id), result));
        return ClientMessage{std::move(message)};
    }
    if (tag == "folder.open" || tag == "folder.choose") {
        std::string project;
        std::string nonce;
        std::string name;
        NORVA_TRY(fields.read(text_field("project", project), text_field("nonce", nonce),
                              text_field("name", name)));
        if (tag == "folder.open") {
            return ClientMessage{
                client::FolderOpen{std::move(project), std::move(nonce), std::move(name)}};
        }
        return ClientMessage{
            client::FolderChoose{std::move(project), std::move(nonce), std::move(name)}};
    }
    if (tag == "export.start") {
        client::ExportStart m;
        NORVA_TRY(
            fields.read(unsigned_field("id", m.id), text_field("project", m.project),
                        text_field("name", m.name), unsigned_field("sample_rate", m.sample_rate),
                        unsigned_field("bits", m.bits),
                        unsigned_field("body_frames", m.body_frames), text_field("setup", m.setup),
                        text_field("start", m.start), text_field("stop", m.stop)));
        return ClientMessage{std::move(m)};
    }
    if (tag == "export.cancel" || tag == "import.choose" || tag == "import.cancel") {
        std::uint32_t id = 0;
        NORVA_TRY(fields.read(unsigned_field("id", id)));
        if (tag == "export.cancel") {
            return ClientMessage{client::ExportCancel{id}};
        }
        if (tag == "import.choose") {
            return ClientMessage{client::ImportChoose{id}};
        }
        return ClientMessage{client::ImportCancel{id}};
    }
    if (tag == "import.start") {
        client::ImportStart message;
        auto source = Field{"source", [&message](RawValue& raw) -> Result<void, DecodeFailure> {
                                NORVA_TRY_ASSIGN(message.source, to_import_source(raw));
                                return {};
                            }};
        NORVA_TRY(fields.read(unsigned_field("id", message.id),
                              text_field("project", message.project), source));
        return ClientMessage{std::move(message)};
    }
    return refuse("an unknown type");
}

constexpr std::array<std::string_view, 14> TAGS = {
    "pair",          "midi.list_inputs", "midi.select_input", "live.routing",  "agent.result",
    "control.front", "folder.open",      "folder.choose",     "folder.close",  "export.start",
    "export.cancel", "import.choose",    "import.start",      "import.cancel",
};

}  // namespace

Result<ClientMessage, DecodeFailure> parse_client_message(std::string_view text) {
    // The reader would pass over a byte-order mark; only white space may come before the value.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return refuse("malformed JSON");
    }
    TreeBuilder builder;
    const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                                  nlohmann::json::input_format_t::json, true);
    if (!parsed) {
        return refuse("malformed JSON");
    }
    std::optional<RawValue> root = builder.take();
    auto* object = root ? std::get_if<RawValue::Object>(&root->value) : nullptr;
    if (!object) {
        return refuse("expected an object");
    }
    std::optional<std::string> tag;
    std::vector<RawMember> rest;
    for (RawMember& member : *object) {
        if (member.name != "type") {
            rest.push_back(std::move(member));
            continue;
        }
        auto* type = std::get_if<std::string>(&member.value.value);
        if (tag || !type || std::ranges::find(TAGS, *type) == TAGS.end()) {
            return refuse("a bad type");
        }
        tag = std::move(*type);
    }
    if (!tag) {
        return refuse("no type");
    }
    return build(*tag, rest);
}

}  // namespace norva
