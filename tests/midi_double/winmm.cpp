// A stand-in for the system's winmm.dll with the MIDI input functions that the helper uses and
// nothing else, for the end-to-end tests under Wine, which has no MIDI device. A test puts it
// beside a copy of the program and starts that with WINEDLLOVERRIDES=winmm=n,b; the program it
// ships with never sees it.
//
// By default it shows one input, named by NORVA_MIDI_DOUBLE_NAME (default "Norva test keys"),
// whose driver gives no device interface name. While that input is started, it plays the short
// messages of NORVA_MIDI_DOUBLE_MESSAGES (hex, three bytes each, separated by commas; default a
// middle C on and off) to the callback, one every 250 ms, over and over. An open while a program
// that loaded this same file holds the input fails with MMSYSERR_ALLOCATED.
//
// With NORVA_MIDI_DOUBLE_INPUTS, the inputs are the lines of that UTF-8 file, read again at every
// call: device interface name, product name, its messages as above, and a plug count, separated by
// tabs. An open input whose line goes, or whose plug count changes, has been unplugged: the
// callback hears MIM_CLOSE and nothing more.
// The functions are this library's own, not imported ones: the name is the system header's.
#define _WINMM_  // NOLINT(bugprone-reserved-identifier)
#include <windows.h>

// Need the system header before them.
#include <mmsystem.h>
//
#include <mmddk.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Device {
    std::wstring interface_name;  // Empty: the driver gives none.
    std::wstring name;
    std::vector<DWORD> messages;
    std::wstring plugs;
};

struct Input {
    HANDLE held = nullptr;
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;
    Device device;
    std::atomic<bool> started = false;
    std::atomic<bool> closing = false;
    std::thread player;
};

// A named object that exists while some program holds this input of this copy of the library.
HANDLE hold(const Device& device) {
    HMODULE self = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&hold), &self);
    std::wstring name(MAX_PATH, L'\0');
    name.resize(GetModuleFileNameW(self, name.data(), name.size()));
    name += L" " + device.interface_name;
    for (wchar_t& c : name) {
        c = c == L'\\' ? L'/' : c;
    }
    HANDLE held = CreateMutexW(nullptr, FALSE, (L"Local\\norva-midi-double " + name).c_str());
    if (held != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(held);
        return nullptr;
    }
    return held;
}

std::wstring environment(const wchar_t* name, const wchar_t* otherwise) {
    std::wstring value(512, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), value.size());
    if (length == 0 || length >= value.size()) {
        return otherwise;
    }
    value.resize(length);
    return value;
}

std::vector<DWORD> messages(const std::wstring& text) {
    std::vector<DWORD> found;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find(L',', start), text.size());
        const unsigned long bytes =
            std::wcstoul(text.substr(start, end - start).c_str(), nullptr, 16);
        // The text is the bytes in order; the message packs the first one lowest.
        found.push_back(((bytes >> 16) & 0xFF) | (bytes & 0xFF00) | ((bytes & 0xFF) << 16));
        start = end + 1;
    }
    return found;
}

std::vector<std::wstring> split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::wstring read_file(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::string bytes(65536, '\0');
    DWORD read = 0;
    ReadFile(file, bytes.data(), bytes.size(), &read, nullptr);
    CloseHandle(file);
    std::wstring text(read, L'\0');
    text.resize(MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(read), text.data(),
                                    static_cast<int>(text.size())));
    return text;
}

std::vector<Device> devices() {
    const std::wstring file = environment(L"NORVA_MIDI_DOUBLE_INPUTS", L"");
    if (file.empty()) {
        return {Device{
            .name = environment(L"NORVA_MIDI_DOUBLE_NAME", L"Norva test keys"),
            .messages = messages(environment(L"NORVA_MIDI_DOUBLE_MESSAGES", L"903c40,803c00"))}};
    }
    std::vector<Device> found;
    for (const std::wstring& line : split(read_file(file), L'\n')) {
        const std::vector<std::wstring> fields = split(line, L'\t');
        if (fields.size() >= 4) {
            found.push_back({fields[0], fields[1], messages(fields[2]), fields[3]});
        }
    }
    return found;
}

