#include "installer/feed.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace norva::installer {
namespace {

using nlohmann::json;

std::string text_field(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

FeedEntry entry_of(const json& object) {
    FeedEntry entry{
        .package_id = text_field(object, "PackageId"),
        .version = text_field(object, "Version"),
        .type = text_field(object, "Type"),
        .file_name = text_field(object, "FileName"),
    };
    if (const auto sha = object.find("SHA256"); sha != object.end() && sha->is_string()) {
        entry.sha256 = sha->get<std::string>();
    }
    if (const auto size = object.find("Size"); size != object.end() && size->is_number_unsigned()) {
        entry.size = size->get<std::uint64_t>();
    }
    return entry;
}

// The reader's words without its own prefix, "[json.exception.parse_error.101] parse error at
// line 2, column 14: ", since the error gives the position itself.
std::string_view reader_words(std::string_view what) {
    if (const auto start = what.find("] "); start != std::string_view::npos) {
        what.remove_prefix(start + 2);
    }
    if (what.starts_with("parse error")) {
        if (const auto colon = what.find(": "); colon != std::string_view::npos) {
            what.remove_prefix(colon + 2);
        }
    }
    return what;
}

InstallerResult<json> read_json(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const json::parse_error& error) {
        return fail(
            json_error(text, reader_words(error.what()), error.byte == 0 ? 0 : error.byte - 1));
    } catch (const json::out_of_range& error) {
        // A number too large for a double; the reader gives no position for it.
        return fail(InstallerError{.kind = InstallerError::Kind::Json,
                                   .text = std::string(reader_words(error.what()))});
    }
}

}  // namespace

bool is_full(const FeedEntry& entry) {
    return equal_ignoring_ascii_case(entry.type, "full");
}

InstallerError json_error(std::string_view text, std::string_view message, std::size_t byte) {
    InstallerError error{.kind = InstallerError::Kind::Json, .text = std::string(message)};
    const std::string_view before = text.substr(0, std::min(byte, text.size()));
    error.line = 1 + static_cast<std::uint64_t>(std::ranges::count(before, '\n'));
    const std::size_t line_start = before.rfind('\n');
    error.column = 1 + before.size() - (line_start == std::string_view::npos ? 0 : line_start + 1);
    return error;
}

InstallerResult<Feed> parse_feed(std::string_view text) {
    NORVA_TRY_ASSIGN(const json document, read_json(text));
    const auto assets = document.is_object() ? document.find("Assets") : document.end();
    if (!document.is_object() || assets == document.end() || !assets->is_array()) {
        return fail(InstallerError{.kind = InstallerError::Kind::Json,
                                   .text = "the feed has no \"Assets\" array"});
    }
    Feed feed;
    for (const json& asset : *assets) {
        if (asset.is_object()) {
            feed.push_back(entry_of(asset));
        }
    }
    return feed;
}

std::string entry_json(const FeedEntry& entry) {
    json object{{"PackageId", entry.package_id},
                {"Version", entry.version},
                {"Type", entry.type},
                {"FileName", entry.file_name}};
    if (entry.sha256) {
        object["SHA256"] = *entry.sha256;
    }
    if (entry.size) {
        object["Size"] = *entry.size;
    }
    return object.dump();
}

InstallerResult<FeedEntry> parse_entry(std::string_view text) {
    NORVA_TRY_ASSIGN(const json document, read_json(text));
    if (!document.is_object()) {
        return fail(InstallerError{.kind = InstallerError::Kind::Json,
                                   .text = "a release record is not an object"});
    }
    return entry_of(document);
}

}  // namespace norva::installer
