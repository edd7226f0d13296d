#include "installer/http_source.hpp"

#include <array>
#include <thread>

#include "base/text.hpp"
#include "installer/installer_log.hpp"
#include "installer/url.hpp"
#include "platform/file_system.hpp"

namespace norva::installer {
namespace {

InstallerError http_error(std::string text, std::optional<int> status = std::nullopt) {
    return {.kind = InstallerError::Kind::Http, .text = std::move(text), .status = status};
}

}  // namespace

HttpSource::HttpSource(std::string base_url, std::chrono::milliseconds timeout,
                       std::optional<platform::Path> trusted_certificates, Client client)
    : base_url_(std::move(base_url)),
      timeout_(timeout),
      trusted_certificates_(std::move(trusted_certificates)),
      client_(std::move(client)) {}

InstallerResult<void> HttpSource::get(std::string url, std::string_view subject,
                                      std::uint64_t size_limit,
                                      const std::function<bool(ByteView)>& on_body,
                                      const ProgressSender& progress) const {
    std::int16_t last_percent = 0;
    for (int redirects = 0;; ++redirects) {
        if (!is_permitted_target(url)) {
            return fail(InstallerError{
                .kind = InstallerError::Kind::Url,
                .text = concat(mask_url(url), " is neither https nor on this computer")});
        }
        const platform::HttpGet request{
            .url = url,
            .timeout = timeout_,
            .size_limit = size_limit,
            .trusted_certificates = trusted_certificates_,
            .on_body = on_body,
            .on_progress =
                [&](std::uint64_t received, std::optional<std::uint64_t> length) {
                    if (!progress || !length || *length == 0) {
                        return;
                    }
                    const auto percent = static_cast<std::int16_t>(5 * ((20 * received) / *length));
                    if (percent > last_percent) {
                        last_percent = percent;
                        progress(percent);
                    }
                },
        };
        auto answer = client_(request);
        if (!answer) {
            const auto& failure = answer.error();
            if (failure.kind == platform::HttpFailure::Kind::TooLarge) {
                return fail(InstallerError{.kind = InstallerError::Kind::SizeMismatch,
                                           .text = std::string(subject),
                                           .expected = std::to_string(size_limit),
                                           .actual = concat("more than ", size_limit)});
            }
            if (failure.kind == platform::HttpFailure::Kind::Url) {
                return fail(
                    InstallerError{.kind = InstallerError::Kind::Url, .text = failure.message});
            }
            return fail(http_error(concat(mask_url(url), ": ", failure.message)));
        }
        const int status = answer->status;
        if (status >= 200 && status < 300) {
            return {};
        }
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect || !answer->location) {
            return fail(
                http_error(concat("HTTP status ", status, " from ", mask_url(url)), status));
        }
        if (redirects == REDIRECT_LIMIT) {
            return fail(http_error(concat("too many redirects from ", mask_url(url))));
        }
        auto next = resolve_reference(url, *answer->location);
        if (!next) {
            return fail(
                InstallerError{.kind = InstallerError::Kind::Url,
                               .text = concat("a redirect from ", mask_url(url), " names no URL")});
        }
        url = std::move(*next);
    }
}

InstallerResult<Feed> HttpSource::fetch_feed(std::string_view channel) const {
    std::string document;
    const std::string name = concat("releases.", channel, ".json");
    auto got = get(
        concat(without_trailing_slashes(base_url_), "/", name), name, FEED_SIZE_LIMIT,
        [&](ByteView piece) {
            document += as_text(piece);
            return true;
        },
        nullptr);
    if (!got && got.error().kind == InstallerError::Kind::SizeMismatch) {
        // A feed states no size to mismatch: too long a document is no feed this program reads.
        return fail(InstallerError{
            .kind = InstallerError::Kind::Json,
            .text = concat(name, " is too large (more than ", FEED_SIZE_LIMIT, " bytes)")});
    }
    NORVA_TRY(std::move(got));
    return parse_feed(document);
}

InstallerResult<platform::File> create_with_retries(const platform::Path& path) {
    constexpr std::array PAUSES_MS{333, 666, 1000};
    for (std::size_t attempt = 0;; ++attempt) {
        (void)platform::remove_file(path);
        auto file = platform::File::open(path, platform::OpenMode::CreateNew);
        if (file) {
            return std::move(*file);
        }
        if (attempt == PAUSES_MS.size()) {
            return fail(
                InstallerError{.kind = InstallerError::Kind::Io, .text = file.error().message});
        }
        log(LogLevel::Warn, log_target::HTTP_SOURCE,
            concat("Retrying operation in ", PAUSES_MS[attempt],
                   "ms... (error was: IO error: ", file.error().message, ")"));
        std::this_thread::sleep_for(std::chrono::milliseconds(PAUSES_MS[attempt]));
    }
}

InstallerResult<void> HttpSource::download(const FeedEntry& entry, const platform::Path& target,
                                           const ProgressSender& progress) const {
    if (!entry.size) {
        return fail(
            InstallerError{.kind = InstallerError::Kind::InvalidPackage,
                           .text = concat("the release ", entry.file_name, " states no Size")});
    }
    NORVA_TRY_ASSIGN(platform::File file, create_with_retries(target));
    std::optional<platform::IoError> write_failure;
    auto got = get(
        concat(without_trailing_slashes(base_url_), "/", entry.file_name), entry.file_name,
        *entry.size,
        [&](ByteView piece) {
            if (auto written = file.write(piece); !written) {
                write_failure = written.error();
                return false;
            }
            return true;
        },
        progress);
    if (write_failure) {
        return fail(
            InstallerError{.kind = InstallerError::Kind::Io, .text = write_failure->message});
    }
    NORVA_TRY(std::move(got));
    if (auto flushed = file.flush(); !flushed) {
        return fail(
            InstallerError{.kind = InstallerError::Kind::Io, .text = flushed.error().message});
    }
    return {};
}

}  // namespace norva::installer
