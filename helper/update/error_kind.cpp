#include "helper/update/error_kind.hpp"

#include "base/text.hpp"

namespace norva::updater {

UpdateError error_kind(const installer::InstallerError& failure) {
    using Kind = installer::InstallerError::Kind;
    using Error = UpdateError::Kind;
    switch (failure.kind) {
        case Kind::ChecksumMismatch:
        case Kind::SizeMismatch:
            return {Error::CorruptDownload, installer::to_string(failure)};
        case Kind::Http:
            if (failure.status == 404) {
                return {Error::NoFeed, ""};
            }
            return {Error::Network, installer::to_string(failure)};
        case Kind::Url:
            return {Error::Network, installer::to_string(failure)};
        case Kind::Json:
            return {Error::InvalidFeed, installer::to_string(failure)};
        case Kind::Version:
        case Kind::InvalidPackage:
            return {Error::InvalidFeed, failure.text};
        case Kind::Text:
            if (failure.text.starts_with(PACKAGE_NOT_FOUND)) {
                return {Error::PackageNotFound, failure.text.substr(PACKAGE_NOT_FOUND.size())};
            }
            break;
        default:
            break;
    }
    return {Error::Other, installer::to_string(failure)};
}

}  // namespace norva::updater
