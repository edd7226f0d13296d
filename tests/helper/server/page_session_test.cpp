// The page session's engine path, its dispatcher and the live notes, on a recording engine.

#include <gtest/gtest.h>

#include "engine/msg/decoder.hpp"
#include "engine/msg/encoder.hpp"
#include "engine/status/status_report.hpp"
#include "helper/audio/engine_slot.hpp"
#include "helper/link/dispatcher.hpp"
#include "helper/server/routes.hpp"
#include "helper/server/state.hpp"
#include "helper/server/tick.hpp"
#include "tests/helper/server/fake_inbox.hpp"

namespace norva::server {
namespace {

using test::InboxRecord;

// The messages of a buffer of frames, in order.
std::vector<EngineMessage> decode_all(ByteView bytes) {
    std::vector<EngineMessage> messages;
    while (!bytes.empty()) {
        auto header = codec::read_header(bytes);
        EXPECT_TRUE(header);
        messages.push_back(
            *codec::decode_payload(header->epoch, header->kind,
                                   bytes.subspan(FRAME_HEADER_BYTES, header->payload_length)));
        bytes = bytes.subspan(std::min(bytes.size(), header->padded_bytes()));
    }
    return messages;
}

// The track and key of each message of a buffer that holds note-offs alone.
std::vector<std::pair<TrackIndex, std::uint8_t>> note_offs(ByteView bytes) {
    std::vector<std::pair<TrackIndex, std::uint8_t>> offs;
    for (const EngineMessage& message : decode_all(bytes)) {
        const auto* off = std::get_if<msg::NoteOff>(&message);
        EXPECT_TRUE(off) << "a message of kind " << message.index();
        if (off) {
            offs.emplace_back(off->track, off->note);
        }
    }
    return offs;
}

Bytes frames(std::uint16_t epoch, std::vector<EngineMessage> messages) {
    return *codec::encode_batch(epoch, messages);
}

// One keyboard that opens and delivers what the test plays on it, and can go away.
class OneKeyboard final : public MidiBackend {
public:
    std::vector<MidiPort> list_inputs() override { return ports; }
    Result<std::unique_ptr<MidiConnection>, std::string> open_input(
        const std::string&, std::function<void(ByteView)> callback,
        std::function<void()> closed) override {
        deliver = std::move(callback);
        unplug = std::move(closed);
        return std::make_unique<MidiConnection>();
    }

    std::vector<MidiPort> ports{{"usb-1", "Keys"}};
    std::function<void(ByteView)> deliver;
    std::function<void()> unplug;
};

class PageSession : public ::testing::Test {
protected:
    PageSession() {
        channel_ = std::make_shared<AppEventChannel>();
        state_ = std::make_shared<ServerState>(
            ServerConfig{47800, {"http://page"}, std::string(32, 'a'), {}}, slot_,
            std::make_shared<OutputStatus>(), EventSink(channel_, [] {}), keyboard_, std::nullopt,
            nullptr);
        engine_id_ = test::install_recording_engine(*slot_, record_);
    }

    // Registers link 7 as the page session, announced for the installed engine.
    LinkSender announce(std::uint64_t link = 7) {
        LinkSender sender(queue_);
        state_->session().replace(SessionRecord{SessionPhase::Announced, engine_id_, sender,
                                                std::make_shared<std::atomic<bool>>(false), link},
                                  [](const std::optional<SessionRecord>&) {});
        return sender;
    }

    std::uint16_t slot_epoch() {
        auto guard = slot_->lock();
        return guard.engine()->epoch();
    }

    std::vector<ServerMessage> dispatch(std::string_view text, std::uint64_t link = 7) {
        return dispatch_session_message(*state_, link, parse_client_message(text));
    }

    std::vector<LinkEvent> queued() {
        std::vector<LinkEvent> events;
        while (auto event = queue_->try_pop()) {
            events.push_back(std::move(*event));
        }
        return events;
    }

