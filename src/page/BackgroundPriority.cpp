#include "page/BackgroundPriority.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

namespace tavimo {

void lowerThisThreadPriority()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
#if defined(__linux__)
    // On Linux the nice value belongs to the thread, named by its thread id. Raising it needs
    // no privilege; five steps give the thread about a third of a normal thread's share.
    constexpr int kSteps = 5;
    const auto thread = id_t(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, thread, std::min(nice + kSteps, 19));
#endif
}

} // namespace tavimo
