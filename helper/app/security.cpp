#include "helper/app/security.hpp"

#include "base/hex.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "helper/app/data_folder.hpp"
#include "platform/file_system.hpp"
#include "platform/random.hpp"

namespace norva::security {
namespace {

constexpr std::size_t TOKEN_FILE_LIMIT = 65'536;

}  // namespace

std::string random_hex(std::size_t byte_count) {
    Bytes bytes(byte_count);
    platform::fill_random(bytes);
    return to_hex(bytes);
}

bool constant_time_equal(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) {
        return false;
    }
    // Volatile, so that the compiler cannot leave the loop at the first difference.
    volatile int difference = 0;
    for (std::size_t index = 0; index < left.size(); ++index) {
        difference = difference | (left[index] ^ right[index]);
    }
    return difference == 0;
}

std::optional<std::string> read_token(const platform::Path& folder, std::string_view file_name) {
    const auto contents = platform::read_file(folder / file_name, TOKEN_FILE_LIMIT);
    if (!contents) {
        return std::nullopt;
    }
    const std::string_view token = trim(*contents);
    if (token.size() != 2 * TOKEN_BYTES || !from_hex(token)) {
        return std::nullopt;
    }
    return std::string(token);
}

platform::IoResult<std::string> load_or_create_token(const platform::Path& folder,
                                                     std::string_view file_name) {
    // First, so that no token is taken from a folder that someone else planted.
    NORVA_TRY(platform::create_private_folder(folder));
    if (auto token = read_token(folder, file_name)) {
        return std::move(*token);
    }

    // Behind the gate only one process makes the token; the others find it.
    NORVA_TRY_ASSIGN(auto gate,
                     platform::File::open(folder / app::GATE_FILE, platform::OpenMode::Keep));
    NORVA_TRY(gate.lock());
    if (auto token = read_token(folder, file_name)) {
        return std::move(*token);
    }

    std::string token = random_hex(TOKEN_BYTES);
    NORVA_TRY(
        platform::replace_file(folder / file_name, folder / concat(file_name, ".tmp"), token));
    return token;
}

}  // namespace norva::security
