#include "platform/SingleInstance.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavimo {

namespace {
std::string lockFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return runtime;
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp)
        return tmp;
    return "/tmp";
}
} // namespace

SingleInstance::SingleInstance(const std::string& name)
{
    // Outside $XDG_RUNTIME_DIR the folder is shared between users: the user id keeps it per user.
    const bool runtime = std::getenv("XDG_RUNTIME_DIR") && *std::getenv("XDG_RUNTIME_DIR");
    m_path = lockFolder() + "/" + name + (runtime ? "" : "-" + std::to_string(getuid())) + ".lock";
    int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // No place for the lock: run rather than refuse to start at all.
        m_acquired = true;
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_acquired = true;
}

SingleInstance::~SingleInstance()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace tavimo
