#include "platform/network.hpp"

namespace norva::platform {

bool listeners_reuse_address() {
    return true;
}

}  // namespace norva::platform
