#include "installer/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

// Boost.URL is compiled here, once for the whole program.
#include <boost/url/src.hpp>

#include "base/text.hpp"

namespace norva::installer {

bool is_loopback(const boost::urls::url_view& url) {
    switch (url.host_type()) {
        case boost::urls::host_type::name: {
            const std::string host = url.encoded_host().decode();
            return equal_ignoring_ascii_case(host, "localhost");
        }
        case boost::urls::host_type::ipv4:
            return url.host_ipv4_address().to_bytes()[0] == 127;
        case boost::urls::host_type::ipv6:
            return url.host_ipv6_address().is_loopback();
        default:
            return false;
    }
}

bool is_permitted_target(std::string_view text) {
    const auto url = boost::urls::parse_absolute_uri(text);
    if (!url || !url->has_authority()) {
        return false;
    }
    const std::string scheme = to_ascii_lower(url->scheme());
    return (scheme == "https" && !url->encoded_host().empty()) ||
           (scheme == "http" && is_loopback(*url));
}

std::optional<std::string> resolve_reference(std::string_view base, std::string_view location) {
    const auto base_url = boost::urls::parse_absolute_uri(base);
    const auto reference = boost::urls::parse_uri_reference(location);
    if (!base_url || !reference) {
        return std::nullopt;
    }
    boost::urls::url resolved;
    if (!boost::urls::resolve(*base_url, *reference, resolved)) {
        return std::nullopt;
    }
    return std::string(resolved.buffer());
}

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

std::string mask_url(std::string_view url) {
    std::string masked(url);
    const std::size_t scheme_end = masked.find("://");
    const std::size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    const std::size_t authority_end = masked.find_first_of("/?#", authority);
    const std::size_t at =
        masked.rfind('@', authority_end == std::string::npos ? masked.size() : authority_end);
    if (at != std::string::npos && at >= authority) {
        masked.replace(authority, at - authority, "***");
    }
    if (const std::size_t query = masked.find('?'); query != std::string::npos) {
        const std::size_t fragment = masked.find('#', query);
        masked.replace(query + 1,
                       (fragment == std::string::npos ? masked.size() : fragment) - query - 1,
                       "***");
    }
    return masked;
}

}  // namespace norva::installer
