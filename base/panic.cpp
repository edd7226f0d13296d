#include "base/panic.hpp"

#include <stdexcept>
#include <string>

#include "base/log.hpp"
#include "base/text.hpp"

namespace norva {
namespace {

struct Panic : std::logic_error {
    Panic(std::string_view message, std::source_location origin)
        : std::logic_error(std::string(message)), place(origin) {}

    std::source_location place;
};

std::string headline(std::source_location place) {
    return concat("panic: panicked at ", place.file_name(), ":", place.line(), ":", place.column());
}

}  // namespace

void panic(std::string_view message, std::source_location place) {
    throw Panic(message, place);
}

void log_panic(const std::exception_ptr& exception, std::source_location place) {
    try {
        std::rethrow_exception(exception);
    } catch (const Panic& caught) {
        log_line(concat(headline(caught.place), ":\n", caught.what()));
    } catch (const std::exception& caught) {
        log_line(concat(headline(place), ":\n", caught.what()));
    } catch (...) {
        log_line(headline(place));
    }
}

bool run_guarded(const std::function<void()>& body, std::source_location place) {
    try {
        body();
        return true;
    } catch (...) {
        log_panic(std::current_exception(), place);
        return false;
    }
}

}  // namespace norva
