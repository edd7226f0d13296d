// The default output through WASAPI: shared mode, event-driven, in the device's own mix format,
// which must be 32-bit float. Each stream has a render thread that waits on the device's event,
// raised for audio while it plays, and that reports the device's loss within a few periods.

#include "platform/audio_output.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/windows/render_priority.hpp"
#include "platform/windows/win32.hpp"

// After windows.h, which they need. With initguid.h first, this file defines the GUIDs it uses.
#include <initguid.h>

#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>

namespace norva::platform {
namespace {

// Owns one reference of a COM interface.
template <class Interface>
class Com {
public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Com(Com&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    Com& operator=(Com&& other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~Com() {
        if (pointer_ != nullptr) {
            pointer_->Release();
        }
    }
    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }
    Interface** put() { return &pointer_; }
    void** put_void() { return reinterpret_cast<void**>(&pointer_); }

private:
    Interface* pointer_ = nullptr;
};

// COM for the calling thread, once; the output thread and each render thread call it.
void enter_com() {
    thread_local const HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    (void)entered;
}

// The audio client's own failures, which the system has no message for.
constexpr std::pair<HRESULT, std::string_view> AUDIO_CLIENT_ERRORS[]{
    {AUDCLNT_E_NOT_INITIALIZED, "AUDCLNT_E_NOT_INITIALIZED"},
    {AUDCLNT_E_ALREADY_INITIALIZED, "AUDCLNT_E_ALREADY_INITIALIZED"},
    {AUDCLNT_E_WRONG_ENDPOINT_TYPE, "AUDCLNT_E_WRONG_ENDPOINT_TYPE"},
    {AUDCLNT_E_DEVICE_INVALIDATED, "AUDCLNT_E_DEVICE_INVALIDATED"},
    {AUDCLNT_E_NOT_STOPPED, "AUDCLNT_E_NOT_STOPPED"},
    {AUDCLNT_E_BUFFER_TOO_LARGE, "AUDCLNT_E_BUFFER_TOO_LARGE"},
    {AUDCLNT_E_OUT_OF_ORDER, "AUDCLNT_E_OUT_OF_ORDER"},
    {AUDCLNT_E_UNSUPPORTED_FORMAT, "AUDCLNT_E_UNSUPPORTED_FORMAT"},
    {AUDCLNT_E_INVALID_SIZE, "AUDCLNT_E_INVALID_SIZE"},
    {AUDCLNT_E_DEVICE_IN_USE, "AUDCLNT_E_DEVICE_IN_USE"},
    {AUDCLNT_E_BUFFER_OPERATION_PENDING, "AUDCLNT_E_BUFFER_OPERATION_PENDING"},
    {AUDCLNT_E_THREAD_NOT_REGISTERED, "AUDCLNT_E_THREAD_NOT_REGISTERED"},
    {AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED, "AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED"},
    {AUDCLNT_E_ENDPOINT_CREATE_FAILED, "AUDCLNT_E_ENDPOINT_CREATE_FAILED"},
    {AUDCLNT_E_SERVICE_NOT_RUNNING, "AUDCLNT_E_SERVICE_NOT_RUNNING"},
    {AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED, "AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED"},
    {AUDCLNT_E_EXCLUSIVE_MODE_ONLY, "AUDCLNT_E_EXCLUSIVE_MODE_ONLY"},
    {AUDCLNT_E_BUFDURATION_PERIOD_NOT_EQUAL, "AUDCLNT_E_BUFDURATION_PERIOD_NOT_EQUAL"},
    {AUDCLNT_E_EVENTHANDLE_NOT_SET, "AUDCLNT_E_EVENTHANDLE_NOT_SET"},
    {AUDCLNT_E_INCORRECT_BUFFER_SIZE, "AUDCLNT_E_INCORRECT_BUFFER_SIZE"},
    {AUDCLNT_E_BUFFER_SIZE_ERROR, "AUDCLNT_E_BUFFER_SIZE_ERROR"},
    {AUDCLNT_E_CPUUSAGE_EXCEEDED, "AUDCLNT_E_CPUUSAGE_EXCEEDED"},
    {AUDCLNT_E_BUFFER_ERROR, "AUDCLNT_E_BUFFER_ERROR"},
    {AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED, "AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED"},
    {AUDCLNT_E_INVALID_DEVICE_PERIOD, "AUDCLNT_E_INVALID_DEVICE_PERIOD"},
    {AUDCLNT_E_INVALID_STREAM_FLAG, "AUDCLNT_E_INVALID_STREAM_FLAG"},
    {AUDCLNT_E_RESOURCES_INVALIDATED, "AUDCLNT_E_RESOURCES_INVALIDATED"},
    {AUDCLNT_E_RAW_MODE_UNSUPPORTED, "AUDCLNT_E_RAW_MODE_UNSUPPORTED"},
    {AUDCLNT_E_ENGINE_PERIODICITY_LOCKED, "AUDCLNT_E_ENGINE_PERIODICITY_LOCKED"},
    {AUDCLNT_E_ENGINE_FORMAT_LOCKED, "AUDCLNT_E_ENGINE_FORMAT_LOCKED"},
};

// The failure's name or the system's message, and its HRESULT in hexadecimal.
std::string hresult_text(HRESULT result) {
    std::array<char, 11> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%08lX", static_cast<unsigned long>(result));
    for (const auto& [code, name] : AUDIO_CLIENT_ERRORS) {
        if (code == result) {
            return concat(name, " (", hex.data(), ")");
        }
    }
    const std::string message = os_error(static_cast<int>(result)).message;
    return concat(message.substr(0, message.rfind(" (os error ")), " (", hex.data(), ")");
}

Result<Com<IMMDevice>, std::string> default_device() {
    enter_com();
    Com<IMMDeviceEnumerator> enumerator;
    HRESULT result = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                      __uuidof(IMMDeviceEnumerator), enumerator.put_void());
    if (FAILED(result)) {
        return fail(concat("cannot read the output configuration: ", hresult_text(result)));
    }
    Com<IMMDevice> device;
    result = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put());
    if (result == E_NOTFOUND || device.get() == nullptr) {
        return fail(std::string("no audio output device"));
    }
    if (FAILED(result)) {
        return fail(concat("cannot read the output configuration: ", hresult_text(result)));
    }
    return device;
}

std::optional<std::string> friendly_name(IMMDevice& device) {
    Com<IPropertyStore> properties;
    if (FAILED(device.OpenPropertyStore(STGM_READ, properties.put()))) {
        return std::nullopt;
    }
    PROPVARIANT value;
    PropVariantInit(&value);
    std::optional<std::string> name;
    if (SUCCEEDED(properties->GetValue(PKEY_Device_FriendlyName, &value)) &&
        value.vt == VT_LPWSTR) {
        name = narrow(value.pwszVal);
    }
    PropVariantClear(&value);
    return name;
}

// The IEEE float subtype of an extensible wave format.
constexpr GUID FLOAT_SUBTYPE{
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

SampleFormat sample_format(const WAVEFORMATEX& format) {
    GUID subtype{};
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        subtype = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).SubFormat;
    }
    const bool is_float = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
                          (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && subtype == FLOAT_SUBTYPE);
    if (is_float) {
        return format.wBitsPerSample == 64 ? SampleFormat::F64 : SampleFormat::F32;
    }
    switch (format.wBitsPerSample) {
        case 8:
            return SampleFormat::U8;
        case 16:
            return SampleFormat::I16;
        case 24:
            return SampleFormat::I24;
        case 64:
            return SampleFormat::I64;
        default:
            return SampleFormat::I32;
    }
}

