// The checks of an "export.start" request, in their fixed order, with the decoding of its engine
// streams. Pure: the dispatcher runs them before it takes any lock.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "helper/link/client_message.hpp"
#include "helper/link/server_message.hpp"

namespace norva {

inline constexpr std::size_t EXPORT_NAME_LIMIT = 120;
// 4 × ⌊64 MiB ÷ 3⌋ + 12 characters: what decodes to at most about 64 MiB.
inline constexpr std::size_t EXPORT_STREAM_TEXT_LIMIT = 89'478'495;

struct ExportStreams {
    Bytes setup;
    Bytes start;
    Bytes stop;
};

// Judges a file name by the project folder's path rules: the refusal's code ("path.colon"), or
// nothing when the name passes.
using ExportNameRule = std::function<std::optional<std::string>(std::string_view name)>;

Result<ExportStreams, server::ExportFailed> check_export_request(const client::ExportStart& request,
                                                                 const ExportNameRule& path_rules);

}  // namespace norva
