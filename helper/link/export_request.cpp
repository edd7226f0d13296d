// The export request's checks.

#include "helper/link/export_request.hpp"

#include <array>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "project/id.hpp"

namespace norva {
namespace {

constexpr std::string_view FORBIDDEN_NAME_CHARACTERS = "<>\"*/?|";

}  // namespace

Result<ExportStreams, server::ExportFailed> check_export_request(const client::ExportStart& request,
                                                                 const ExportNameRule& path_rules) {
    const auto refuse = [&](std::string message) {
        return fail(server::ExportFailed{request.id, "export.invalid", std::move(message)});
    };
    if (!Id::parse(request.project)) {
        return refuse("the project id is not a ULID");
    }
    if (request.name.size() > EXPORT_NAME_LIMIT) {
        return refuse("the file name is refused (path.too_long)");
    }
    if (request.name.find_first_of(FORBIDDEN_NAME_CHARACTERS) != std::string::npos) {
        return refuse("the file name is refused (path.forbidden)");
    }
    if (auto refusal = path_rules ? path_rules(request.name) : std::nullopt) {
        return refuse(concat("the file name is refused (", *refusal, ")"));
    }
    if (request.sample_rate != 44100 && request.sample_rate != 48000 &&
        request.sample_rate != 96000) {
        return refuse("a sample rate is one of [44100, 48000, 96000]");
    }
    if (request.bits != 16 && request.bits != 24 && request.bits != 32) {
        return refuse("bits are 16, 24 or 32");
    }
    if (request.body_frames < 1 || static_cast<double>(request.body_frames) >
                                       static_cast<double>(request.sample_rate) * 1800.0) {
        return refuse("the content lasts from one frame to 30 minutes");
    }
    if (request.setup.size() + request.start.size() + request.stop.size() >
        EXPORT_STREAM_TEXT_LIMIT) {
        return refuse("the streams hold more than 67108864 bytes");
    }
    ExportStreams streams;
    const std::array<std::pair<std::string_view, const std::string*>, 3> texts = {
        std::pair{"setup", &request.setup}, {"start", &request.start}, {"stop", &request.stop}};
    const std::array<Bytes*, 3> targets = {&streams.setup, &streams.start, &streams.stop};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto decoded = decode_base64(*texts[i].second);
        if (!decoded) {
            return refuse(concat("the ", texts[i].first, " stream is not base64"));
        }
        *targets[i] = std::move(*decoded);
    }
    return streams;
}

}  // namespace norva