std::uint64_t now_ns() {
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<std::uint64_t>(counter.QuadPart / frequency.QuadPart * 1'000'000'000 +
                                      counter.QuadPart % frequency.QuadPart * 1'000'000'000 /
                                          frequency.QuadPart);
}

// One line while the render threads get the same priority, another when that changes.
void log_render_priority(const RenderThreadPriority& priority) {
    static std::atomic<int> logged = -1;
    const int now = static_cast<int>(priority.priority());
    if (logged.exchange(now) != now) {
        log_line(priority.description());
    }
}

// How long the render thread waits for the device's event before it asks whether the device is
// still there: a device that goes away signals nothing more, and its client says at once that
// it is gone.
constexpr DWORD CHECK_MS = 20;
// A device that is there but has sent nothing for this long has stopped all the same.
constexpr ULONGLONG PATIENCE_MS = 2000;

class WasapiStream final : public OutputStream {
public:
    explicit WasapiStream(std::unique_ptr<OutputCallback> callback)
        : callback_(std::move(callback)) {}
    WasapiStream(const WasapiStream&) = delete;
    WasapiStream& operator=(const WasapiStream&) = delete;

    ~WasapiStream() override {
        stopping_ = true;
        if (event_ != nullptr) {
            SetEvent(event_);
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        if (client_.get() != nullptr) {
            client_->Stop();
        }
        if (event_ != nullptr) {
            CloseHandle(event_);
        }
    }

    Result<void, std::string> open(const OutputFormat& wanted) {
        NORVA_TRY_ASSIGN(device_, default_device());
        const auto opening = [](HRESULT result) {
            return fail(concat("cannot open the audio output: ", hresult_text(result)));
        };
        HRESULT result =
            device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client_.put_void());
        if (FAILED(result)) {
            return opening(result);
        }
        WAVEFORMATEX* mix = nullptr;
        result = client_->GetMixFormat(&mix);
        if (FAILED(result)) {
            return opening(result);
        }
        const bool as_wanted = mix->nChannels == wanted.channels &&
                               mix->nSamplesPerSec == wanted.sample_rate &&
                               sample_format(*mix) == SampleFormat::F32;
        if (!as_wanted) {
            CoTaskMemFree(mix);
            return fail(
                std::string("cannot open the audio output: the output's format changed meanwhile"));
        }
        channels_ = mix->nChannels;
        rate_ = mix->nSamplesPerSec;
        result = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0,
                                     0, mix, nullptr);
        CoTaskMemFree(mix);
        if (FAILED(result)) {
            return opening(result);
        }
        event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (event_ == nullptr) {
            return opening(HRESULT_FROM_WIN32(GetLastError()));
        }
        result = client_->SetEventHandle(event_);
        if (SUCCEEDED(result)) {
            result = client_->GetBufferSize(&buffer_frames_);
        }
        if (SUCCEEDED(result)) {
            result = client_->GetService(__uuidof(IAudioRenderClient), render_.put_void());
        }
        if (FAILED(result)) {
            return opening(result);
        }
        fill(buffer_frames_);
        result = client_->Start();
        if (FAILED(result)) {
            return fail(concat("cannot start the audio output: ", hresult_text(result)));
        }
        thread_ = std::thread([this] { run(); });
        return {};
    }

