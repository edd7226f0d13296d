#include "platform/network.hpp"

namespace norva::platform {

bool listeners_reuse_address() {
    return false;
}

}  // namespace norva::platform
