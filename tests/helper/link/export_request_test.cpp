// The checks of an export request in their order.

#include "helper/link/export_request.hpp"

#include <gtest/gtest.h>

namespace norva {
namespace {

client::ExportStart valid() {
    return {7, "01ARZ3NDEKTSV4RRFFQ69G5FAV", "mix", 44100, 24, 79'380'000, "", "AAEC", ""};
}

TEST(ExportRequest, TheFirstCheckThatFailsAnswers) {
    const ExportNameRule no_colon = [](std::string_view name) -> std::optional<std::string> {
        if (name.find(':') != std::string_view::npos)
            return "path.colon";
        return std::nullopt;
    };
    const auto with = [](auto change) {
        client::ExportStart request = valid();
        change(request);
        return request;
    };
    using R = client::ExportStart&;
    const std::pair<client::ExportStart, std::string> cases[] = {
        {with([](R r) { r.project = "81ARZ3NDEKTSV4RRFFQ69G5FAV"; }),
         "the project id is not a ULID"},
        {with([](R r) { r.name = std::string(121, 'a'); }),
         "the file name is refused (path.too_long)"},
        {with([](R r) {
             r.name = "a?";
             r.sample_rate = 1;
         }),
         "the file name is refused (path.forbidden)"},
        {with([](R r) { r.name = "a:b"; }), "the file name is refused (path.colon)"},
        {with([](R r) {
             r.sample_rate = 22050;
             r.bits = 8;
         }),
         "a sample rate is one of [44100, 48000, 96000]"},
        {with([](R r) { r.bits = 8; }), "bits are 16, 24 or 32"},
        {with([](R r) { r.body_frames = 79'380'001; }),
         "the content lasts from one frame to 30 minutes"},
        {with([](R r) { r.body_frames = 0; }), "the content lasts from one frame to 30 minutes"},
        {with([](R r) {
             r.setup = std::string(89'478'496, 'A');
             r.start.clear();
         }),
         "the streams hold more than 67108864 bytes"},
        {with([](R r) { r.setup = "AAF="; }), "the setup stream is not base64"},
        {with([](R r) {
             r.stop = "AA==";
             r.start = "A===";
         }),
         "the start stream is not base64"},
    };
    for (const auto& [request, message] : cases) {
        const auto checked = check_export_request(request, no_colon);
        ASSERT_FALSE(checked) << message;
        EXPECT_EQ(checked.error(), (server::ExportFailed{7, "export.invalid", message}));
    }
    const auto accepted =
        check_export_request(with([](R r) { r.name = std::string(120, 'a'); }), no_colon);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->start, (Bytes{0, 1, 2}));
}

}  // namespace
}  // namespace norva
