// The lock that every running helper and bridge holds on helper.lock. It is shared while they
// run; only a process that holds it exclusively may replace the program's files.
#pragma once

#include <chrono>
#include <memory>

#include "platform/file.hpp"

namespace norva {

// Every change of mode happens behind the gate file, so two processes never change at once.
class InstanceLock {
public:
    InstanceLock(platform::File lock_file, platform::File gate_file);

    // Whether the lock was first taken exclusively: no other process of the program ran then.
    bool exclusive() const { return exclusive_; }

    // Takes the lock, exclusively if it can; false while another process holds it exclusively.
    platform::IoResult<bool> try_acquire();

    void share();

    // False when another process holds the lock; it is then still held shared.
    platform::IoResult<bool> try_exclusive();

    void release();

private:
    platform::File lock_file_;
    platform::File gate_file_;
    bool exclusive_ = false;
};

namespace instance {

inline constexpr std::chrono::milliseconds LOCK_PATIENCE{10'000};

using LockResult = platform::IoResult<std::shared_ptr<InstanceLock>>;

// Fails as TimedOut when another process holds the lock exclusively for that long.
LockResult acquire_lock(const platform::Path& data_folder,
                        std::chrono::milliseconds patience = LOCK_PATIENCE);

// Waits for as long as another process holds the lock exclusively.
LockResult wait_for_lock(const platform::Path& data_folder);

// The data folder's lock, already shared; null on any failure.
std::shared_ptr<InstanceLock> open_lock();

// The lock that this process holds until it exits; null before it has one. Set by the main thread.
std::shared_ptr<InstanceLock>& process_lock();

}  // namespace instance
}  // namespace norva
