// A stand-in for the system's winmm.dll with the MIDI input functions that the helper uses and
// nothing else, for the end-to-end tests under Wine, which has no MIDI device. A test puts it
// beside a copy of the program and starts that with WINEDLLOVERRIDES=winmm=n,b; the program it
// ships with never sees it.
//
// It shows one input, named by NORVA_MIDI_DOUBLE_NAME (default "Norva test keys"). While that
// input is started, it plays the short messages of NORVA_MIDI_DOUBLE_MESSAGES (hex, three bytes
// each, separated by commas; default a middle C on and off) to the callback, one every 250 ms,
// over and over. An open while a program that loaded this same file holds the input fails with
// MMSYSERR_ALLOCATED.
// The functions are this library's own, not imported ones: the name is the system header's.
#define _WINMM_  // NOLINT(bugprone-reserved-identifier)
#include <windows.h>

// Needs the system header before it.
#include <mmsystem.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Input {
    HANDLE held = nullptr;
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;
    std::atomic<bool> started = false;
    std::atomic<bool> closing = false;
    std::thread player;
};

// A named object that exists while some program holds the input of this copy of the library.
HANDLE hold() {
    HMODULE self = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&hold), &self);
    std::wstring name(MAX_PATH, L'\0');
    name.resize(GetModuleFileNameW(self, name.data(), name.size()));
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

std::vector<DWORD> messages() {
    const std::wstring text = environment(L"NORVA_MIDI_DOUBLE_MESSAGES", L"903c40,803c00");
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

void call(const Input& input, UINT message, DWORD_PTR first, DWORD_PTR second) {
    reinterpret_cast<DRVCALLBACK*>(input.callback)(nullptr, message, input.instance, first, second);
}

void play(Input* input) {
    const std::vector<DWORD> sent = messages();
    const DWORD begun = GetTickCount();
    for (std::size_t i = 0; !input->closing; ++i) {
        Sleep(250);
        if (input->started && !input->closing && !sent.empty()) {
            call(*input, MIM_DATA, sent[i % sent.size()], GetTickCount() - begun);
        }
    }
}

}  // namespace

extern "C" {

UINT WINAPI midiInGetNumDevs() {
    return 1;
}

MMRESULT WINAPI midiInGetDevCapsW(UINT_PTR device, MIDIINCAPSW* caps, UINT size) {
    if (device != 0) {
        return MMSYSERR_BADDEVICEID;
    }
    if (caps == nullptr || size < sizeof *caps) {
        return MMSYSERR_INVALPARAM;
    }
    *caps = {};
    const std::wstring name = environment(L"NORVA_MIDI_DOUBLE_NAME", L"Norva test keys");
    wcsncpy(caps->szPname, name.c_str(), MAXPNAMELEN - 1);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiInOpen(HMIDIIN* handle, UINT device, DWORD_PTR callback, DWORD_PTR instance,
                           DWORD flags) {
    if (device != 0) {
        return MMSYSERR_BADDEVICEID;
    }
    if (handle == nullptr || (flags & CALLBACK_TYPEMASK) != CALLBACK_FUNCTION || callback == 0) {
        return MMSYSERR_INVALPARAM;
    }
    HANDLE held = hold();
    if (held == nullptr) {
        return MMSYSERR_ALLOCATED;
    }
    auto* input = new Input{.held = held, .callback = callback, .instance = instance};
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