    std::shared_ptr<OneKeyboard> keyboard_ = std::make_shared<OneKeyboard>();
    std::shared_ptr<EngineSlot> slot_ = std::make_shared<EngineSlot>();
    std::shared_ptr<InboxRecord> record_ = std::make_shared<InboxRecord>();
    std::shared_ptr<AppEventChannel> channel_;
    std::shared_ptr<ServerState> state_;
    std::shared_ptr<LinkQueue> queue_ = std::make_shared<LinkQueue>();
    std::uint64_t engine_id_ = 0;
};

TEST_F(PageSession, TheFirstFrameMustFitTheEpoch) {
    const auto sender = announce();
    struct Case {
        std::uint16_t current;
        Bytes message;
        std::optional<ServerMessage> reply;
    };
    const Case cases[] = {
        {1, frames(0, {msg::Reset{2}}), std::nullopt},
        {2, frames(2, {msg::Play{}}), std::nullopt},
        {2, frames(0, {msg::Reset{2}}), StreamRefused{-6, 0, 2}},
        {2, frames(3, {msg::Play{}}), StreamRefused{-6, 0, 2}},
        {65535, frames(0, {msg::Reset{0}}), std::nullopt},
        // Too short for the check: the engine judges it.
        {0, Bytes{1, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        record_->epoch = c.current;
        const std::size_t fed_before = record_->fed.size();
        EXPECT_EQ(feed_engine(*state_, 7, c.message), c.reply);
        EXPECT_EQ(record_->fed.size(), fed_before + (c.reply ? 0 : 1));
    }
    EXPECT_EQ(slot_epoch(), 0);
    // Another link's message is not the session's and does not count.
    EXPECT_EQ(feed_engine(*state_, 8, frames(0, {msg::Play{}})), std::nullopt);
    auto guard = slot_->lock();
    EXPECT_EQ(guard.engine()->messages_received(), std::size(cases));
}

TEST_F(PageSession, TheSlotFollowsTheInboxOnceNothingOlderWaits) {
    const auto sender = announce();
    // A reset inside a message moved the inbox on; the slot did not see it.
    record_->epoch = 5;
    record_->backlog = 100;
    EXPECT_EQ(feed_engine(*state_, 7, frames(5, {msg::Play{}})),
              (ServerMessage{StreamRefused{-6, 0, 1}}));
    record_->backlog = 0;
    EXPECT_EQ(feed_engine(*state_, 7, frames(5, {msg::Play{}})), std::nullopt);
    EXPECT_EQ(slot_epoch(), 5);
}

TEST_F(PageSession, AnEngineRefusalIsAnsweredAtOnceAndNotLatched) {
    const auto sender = announce();
    record_->refusal = StreamError{CodecError::BadPayload{81}, 32};
    EXPECT_EQ(feed_engine(*state_, 7, frames(1, {msg::Play{}})),
              (ServerMessage{StreamRefused{-10, 32, 1}}));
    EXPECT_FALSE(slot_->take_refusal());
}

TEST_F(PageSession, OnlyTheAnnouncedOwnerFeedsTheEngineItWasToldOf) {
    const auto sender = announce();
    EXPECT_EQ(feed_engine(*state_, 8, frames(1, {msg::Play{}})), std::nullopt);
    EXPECT_TRUE(record_->fed.empty());
    test::install_recording_engine(*slot_, record_);
    EXPECT_EQ(feed_engine(*state_, 7, frames(1, {msg::Play{}})),
              (ServerMessage{Error{"audio.stream", "the audio output stream reported an error"}}));
    EXPECT_TRUE(record_->fed.empty());
}

TEST_F(PageSession, KindsThatTheSessionDoesNotTakeShareOneAnswer) {
    const auto sender = announce();
    const ServerMessage invalid =
        Error{"protocol.invalid", "expected a session message (the engine's streams are binary)"};
    for (const std::string_view text :
         {R"({"type":"pair","code":"1"})", R"({"type":"control.front"})", "not json",
          R"({"type":"midi.list_inputs"} {})"}) {
        EXPECT_EQ(dispatch(text), std::vector<ServerMessage>{invalid}) << text;
    }
    const MidiInputs inputs{{{"usb-1", "Keys"}}, std::nullopt};
    EXPECT_EQ(dispatch(R"({"type":"midi.list_inputs"})"), std::vector<ServerMessage>{inputs});
    EXPECT_EQ(
        dispatch(R"({"type":"midi.select_input","id":"x"})"),
        (std::vector<ServerMessage>{inputs, Error{"midi.connect", "no MIDI input with id x"}}));
    EXPECT_EQ(dispatch(R"({"type":"folder.close"})"),
              (std::vector<ServerMessage>{FolderState{std::nullopt, folder_status::Closed{}}}));
    // A replaced page's requests are dropped, its MIDI questions still answered.
    EXPECT_TRUE(dispatch(R"({"type":"folder.close"})", 6).empty());
    EXPECT_EQ(dispatch(R"({"type":"midi.list_inputs"})", 6).size(), 1u);
    EXPECT_TRUE(dispatch(R"({"type":"import.choose","id":4})", 6).empty());
}

TEST_F(PageSession, OnlyTheSessionsOwnerChoosesTheInput) {
    const auto sender = announce();
    const MidiInputs selected{{{"usb-1", "Keys"}}, "usb-1"};
    EXPECT_EQ(dispatch(R"({"type":"midi.select_input","id":"usb-1"})"),
              std::vector<ServerMessage>{selected});
    EXPECT_TRUE(dispatch(R"({"type":"midi.select_input"})", 6).empty());
    EXPECT_EQ(state_->midi_snapshot(), selected);

    // The keyboard's notes reach the page, and closing the input releases what it held.
    std::vector<MidiEvent> forwarded;
    state_->set_midi_forwarder([&](MidiEvent event) { forwarded.push_back(std::move(event)); });
    dispatch(R"({"type":"live.routing","epoch":1,"tracks":[0]})");
    keyboard_->deliver(Bytes{0x92, 70, 80});
    keyboard_->ports.clear();
    EXPECT_EQ(dispatch(R"({"type":"midi.list_inputs"})"), std::vector<ServerMessage>{MidiInputs{}});
    ASSERT_EQ(forwarded.size(), 2u);
    EXPECT_TRUE(forwarded[0].played);
    EXPECT_EQ(forwarded[1].data, (Bytes{0xB0, 0x7B, 0x00}));
    EXPECT_FALSE(forwarded[1].played);
    EXPECT_EQ(note_offs(record_->fed.back()),
              (std::vector<std::pair<TrackIndex, std::uint8_t>>{{0, 70}}));
}

TEST_F(PageSession, AnInputThatGoesAwayIsClosedAtOnceThoughItsIdComesBack) {
    const auto sender = announce();
    std::mutex mutex;
    std::vector<MidiEvent> forwarded;
    std::vector<std::function<void()>> tasks;
    state_->set_midi_forwarder([&](MidiEvent event) {
        const std::scoped_lock lock(mutex);
        forwarded.push_back(std::move(event));
    });
    state_->set_midi_runner([&](std::function<void()> task) {
        const std::scoped_lock lock(mutex);
        tasks.push_back(std::move(task));
    });
    const auto next_task = [&] {
        for (int wait = 0; wait < 400; ++wait) {
            {
                const std::scoped_lock lock(mutex);
                if (!tasks.empty()) {
                    auto task = std::move(tasks.front());
                    tasks.erase(tasks.begin());
                    return task;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the notice never reached the runtime";
        return std::function<void()>([] {});
    };
    dispatch(R"({"type":"live.routing","epoch":1,"tracks":[0]})");
    dispatch(R"({"type":"midi.select_input","id":"usb-1"})");
    keyboard_->deliver(Bytes{0x90, 70, 80});
    // Unplugged and plugged in again before any refresh: the port is still listed. Its note is
    // released before the runtime closes it.
    keyboard_->unplug();
    auto close = next_task();
    {
        const std::scoped_lock lock(mutex);
        ASSERT_EQ(forwarded.size(), 2u);
        EXPECT_TRUE(forwarded[0].played);
        EXPECT_EQ(forwarded[1].data, (Bytes{0xB0, 0x7B, 0x00}));
    }
    EXPECT_EQ(note_offs(record_->fed.back()),
              (std::vector<std::pair<TrackIndex, std::uint8_t>>{{0, 70}}));
    close();
    const auto events = queued();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ServerMessage>(events[0]),
              (ServerMessage{MidiInputs{{{"usb-1", "Keys"}}, std::nullopt}}));

    // Selected again, it plays; the old connection's notice, late, closes nothing.
    dispatch(R"({"type":"midi.select_input","id":"usb-1"})");
    state_->close_gone_midi_input(1);
    EXPECT_EQ(state_->midi_snapshot().selected, "usb-1");
    keyboard_->deliver(Bytes{0x90, 72, 80});
    dispatch(R"({"type":"midi.select_input","id":null})");
    const std::scoped_lock lock(mutex);
    ASSERT_EQ(forwarded.size(), 4u);
    EXPECT_TRUE(forwarded[2].played);
}

TEST_F(PageSession, RoutedNotesPlayAndAreReleasedOnTheirOwnTracks) {
    const auto sender = announce();
    std::vector<MidiEvent> reported;
    const MidiEventSink report = [&](MidiEvent event) { reported.push_back(std::move(event)); };
    NoteTable& notes = *state_->notes();

    notes.handle_midi_input(Bytes{0x90, 60, 100}, report);  // no routing yet
    EXPECT_TRUE(dispatch(R"({"type":"live.routing","epoch":1,"tracks":[2,5]})").empty());
    notes.handle_midi_input(Bytes{0x91, 60, 100}, report);
    notes.handle_midi_input(Bytes{0x90, 60, 90}, report);  // struck again: no duplicates
    EXPECT_TRUE(dispatch(R"({"type":"live.routing","epoch":1,"tracks":[9]})").empty());
    notes.handle_midi_input(Bytes{0x80, 60, 0}, report);
    notes.handle_midi_input(Bytes{0xFE}, report);
    notes.handle_midi_input(Bytes{0xB3, 64, 127}, report);

    ASSERT_EQ(record_->fed.size(), 3u);
    const auto on = decode_all(record_->fed[0]);
    ASSERT_EQ(on.size(), 2u);
    EXPECT_EQ(std::get<msg::NoteOn>(on[1]).track, 5u);
    EXPECT_EQ(std::get<msg::NoteOn>(on[1]).velocity, 100);
    const auto off = decode_all(record_->fed[2]);
    ASSERT_EQ(off.size(), 2u);
    EXPECT_EQ(std::get<msg::NoteOff>(off[0]).track, 2u);
    EXPECT_EQ(std::get<msg::NoteOff>(off[1]).track, 5u);

    const std::vector<bool> played = {false, true, true, true, false};
    ASSERT_EQ(reported.size(), played.size());
    for (std::size_t i = 0; i < played.size(); ++i) {
        EXPECT_EQ(reported[i].played, played[i]) << i;
    }
    EXPECT_EQ(reported[3].data, (Bytes{0x80, 60, 0}));
}

TEST_F(PageSession, ARoutingForAnotherEpochOrEngineIsDropped) {
    const auto sender = announce();
    std::vector<MidiEvent> reported;
    const MidiEventSink report = [&](MidiEvent event) { reported.push_back(std::move(event)); };
    EXPECT_TRUE(dispatch(R"({"type":"live.routing","epoch":2,"tracks":[1]})").empty());
    EXPECT_TRUE(dispatch(R"({"type":"live.routing","epoch":1,"tracks":[1]})", 6).empty());
    state_->notes()->handle_midi_input(Bytes{0x90, 60, 100}, report);
    EXPECT_TRUE(record_->fed.empty());
    EXPECT_FALSE(reported.at(0).played);
}

TEST_F(PageSession, ControllerReleaseAndTheSessionsEndSilenceDifferently) {
    const auto sender = announce();
    const MidiEventSink ignore = [](MidiEvent) {};
    dispatch(R"({"type":"live.routing","epoch":1,"tracks":[7,3,7]})");
    state_->notes()->handle_midi_input(Bytes{0x90, 61, 1}, ignore);
    state_->notes()->handle_midi_input(Bytes{0xB5, 123, 0}, ignore);
    // The held note's note-offs alone: a release of whole tracks would end the song's notes there.
    ASSERT_EQ(record_->fed.size(), 2u);
    EXPECT_EQ(note_offs(record_->fed[1]),
              (std::vector<std::pair<TrackIndex, std::uint8_t>>{{7, 61}, {3, 61}, {7, 61}}));

    record_->tracks = {0, 4};
    record_->backlog = 10;
    live::release_all_locked(*slot_);
    const auto silence = decode_all(record_->fed.back());
    ASSERT_EQ(silence.size(), 3u);
    EXPECT_EQ(std::get<msg::AllNotesOff>(silence[1]).track, 4u);
    EXPECT_TRUE(std::holds_alternative<msg::StopPlaying>(silence[2]));
    EXPECT_TRUE(record_->discarded);
}

TEST_F(PageSession, AStatusReportIsSentOncePerSequenceAndNeverTwiceInFlight) {
    const auto sender = announce();
    auto report = std::make_shared<StatusReport>(status::HEADER_WORDS);
    state_->output()->set_engine_status(report);
    StatusForwarder forwarder;
    const auto publish = [&](std::uint32_t sequence) {
        report->begin_write(sequence - 1);
        report->set(status::TICK, sequence * 10);
        report->end_write(sequence);
    };
    forwarder.forward(*state_);  // nothing written yet
    publish(2);
    forwarder.forward(*state_);
    forwarder.forward(*state_);
    publish(4);
    forwarder.forward(*state_);  // the first is still in flight: this one counts as sent
    state_->session().with_current(
        [](const SessionRecord& session) { session.status_in_flight->store(false); });
    forwarder.forward(*state_);
    publish(6);
    forwarder.forward(*state_);
    const auto events = queued();
    ASSERT_EQ(events.size(), 2u);
    const auto& first = std::get<Bytes>(events[0]);
    EXPECT_EQ(load_le<std::uint32_t>(first, 4 * status::SEQUENCE), 2u);
    EXPECT_EQ(load_le<std::uint32_t>(std::get<Bytes>(events[1]), 4 * status::TICK), 60u);
}

}  // namespace
}  // namespace norva::server
