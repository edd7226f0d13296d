#include "helper/app/instance_lock.hpp"

#include <thread>
#include <tuple>

#include "base/log.hpp"
#include "base/scope_exit.hpp"
#include "helper/app/data_folder.hpp"
#include "platform/file_system.hpp"

namespace norva {

using platform::File;
using platform::IoResult;
using platform::LockMode;

InstanceLock::InstanceLock(File lock_file, File gate_file)
    : lock_file_(std::move(lock_file)), gate_file_(std::move(gate_file)) {}

IoResult<bool> InstanceLock::try_acquire() {
    NORVA_TRY(gate_file_.lock());
    const ScopeExit open_gate([&] { gate_file_.unlock(); });

    NORVA_TRY_ASSIGN(exclusive_, lock_file_.try_lock(LockMode::Exclusive));
    return exclusive_ ? true : lock_file_.try_lock(LockMode::Shared);
}

void InstanceLock::share() {
    if (gate_file_.lock()) {
        lock_file_.unlock();
        std::ignore = lock_file_.try_lock(LockMode::Shared);
        gate_file_.unlock();
    }
}

IoResult<bool> InstanceLock::try_exclusive() {
    NORVA_TRY(gate_file_.lock());
    const ScopeExit open_gate([&] { gate_file_.unlock(); });

    lock_file_.unlock();
    auto taken = lock_file_.try_lock(LockMode::Exclusive);
    if (!taken || !*taken) {
        std::ignore = lock_file_.try_lock(LockMode::Shared);
    }
    return taken;
}

void InstanceLock::release() {
    if (gate_file_.lock()) {
        lock_file_.unlock();
        gate_file_.unlock();
    }
}

namespace instance {

LockResult acquire_lock(const platform::Path& data_folder, std::chrono::milliseconds patience) {
    constexpr std::chrono::milliseconds RETRY_PAUSE{50};

    NORVA_TRY(platform::create_private_folder(data_folder));
    NORVA_TRY_ASSIGN(File lock_file,
                     File::open(data_folder / app::LOCK_FILE, platform::OpenMode::Keep));
    NORVA_TRY_ASSIGN(File gate_file,
                     File::open(data_folder / app::GATE_FILE, platform::OpenMode::Keep));
    auto lock = std::make_shared<InstanceLock>(std::move(lock_file), std::move(gate_file));

    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        NORVA_TRY_ASSIGN(const bool taken, lock->try_acquire());
        if (taken) {
            return lock;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail(platform::IoError{platform::IoErrorKind::TimedOut,
                                          "another helper holds the instance lock exclusively"});
        }
        std::this_thread::sleep_for(RETRY_PAUSE);
    }
}

LockResult wait_for_lock(const platform::Path& data_folder) {
    while (true) {
        auto lock = acquire_lock(data_folder);
        if (lock || lock.error().kind != platform::IoErrorKind::TimedOut) {
            return lock;
        }
        log_line("update: another helper is updating, waiting for it");
    }
}

std::shared_ptr<InstanceLock> open_lock() {
    const auto lock = wait_for_lock(app::data_folder());
    if (!lock) {
        return nullptr;
    }
    (*lock)->share();
    return *lock;
}

std::shared_ptr<InstanceLock>& process_lock() {
    static std::shared_ptr<InstanceLock> lock;
    return lock;
}

}  // namespace instance
}  // namespace norva
