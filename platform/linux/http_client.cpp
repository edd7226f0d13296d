// The HTTP client on libcurl, which verifies the peer and its host name by default.
#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/text.hpp"

namespace norva::platform {
namespace {

struct Transfer {
    const HttpGet& request;
    long status = 0;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> length;
    std::optional<HttpFailure> failure;
    CURL* handle = nullptr;
};

bool is_success(long status) {
    return status >= 200 && status < 300;
}

std::size_t on_data(char* data, std::size_t, std::size_t size, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.status == 0) {
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &transfer.status);
    }
    // The body of a refusal or a redirect is not wanted.
    if (!is_success(transfer.status)) {
        return size;
    }
    if (!transfer.length) {
        curl_off_t stated = -1;
        if (curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stated) ==
                CURLE_OK &&
            stated >= 0) {
            transfer.length = static_cast<std::uint64_t>(stated);
        }
    }
    const std::uint64_t limit = transfer.request.size_limit;
    if ((transfer.length && *transfer.length > limit) || size > limit - transfer.received) {
        transfer.failure = HttpFailure{HttpFailure::Kind::TooLarge,
                                       concat("the answer is larger than ", limit, " bytes")};
        return 0;
    }
    transfer.received += size;
    if (transfer.request.on_body &&
        !transfer.request.on_body(ByteView(reinterpret_cast<const std::uint8_t*>(data), size))) {
        transfer.failure = HttpFailure{HttpFailure::Kind::Aborted, "the download was stopped"};
        return 0;
    }
    if (transfer.request.on_progress) {
        transfer.request.on_progress(transfer.received, transfer.length);
    }
    return size;
}

struct CurlFree {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};

}  // namespace

Result<HttpAnswer, HttpFailure> http_get(const HttpGet& request) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
    if (!handle) {
        return fail(HttpFailure{HttpFailure::Kind::Transport, "cannot start a transfer"});
    }
    Transfer transfer{.request = request, .handle = handle.get()};
    CURL* curl = handle.get();
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    const std::string certificates =
        request.trusted_certificates ? path_to_utf8(*request.trusted_certificates) : "";
    if (request.trusted_certificates) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, certificates.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }

    const CURLcode outcome = curl_easy_perform(curl);
    if (transfer.failure) {
        return fail(std::move(*transfer.failure));
    }
    if (outcome != CURLE_OK) {
        const auto kind = outcome == CURLE_URL_MALFORMAT || outcome == CURLE_UNSUPPORTED_PROTOCOL
                              ? HttpFailure::Kind::Url
                              : HttpFailure::Kind::Transport;
        return fail(HttpFailure{
            kind, error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(outcome)});
    }
    HttpAnswer answer;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    answer.status = static_cast<int>(status);
    char* location = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
        answer.location = location;
    }
    return answer;
}

}  // namespace norva::platform
