// Dialogs through the shell's common item dialog, on a thread of their own apartment.

#include <shobjidl.h>

#include "platform/dialogs.hpp"
#include "platform/windows/win32.hpp"

namespace norva::platform {
namespace {

template <class T>
struct Released {
    T* pointer = nullptr;
    ~Released() {
        if (pointer) {
            pointer->Release();
        }
    }
};

struct Apartment {
    HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ~Apartment() {
        if (SUCCEEDED(started)) {
            CoUninitialize();
        }
    }
};

std::optional<Path> item_path(IShellItem* item) {
    PWSTR name = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name))) {
        return std::nullopt;
    }
    Path path(name);
    CoTaskMemFree(name);
    return path;
}

// The files that an import can read.
constexpr COMDLG_FILTERSPEC AUDIO_FILES{
    L"Audio",
    L"*.wav;*.wave;*.aif;*.aiff;*.aifc;*.caf;*.flac;*.mp3;*.mp2;*.m4a;*.mp4;*.aac;*.alac;*.ogg;"
    L"*.oga;*.opus;*.webm;*.weba"};

// A dialog that cannot be made counts as closed: Windows always has one to show.
DialogOutcome show(const std::string& title, bool folders) {
    const Apartment apartment;
    if (FAILED(apartment.started)) {
        return dialog::Cancelled{};
    }
    Released<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog.pointer)))) {
        return dialog::Cancelled{};
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog.pointer->GetOptions(&options);
    options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
    options |= folders ? FOS_PICKFOLDERS : (FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST);
    dialog.pointer->SetOptions(options);
    if (!folders) {
        dialog.pointer->SetFileTypes(1, &AUDIO_FILES);
    }
    const std::wstring wide_title = widen(title);
    dialog.pointer->SetTitle(wide_title.c_str());
    if (FAILED(dialog.pointer->Show(nullptr))) {
        return dialog::Cancelled{};
    }
    Released<IShellItemArray> items;
    if (FAILED(dialog.pointer->GetResults(&items.pointer))) {
        return dialog::Cancelled{};
    }
    DWORD count = 0;
    items.pointer->GetCount(&count);
    dialog::Chosen chosen;
    for (DWORD i = 0; i < count; ++i) {
        Released<IShellItem> item;
        if (SUCCEEDED(items.pointer->GetItemAt(i, &item.pointer))) {
            if (auto path = item_path(item.pointer)) {
                chosen.paths.push_back(std::move(*path));
            }
        }
    }
    if (chosen.paths.empty()) {
        return dialog::Cancelled{};
    }
    return chosen;
}

class ShellDialogs final : public DialogProvider {
public:
    DialogOutcome choose_folder(const std::string& title) override { return show(title, true); }
    DialogOutcome choose_files(const std::string& title) override { return show(title, false); }
};

}  // namespace

std::shared_ptr<DialogProvider> system_dialogs() {
    return std::make_shared<ShellDialogs>();
}

}  // namespace norva::platform
