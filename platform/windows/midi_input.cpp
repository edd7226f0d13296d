// MIDI inputs through WinMM. A device's id is its device interface name, which stays with the
// device whatever the order of the others; a driver that gives none is known by its name, ranked
// when two share it. Short messages only: system exclusive data needs buffers that this helper
// does not hand the driver.

#include "platform/midi_input.hpp"

#include <atomic>
#include <cwchar>
#include <map>
#include <optional>

#include "base/text.hpp"
#include "platform/windows/win32.hpp"

// After windows.h, which they need.
#include <mmsystem.h>
//
#include <mmddk.h>

namespace norva::platform {
namespace {

// The length of a short message from its status byte.
std::size_t short_message_length(std::uint8_t status) {
    if (status >= 0xF8) {
        return 1;
    }
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0:
            return 2;
        case 0xF0:
            return status == 0xF1 || status == 0xF3 ? 2 : status == 0xF2 ? 3 : 1;
        default:
            return 3;
    }
}

// The driver's device interface name, without its terminating zero; nothing when it has none.
std::optional<std::string> interface_name(UINT device) {
    // WinMM takes the device's number where a handle goes.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const auto handle = reinterpret_cast<HMIDIIN>(static_cast<UINT_PTR>(device));
    ULONG bytes = 0;
    if (midiInMessage(handle, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&bytes),
                      0) != MMSYSERR_NOERROR ||
        bytes < sizeof(wchar_t)) {
        return std::nullopt;
    }
    std::wstring name(bytes / sizeof(wchar_t), L'\0');
    if (midiInMessage(handle, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(name.data()),
                      bytes) != MMSYSERR_NOERROR) {
        return std::nullopt;
    }
    name.resize(std::wcslen(name.c_str()));
    if (name.empty()) {
        return std::nullopt;
    }
    return narrow_replacing(name);
}

std::vector<std::pair<MidiInputPort, UINT>> ports() {
    std::vector<std::pair<MidiInputPort, UINT>> found;
    std::map<std::string, int> seen;
    const UINT count = midiInGetNumDevs();
    for (UINT device = 0; device < count; ++device) {
        MIDIINCAPSW caps{};
        if (midiInGetDevCapsW(device, &caps, sizeof caps) != MMSYSERR_NOERROR) {
            found.push_back(
                {{interface_name(device).value_or(concat("device ", device)), std::nullopt},
                 device});
            continue;
        }
        const std::string name = narrow_replacing(caps.szPname);
        const int rank = ++seen[name];
        std::string id =
            interface_name(device).value_or(rank == 1 ? name : concat(name, " #", rank));
        found.push_back({{std::move(id), name}, device});
    }
    return found;
}

// WinMM closes a device that is unplugged or fails and says so with MIM_CLOSE, which our own
// close sends too: only one that comes before ours is the device going away.
class WinMmConnection final : public MidiInputConnection {
public:
    WinMmConnection(MidiMessageCallback on_message, MidiClosedCallback on_closed)
        : on_message_(std::move(on_message)), on_closed_(std::move(on_closed)) {}
    WinMmConnection(const WinMmConnection&) = delete;
    WinMmConnection& operator=(const WinMmConnection&) = delete;
    ~WinMmConnection() override {
        closing_.store(true);
        if (handle_ != nullptr) {
            midiInStop(handle_);
            midiInReset(handle_);
            midiInClose(handle_);
        }
    }

    static void CALLBACK deliver(HMIDIIN, UINT message, DWORD_PTR self, DWORD_PTR data, DWORD_PTR) {
        // WinMM hands the callback's instance back as an integer.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        auto& connection = *reinterpret_cast<WinMmConnection*>(self);
        if (message == MIM_CLOSE) {
            if (!connection.closing_.load() && !connection.told_.exchange(true) &&
                connection.on_closed_) {
                connection.on_closed_();
            }
            return;
        }
        if (message != MIM_DATA) {
            return;
        }
        const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(data & 0xFF),
                                       static_cast<std::uint8_t>((data >> 8) & 0xFF),
                                       static_cast<std::uint8_t>((data >> 16) & 0xFF)};
        connection.on_message_(std::span(bytes, short_message_length(bytes[0])));
    }

    HMIDIIN handle_ = nullptr;

private:
    MidiMessageCallback on_message_;
    MidiClosedCallback on_closed_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> told_{false};
};

class WinMmInputs final : public MidiInputs {
public:
    std::vector<MidiInputPort> list() override {
        std::vector<MidiInputPort> listed;
        for (auto& [port, device] : ports()) {
            listed.push_back(std::move(port));
        }
        return listed;
    }

    Result<std::unique_ptr<MidiInputConnection>, std::string> open(
        const std::string& id, MidiMessageCallback on_message,
        MidiClosedCallback on_closed) override {
        for (const auto& [port, device] : ports()) {
            if (port.id != id) {
                continue;
            }
            auto connection =
                std::make_unique<WinMmConnection>(std::move(on_message), std::move(on_closed));
            const MMRESULT opened =
                midiInOpen(&connection->handle_, device,
                           reinterpret_cast<DWORD_PTR>(&WinMmConnection::deliver),
                           reinterpret_cast<DWORD_PTR>(connection.get()), CALLBACK_FUNCTION);
            if (opened == MMSYSERR_ALLOCATED) {
                return fail(std::string(
                    "could not create Windows MM MIDI input port (MMSYSERR_ALLOCATED)"));
            }
            if (opened != MMSYSERR_NOERROR) {
                return fail(std::string("could not create Windows MM MIDI input port"));
            }
            if (midiInStart(connection->handle_) != MMSYSERR_NOERROR) {
                return fail(std::string("could not start Windows MM MIDI input port"));
            }
            return std::unique_ptr<MidiInputConnection>(std::move(connection));
        }
        return fail(std::string("invalid port"));
    }
};

}  // namespace

std::unique_ptr<MidiInputs> system_midi_inputs() {
    return std::make_unique<WinMmInputs>();
}

}  // namespace norva::platform
