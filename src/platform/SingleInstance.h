#pragma once
// The per-user single-instance lock. On Linux a lock file named after the lock in
// $XDG_RUNTIME_DIR (else the temp folder) held with flock() for the life of the process;
// the kernel drops it when the process ends, however it ends.

#include <string>

namespace tavimo {

class SingleInstance {
public:
    explicit SingleInstance(const std::string& name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // False when another process of this user holds the lock.
    bool acquired() const { return m_acquired; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_acquired = false;
};

} // namespace tavimo
