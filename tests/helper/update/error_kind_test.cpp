#include "helper/update/error_kind.hpp"

#include <gtest/gtest.h>

namespace norva {
namespace {

using installer::InstallerError;
using Kind = InstallerError::Kind;

TEST(UpdateErrorKind, ShowsEachFailureInTheUsersWords) {
    struct Case {
        InstallerError failure;
        UpdateError::Kind kind;
        std::string shown;
    };
    const Case cases[] = {
        {{.kind = Kind::Http, .text = "HTTP status 404", .status = 404},
         UpdateError::Kind::NoFeed,
         "no update feed published yet"},
        {{.kind = Kind::Http, .text = "HTTP status 500", .status = 500},
         UpdateError::Kind::Network,
         "network error: Http error: HTTP status 500"},
        {{.kind = Kind::Url, .text = "bad host"},
         UpdateError::Kind::Network,
         "network error: Url error: bad host"},
        {{.kind = Kind::Json, .text = "syntax error"},
         UpdateError::Kind::InvalidFeed,
         "invalid update feed: syntax error"},
        {{.kind = Kind::Json, .text = "syntax error", .line = 3, .column = 14},
         UpdateError::Kind::InvalidFeed,
         "invalid update feed: syntax error at line 3 column 14"},
        {{.kind = Kind::InvalidPackage, .text = "unsafe package name a/b"},
         UpdateError::Kind::InvalidFeed,
         "invalid update feed: unsafe package name a/b"},
        {{.kind = Kind::ChecksumMismatch, .text = "f", .expected = "aa", .actual = "bb"},
         UpdateError::Kind::CorruptDownload,
         "corrupt download: Checksum did not match for f (expected aa, actual bb)"},
        {installer::text_error("update package not found: "), UpdateError::Kind::PackageNotFound,
         "update package  not found (incomplete release or broken redirect)"},
        {installer::text_error("see: update package not found: x"), UpdateError::Kind::Other,
         "see: update package not found: x"},
        {{.kind = Kind::FileNotFound, .text = "/p/1.0.0.package"},
         UpdateError::Kind::Other,
         "File does not exist: /p/1.0.0.package"},
        {{.kind = Kind::NotInstalled, .text = "no install.json"},
         UpdateError::Kind::Other,
         "This application is not properly installed: no install.json"},
    };
    for (const Case& c : cases) {
        const UpdateError error = updater::error_kind(c.failure);
        EXPECT_EQ(error.kind, c.kind) << c.shown;
        EXPECT_EQ(to_string(error), c.shown);
    }
}

}  // namespace
}  // namespace norva
