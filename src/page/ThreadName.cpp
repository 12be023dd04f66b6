/*
 * Names the calling thread on Linux, cut to 15 characters first; elsewhere does nothing.
 */
#include "page/ThreadName.h"

#if defined(__linux__)
#include <pthread.h>

#include <cstring>
#include <string>
#endif

namespace tavimo {

void nameThisThread(const char* name)
{
#if defined(__linux__)
    ::pthread_setname_np(::pthread_self(), std::string(name, ::strnlen(name, 15)).c_str());
#else
    (void)name;
#endif
}

} // namespace tavimo
