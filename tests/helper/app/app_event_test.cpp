#include "helper/app/app_event.hpp"

#include <gtest/gtest.h>

#include "helper/app/tray_text.hpp"

namespace norva {
namespace {

TEST(EventSink, QueuesEventsInOrderAndWakesTheTrayEachTime) {
    auto channel = std::make_shared<AppEventChannel>();
    int wakes = 0;
    const EventSink sink(channel, [&] { ++wakes; });

    sink(app_event::PairingCode{"01234567"});
    sink(app_event::AudioOutput{false});
    EXPECT_EQ(wakes, 2);
    EXPECT_TRUE(channel->wait_for(std::chrono::milliseconds(0)));
    EXPECT_EQ(std::get<app_event::PairingCode>(*channel->try_take()).code, "01234567")
        << "the queued code has no blank";
    EXPECT_FALSE(std::get<app_event::AudioOutput>(*channel->try_take()).open);
    EXPECT_EQ(channel->try_take(), std::nullopt);

    channel->close_receiver();
    sink(app_event::PageSession{true});
    EXPECT_EQ(wakes, 3) << "the wake-up goes out even when nobody listens";
    EXPECT_EQ(channel->try_take(), std::nullopt);
}

TEST(TrayText, ShowsTheStatusThatWinsInBothLanguages) {
    struct Case {
        TrayStatus status;
        Language language;
        std::string_view text;
    };
    const Case cases[] = {
        {{"", true, true}, Language::English, "No audio output: waiting for one"},
        {{"", true, true}, Language::French, "Pas de sortie audio : en attente d\u2019une sortie"},
        {{"", true, false}, Language::French, "Page connect\u00e9e"},
        {{"", false, false}, Language::English, "Waiting for a page"},
        {{"", false, false}, Language::French, "En attente d\u2019une page"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tray_text::status_text(c.status, c.language), c.text);
    }
    EXPECT_EQ(tray_text::tooltip("Page connect\u00e9e", Language::French),
              "Helper Norva : Page connect\u00e9e");
}

TEST(TrayText, GroupsOnlyEightAsciiCharacters) {
    EXPECT_EQ(tray_text::group_code("00012345"), "0001 2345");
    EXPECT_EQ(tray_text::group_code("1234567"), "1234567");
    EXPECT_EQ(tray_text::group_code("123456789"), "123456789");
    EXPECT_EQ(tray_text::group_code("1234567\u00e9"), "1234567\u00e9");
    EXPECT_EQ(tray_text::pairing_line("", Language::English), "Pairing code:  (click to copy)");
    EXPECT_EQ(tray_text::pairing_line("12345678", Language::French),
              "Code d\u2019appairage : 1234 5678 (clic pour copier)");
}

}  // namespace
}  // namespace norva