// Still plugged in as it was when opened.
bool present(const Device& opened) {
    for (const Device& device : devices()) {
        if (device.interface_name == opened.interface_name) {
            return device.plugs == opened.plugs;
        }
    }
    return false;
}

void call(const Input& input, UINT message, DWORD_PTR first, DWORD_PTR second) {
    reinterpret_cast<DRVCALLBACK*>(input.callback)(nullptr, message, input.instance, first, second);
}

void play(Input* input) {
    const std::vector<DWORD>& sent = input->device.messages;
    const DWORD begun = GetTickCount();
    bool unplugged = false;
    for (std::size_t i = 0; !input->closing; ++i) {
        Sleep(250);
        if (unplugged || input->closing) {
            continue;
        }
        if (!present(input->device)) {
            unplugged = true;
            call(*input, MIM_CLOSE, 0, 0);
        } else if (input->started && !sent.empty()) {
            call(*input, MIM_DATA, sent[i % sent.size()], GetTickCount() - begun);
        }
    }
}

}  // namespace

extern "C" {

UINT WINAPI midiInGetNumDevs() {
    return static_cast<UINT>(devices().size());
}

MMRESULT WINAPI midiInGetDevCapsW(UINT_PTR device, MIDIINCAPSW* caps, UINT size) {
    const std::vector<Device> listed = devices();
    if (device >= listed.size()) {
        return MMSYSERR_BADDEVICEID;
    }
    if (caps == nullptr || size < sizeof *caps) {
        return MMSYSERR_INVALPARAM;
    }
    *caps = {};
    wcsncpy(caps->szPname, listed[device].name.c_str(), MAXPNAMELEN - 1);
    return MMSYSERR_NOERROR;
}

// Only the two questions about a device's interface name, asked with its number for a handle.
MMRESULT WINAPI midiInMessage(HMIDIIN handle, UINT message, DWORD_PTR first, DWORD_PTR second) {
    const std::vector<Device> listed = devices();
    const auto device = reinterpret_cast<UINT_PTR>(handle);
    if (device >= listed.size()) {
        return MMSYSERR_BADDEVICEID;
    }
    const std::wstring& name = listed[device].interface_name;
    const ULONG bytes = (name.size() + 1) * sizeof(wchar_t);
    if (name.empty() ||
        (message != DRV_QUERYDEVICEINTERFACESIZE && message != DRV_QUERYDEVICEINTERFACE)) {
        return MMSYSERR_NOTSUPPORTED;
    }
    if (message == DRV_QUERYDEVICEINTERFACESIZE) {
        *reinterpret_cast<ULONG*>(first) = bytes;
        return MMSYSERR_NOERROR;
    }
    if (second < bytes) {
        return MMSYSERR_MOREDATA;
    }
    std::memcpy(reinterpret_cast<void*>(first), name.c_str(), bytes);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiInOpen(HMIDIIN* handle, UINT device, DWORD_PTR callback, DWORD_PTR instance,
                           DWORD flags) {
    const std::vector<Device> listed = devices();
    if (device >= listed.size()) {
        return MMSYSERR_BADDEVICEID;
    }
    if (handle == nullptr || (flags & CALLBACK_TYPEMASK) != CALLBACK_FUNCTION || callback == 0) {
        return MMSYSERR_INVALPARAM;
    }
    HANDLE held = hold(listed[device]);
    if (held == nullptr) {
        return MMSYSERR_ALLOCATED;
    }
    auto* input = new Input{
        .held = held, .callback = callback, .instance = instance, .device = listed[device]};
    call(*input, MIM_OPEN, 0, 0);
    input->player = std::thread(play, input);
    *handle = reinterpret_cast<HMIDIIN>(input);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiInStart(HMIDIIN handle) {
    reinterpret_cast<Input*>(handle)->started = true;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiInStop(HMIDIIN handle) {
    reinterpret_cast<Input*>(handle)->started = false;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiInReset(HMIDIIN handle) {
    return midiInStop(handle);
}

MMRESULT WINAPI midiInClose(HMIDIIN handle) {
    auto* input = reinterpret_cast<Input*>(handle);
    input->closing = true;
    input->player.join();
    call(*input, MIM_CLOSE, 0, 0);
    CloseHandle(input->held);
    delete input;
    return MMSYSERR_NOERROR;
}

}  // extern "C"
