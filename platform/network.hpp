// How this system's sockets behave where the helper cares.
#pragma once

namespace norva::platform {

// Linux lets a restarted helper bind past the old run's closing connections only with address
// reuse, which never lets two listeners share a port there. On Windows it would hide a taken port.
bool listeners_reuse_address();

}  // namespace norva::platform
