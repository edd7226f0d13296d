// The HTTP client on WinHTTP, which checks the server's certificate against the system's store.
#include "platform/http_client.hpp"

#include <memory>
#include <vector>

#include "base/text.hpp"
#include "platform/windows/win32.hpp"

// Needs the system header before it.
#include <winhttp.h>

namespace norva::platform {
namespace {

struct InternetFree {
    void operator()(HINTERNET handle) const noexcept { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetFree>;

// WinHTTP's own codes have their texts in its module; where it has none, WinINet, which shares
// the codes, or the system's table may.
std::string winhttp_message(DWORD code) {
    for (const wchar_t* module :
         {L"winhttp.dll", L"wininet.dll", static_cast<const wchar_t*>(nullptr)}) {
        const HMODULE loaded =
            module != nullptr ? LoadLibraryExW(module, nullptr, LOAD_LIBRARY_AS_DATAFILE) : nullptr;
        if (module != nullptr && loaded == nullptr) {
            continue;
        }
        wchar_t* text = nullptr;
        const DWORD length = FormatMessageW(
            (loaded != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM) |
                FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
            loaded, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::string message;
        if (length != 0 && text != nullptr) {
            message = narrow({text, length});
            while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                        message.back() == ' ' || message.back() == '.')) {
                message.pop_back();
            }
        }
        LocalFree(text);
        if (loaded != nullptr) {
            FreeLibrary(loaded);
        }
        if (!message.empty()) {
            return message;
        }
    }
    return "the system gives no text for it";
}

HttpFailure transport_failure(std::string_view step) {
    const DWORD code = GetLastError();
    if (code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID ||
        code == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID) {
        return {HttpFailure::Kind::Transport,
                concat(step, ": the server's certificate is not trusted: ", winhttp_message(code),
                       " (", code, ")")};
    }
    if (code == ERROR_WINHTTP_TIMEOUT) {
        return {HttpFailure::Kind::Transport,
                concat(step, ": timed out: ", winhttp_message(code), " (", code, ")")};
    }
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        return {HttpFailure::Kind::Transport,
                concat(step, ": ", winhttp_message(code), " (", code, ")")};
    }
    return {HttpFailure::Kind::Transport,
            concat(step, ": ", os_error(static_cast<int>(code)).message)};
}

std::optional<std::wstring> query_header(HINTERNET request, DWORD which) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) {
        return std::nullopt;
    }
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    value.resize(bytes / sizeof(wchar_t));
    return value;
}

}  // namespace

Result<HttpAnswer, HttpFailure> http_get(const HttpGet& request) {
    const std::wstring url = widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP)) {
        return fail(HttpFailure{HttpFailure::Kind::Url, concat("not an http or https URL")});
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) {
        path = L"/";
    }

    const Internet session(WinHttpOpen(L"norva-helper", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        return fail(transport_failure("cannot open an HTTP session"));
    }
    const int timeout = static_cast<int>(request.timeout.count());
    WinHttpSetTimeouts(session.get(), timeout, timeout, timeout, timeout);
    const Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) {
        return fail(transport_failure("cannot connect"));
    }
    const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    const Internet handle(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             secure));
    if (!handle) {
        return fail(transport_failure("cannot make the request"));
    }
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
    if (!WinHttpSendRequest(handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                            0, 0, 0) ||
        !WinHttpReceiveResponse(handle.get(), nullptr)) {
        return fail(transport_failure("the request failed"));
    }

    DWORD status = 0;
    DWORD status_bytes = sizeof(status);
    WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_bytes,
                        WINHTTP_NO_HEADER_INDEX);
    HttpAnswer answer{.status = static_cast<int>(status)};
    if (const auto location = query_header(handle.get(), WINHTTP_QUERY_LOCATION)) {
        answer.location = narrow(*location);
    }
    if (status < 200 || status >= 300) {
        return answer;
    }

    std::optional<std::uint64_t> length;
    if (const auto stated = query_header(handle.get(), WINHTTP_QUERY_CONTENT_LENGTH)) {
        if (auto value = parse_decimal<std::uint64_t>(narrow(*stated))) {
            length = *value;
        }
    }
    const std::uint64_t limit = request.size_limit;
    const auto too_large = [limit] {
        return HttpFailure{HttpFailure::Kind::TooLarge,
                           concat("the answer is larger than ", limit, " bytes")};
    };
    if (length && *length > limit) {
        return fail(too_large());
    }
    std::vector<std::uint8_t> buffer(65'536);
    std::uint64_t received = 0;
    while (true) {
        DWORD read = 0;
        if (!WinHttpReadData(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                             &read)) {
            return fail(transport_failure("the download failed"));
        }
        if (read == 0) {
            return answer;
        }
        if (read > limit - received) {
            return fail(too_large());
        }
        received += read;
        if (request.on_body && !request.on_body(ByteView(buffer.data(), read))) {
            return fail(HttpFailure{HttpFailure::Kind::Aborted, "the download was stopped"});
        }
        if (request.on_progress) {
            request.on_progress(received, length);
        }
    }
}

}  // namespace norva::platform
