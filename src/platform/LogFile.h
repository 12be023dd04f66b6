#pragma once
// The program's log: warnings and worse of every tavimo.* category, and Qt's own critical
// messages, go to a small file in ${XDG_STATE_HOME:-~/.local/state}/tavimo/tavimo.log (folder
// 0700, file 0600). The file is capped: past its size it becomes tavimo.log.1 (one older
// generation is kept) and a new one starts, and a burst of messages is thinned to a fixed number
// a minute, so a client that provokes failures cannot wipe out what came before. Callers log no
// secrets (passwords, cookies, query strings); the file holds what they write.
// With TAVIMO_DEBUG set, every message of every level (Qt's own included) also goes to stderr
// and the debug level of the tavimo.* categories is switched on and written too.

#include <QString>

#include <cstdint>

namespace tavimo {

struct LogFileLimits {
    std::int64_t maxBytes = 1 << 20;   // per generation
    int maxLinesPerMinute = 120;
};

// Installs the message handler; call once, before the application object is made. Returns the
// path of the log file ("" when its folder cannot be made: messages then go nowhere, unless
// TAVIMO_DEBUG sends them to stderr).
QString installLogFile(const LogFileLimits& limits = {});

// The path installLogFile chose ("" before it ran or when it failed).
QString logFilePath();

} // namespace tavimo
