// How the threads that start_thread started end when the process ends. Under Wine a process that
// ends while one of its threads is still ending crashes: the thread is killed a second time halfway
// out. Any thread.
#pragma once

namespace norva::platform {

// Called by a started thread once its body has returned. Once the process has begun to end it
// never returns: the thread is then ended with the process, not on its own.
void leave_started_thread();

// Called by exit_process: no started thread sets out to end from now on, and those already on
// their way out are waited for, for at most two seconds.
void settle_started_threads();

}  // namespace norva::platform