private:
    void fill(UINT32 frames) {
        BYTE* data = nullptr;
        if (frames == 0 || FAILED(render_->GetBuffer(frames, &data))) {
            return;
        }
        REFERENCE_TIME latency = 0;
        client_->GetStreamLatency(&latency);
        UINT32 padding = 0;
        client_->GetCurrentPadding(&padding);
        StreamTimestamps time{.callback_ns = now_ns()};
        time.playback_ns = time.callback_ns + static_cast<std::uint64_t>(latency) * 100 +
                           std::uint64_t{padding} * 1'000'000'000 / rate_;
        callback_->render({reinterpret_cast<float*>(data), std::size_t{frames} * channels_}, time);
        render_->ReleaseBuffer(frames, 0);
    }

    void run() {
        enter_com();
        const RenderThreadPriority priority;
        log_render_priority(priority);
        if (!play()) {
            callback_->failed();
        }
    }

    // False when the device stopped.
    bool play() {
        ULONGLONG last_event = GetTickCount64();
        while (!stopping_) {
            const DWORD waited = WaitForSingleObject(event_, CHECK_MS);
            if (stopping_) {
                return true;
            }
            UINT32 padding = 0;
            if (waited == WAIT_TIMEOUT) {
                if (FAILED(client_->GetCurrentPadding(&padding)) || !device_active() ||
                    GetTickCount64() - last_event >= PATIENCE_MS) {
                    return false;
                }
                continue;
            }
            if (waited != WAIT_OBJECT_0 || FAILED(client_->GetCurrentPadding(&padding))) {
                return false;
            }
            last_event = GetTickCount64();
            fill(buffer_frames_ - padding);
        }
        return true;
    }

    bool device_active() const {
        DWORD state = 0;
        return SUCCEEDED(device_->GetState(&state)) && state == DEVICE_STATE_ACTIVE;
    }

    std::unique_ptr<OutputCallback> callback_;
    Com<IMMDevice> device_;
    Com<IAudioClient> client_;
    Com<IAudioRenderClient> render_;
    HANDLE event_ = nullptr;
    UINT32 buffer_frames_ = 0;
    std::uint16_t channels_ = 0;
    std::uint32_t rate_ = 0;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

class WasapiAudioSystem final : public AudioSystem {
public:
    Result<DefaultOutput, std::string> default_output() override {
        NORVA_TRY_ASSIGN(Com<IMMDevice> device, default_device());
        Com<IAudioClient> client;
        HRESULT result =
            device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void());
        WAVEFORMATEX* mix = nullptr;
        if (SUCCEEDED(result)) {
            result = client->GetMixFormat(&mix);
        }
        if (FAILED(result)) {
            return fail(concat("cannot read the output configuration: ", hresult_text(result)));
        }
        const OutputFormat format{mix->nChannels, mix->nSamplesPerSec, sample_format(*mix)};
        CoTaskMemFree(mix);
        return DefaultOutput{friendly_name(*device.get()), format};
    }

    std::string device_signature() override {
        enter_com();
        Com<IMMDeviceEnumerator> enumerator;
        if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                    __uuidof(IMMDeviceEnumerator), enumerator.put_void()))) {
            return "no device enumerator";
        }
        std::string signature = "no default";
        Com<IMMDevice> device;
        LPWSTR id = nullptr;
        if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put())) &&
            SUCCEEDED(device->GetId(&id))) {
            signature = concat("default ", narrow(id));
            CoTaskMemFree(id);
        }
        Com<IMMDeviceCollection> active;
        UINT count = 0;
        if (SUCCEEDED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, active.put()))) {
            active->GetCount(&count);
        }
        return concat(signature, ", outputs ", count);
    }

    Result<std::unique_ptr<OutputStream>, std::string> open(
        const OutputFormat& format, std::unique_ptr<OutputCallback> callback) override {
        auto stream = std::make_unique<WasapiStream>(std::move(callback));
        NORVA_TRY(stream->open(format));
        return std::unique_ptr<OutputStream>(std::move(stream));
    }
};

}  // namespace

std::unique_ptr<AudioSystem> system_audio() {
    return std::make_unique<WasapiAudioSystem>();
}

}  // namespace norva::platform
