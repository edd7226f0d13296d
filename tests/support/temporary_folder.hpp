// A folder that lives as long as one test. Its name is not ASCII, so that every test that uses it
// also shows that such paths work.
#pragma once

#include <string>
#include <string_view>

#include "platform/path.hpp"

namespace norva::test {

// Whether this system lets the tests make symbolic links (Wine, and Windows without the right,
// do not). Tests of link handling skip where they cannot make their links.
bool can_make_links();

class TemporaryFolder {
public:
    TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    const platform::Path& path() const { return path_; }
    platform::Path operator/(std::string_view relative) const;

    // Creates the folders on the way.
    void write(std::string_view relative, std::string_view contents) const;
    // Throws when the file cannot be read.
    std::string read(std::string_view relative) const;

private:
    platform::Path path_;
};

}  // namespace norva::test
