// The failures of installing, checking, downloading and applying, with the words each is shown in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace norva::installer {

struct InstallerError {
    enum class Kind {
        FileNotFound,      // text: the path
        Io,                // text: the system's message
        ChecksumMismatch,  // text: the file; expected, actual
        SizeMismatch,      // text: the file; expected, actual
        Zip,
        Url,   // text: why the URL was refused
        Http,  // text: the client's message; status when the server answered with one
        Json,  // text: the reader's message; line and column, 0 when unknown
        Version,
        InvalidPackage,
        NotInstalled,
        NotSupported,
        Text,
    };

    Kind kind = Kind::Text;
    std::string text;
    std::string expected;
    std::string actual;
    std::optional<int> status;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};

std::string to_string(const InstallerError& error);

InstallerError text_error(std::string text);

template <class T>
using InstallerResult = Result<T, InstallerError>;

}  // namespace norva::installer
