#include "installer/installer_error.hpp"

#include "base/text.hpp"

namespace norva::installer {

std::string to_string(const InstallerError& error) {
    using Kind = InstallerError::Kind;
    switch (error.kind) {
        case Kind::FileNotFound:
            return concat("File does not exist: ", error.text);
        case Kind::Io:
            return concat("IO error: ", error.text);
        case Kind::ChecksumMismatch:
            return concat("Checksum did not match for ", error.text, " (expected ", error.expected,
                          ", actual ", error.actual, ")");
        case Kind::SizeMismatch:
            return concat("Size did not match for ", error.text, " (expected ", error.expected,
                          ", actual ", error.actual, ")");
        case Kind::Zip:
            return concat("Zip error: ", error.text);
        case Kind::Url:
            return concat("Url error: ", error.text);
        case Kind::Http:
            return concat("Http error: ", error.text);
        case Kind::Json:
            if (error.line == 0) {
                return error.text;
            }
            return concat(error.text, " at line ", error.line, " column ", error.column);
        case Kind::NotInstalled:
            return concat("This application is not properly installed: ", error.text);
        case Kind::NotSupported:
            return concat("This is not supported: ", error.text);
        case Kind::Version:
        case Kind::InvalidPackage:
        case Kind::Text:
            break;
    }
    return error.text;
}

InstallerError text_error(std::string text) {
    return {.kind = InstallerError::Kind::Text, .text = std::move(text)};
}

}  // namespace norva::installer
