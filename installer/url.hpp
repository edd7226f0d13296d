// The URL rules of updates: which hosts count as this computer, where a redirect may lead, and how
// a URL is written into the log without its secrets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url_view.hpp>

namespace norva::installer {

// localhost in any case, 127.0.0.0/8 or ::1.
bool is_loopback(const boost::urls::url_view& url);

// An absolute https URL with a host, or an http one to a loopback host.
bool is_permitted_target(std::string_view url);

// The absolute URL that `location` names from `base`, when it parses.
std::optional<std::string> resolve_reference(std::string_view base, std::string_view location);

// The URL without the "/" characters at its end, however many there are.
std::string without_trailing_slashes(std::string url);

// The URL with its user information and query replaced by "***", for logs and errors.
std::string mask_url(std::string_view url);

}  // namespace norva::installer
