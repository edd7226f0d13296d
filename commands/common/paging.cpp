// The fields and the record that every paged query shares, so that an agent walks all lists the
// same way.
#include "commands/common/paging.hpp"

#include <string>

namespace norva::commands {

using namespace schema;

Field page_offset(std::string_view items) {
    return optional("offset", uint32(), std::string(items) + " to skip, 0 by default.");
}

Field page_limit(std::string_view items) {
    return optional("limit", uint32(),
                    std::string(items) + " to return, 1 to 1000, 100 by default.");
}

Schema page_info() {
    const Fields fields = {
        required("total", uint32(), "How many items the whole list holds."),
        required("offset", uint32(),
                 "The index of the first item of the page (the `offset` asked for, 0 by default)."),
        optional("next_offset", uint32(), R"(
            The `offset` to ask for the next page; `null` when this page reaches the end of the
            list.
        )"),
    };
    return define("PageInfo", record(fields), "Where a page sits in its list.");
}

}  // namespace norva::commands
