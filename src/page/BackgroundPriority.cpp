#include "page/BackgroundPriority.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

namespace tavimo {

void lowerThisThreadPriority(Niceness niceness)
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
#if defined(__linux__)
    // On Linux the nice value belongs to the thread, named by its thread id. Raising it needs
    // no privilege; each step takes about a fifth off the thread's share against a normal one.
    const int kSteps = int(niceness);
    const auto thread = id_t(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, thread, std::min(nice + kSteps, 19));
#else
    (void)niceness;
#endif
}

} // namespace tavimo
