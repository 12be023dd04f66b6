/*
 * Routes Qt messages into a capped, append-only log file through a handler that installLogFile()
 * sets. All state lives in one function-static LogState whose mutex guards the descriptor, byte
 * count and per-minute counters. handleMessage() filters by level and category, applies the
 * per-minute limit and writes one timestamped line; writeLocked() starts a new generation when a
 * line would pass maxBytes.
 */
#include "platform/LogFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimo {

namespace {

// size counts the bytes of the current generation; minuteStart, linesThisMinute and dropped
// describe the current one-minute window.
struct LogState {
    std::mutex mutex;
    QByteArray path;
    LogFileLimits limits;
    bool debug = false;
    int fd = -1;
    std::int64_t size = 0;
    std::chrono::steady_clock::time_point minuteStart{};
    int linesThisMinute = 0;
    int dropped = 0;
};

LogState& state()
{
    static LogState s;
    return s;
}

QString stateFolder()
{
    // A relative XDG_STATE_HOME is ignored and the home folder is used instead.
    const QByteArray xdg = qgetenv("XDG_STATE_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(xdg)))
        return QString::fromLocal8Bit(xdg) + QStringLiteral("/tavimo");
    return QDir::homePath() + QStringLiteral("/.local/state/tavimo");
}

// Opens the current generation for appending; the caller holds the mutex.
void openLocked(LogState& s)
{
    // O_NOFOLLOW refuses a symlink at the log path; the mode argument applies only to a new file,
    // so fchmod also sets 0600 on one that existed.
    s.fd = ::open(s.path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (s.fd >= 0)
        ::fchmod(s.fd, 0600);
    struct stat st {};
    // Taking the size from fstat makes the bytes already in a reopened file count toward the cap;
    // without a file, size is 0.
    s.size = (s.fd >= 0 && ::fstat(s.fd, &st) == 0) ? st.st_size : 0;
}

void rotateLocked(LogState& s)
{
    if (s.fd >= 0)
        ::close(s.fd);
    const QByteArray older = s.path + ".1";
    ::rename(s.path.constData(), older.constData());
    openLocked(s);
}

void writeLocked(LogState& s, const QByteArray& line)
{
    if (s.fd < 0)
        return;
    // Rotating only when size > 0 lets a single line bigger than maxBytes go into an empty file.
    // With maxBytes 1048576, size 1048500 and a 100-byte line, 1048600 passes the cap and the file
    // rotates first.
    if (s.size > 0 && s.size + line.size() > s.limits.maxBytes)
        rotateLocked(s);
    // Reopening after a rotation can fail.
    if (s.fd < 0)
        return;
    const char* p = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(s.fd, p, size_t(left));
        if (n <= 0)
            return;   // a full disk or a lost file is not worth more than the message
        p += n;
        left -= n;
    }
    // The size grows only once the whole line is written.
    s.size += line.size();
}

const char* levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "?";
}

bool ours(const char* category)
{
    return category && std::strncmp(category, "tavimo.", 7) == 0;
}

bool belongsInFile(const LogState& s, QtMsgType type, const char* category)
{
    // Critical and fatal messages go in from any category; warnings only from tavimo.*; debug and
    // info of tavimo.* only with TAVIMO_DEBUG.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        return true;
    if (!ours(category))
        return false;   // Qt's own warnings (a platform plugin's complaints) are noise here
    if (type == QtWarningMsg)
        return true;
    return s.debug;
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogState& s = state();
    const QByteArray text = message.toUtf8();
    // The stderr echo comes before the file filter, so with debug on every message reaches stderr.
    if (s.debug)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (belongsInFile(s, type, context.category)) {
        std::lock_guard lock(s.mutex);
        const auto now = std::chrono::steady_clock::now();
        if (now - s.minuteStart >= std::chrono::minutes(1)) {
            // The count of messages dropped in the last window is written only when a later
            // message opens a new one, and does not count toward the limit.
            if (s.dropped > 0)
                writeLocked(s, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8()
                                   + " warning tavimo.log: " + QByteArray::number(s.dropped)
                                   + " messages left out\n");
            s.minuteStart = now;
            s.linesThisMinute = 0;
            s.dropped = 0;
        }
        // Fatal messages pass even a full window. With the default 120, the 121st non-fatal
        // message of a minute is dropped and counted.
        if (s.linesThisMinute < s.limits.maxLinesPerMinute || type == QtFatalMsg) {
            ++s.linesThisMinute;
            QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
            line += ' ';
            line += levelName(type);
            line += ' ';
            line += context.category ? context.category : "default";
            line += ": ";
            // Newlines become spaces so each message stays one line.
            line += QByteArray(text).replace('\n', ' ');
            line += '\n';
            writeLocked(s, line);
        } else {
            ++s.dropped;
        }
    }
    if (type == QtFatalMsg) {
        // With debug on the message was echoed already.
        if (!s.debug)
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        std::abort();
    }
}

} // namespace

QString installLogFile(const LogFileLimits& limits)
{
    LogState& s = state();
    s.limits = limits;
    s.debug = std::getenv("TAVIMO_DEBUG") != nullptr;
    // Switches on the debug level of every tavimo.* category.
    if (s.debug)
        QLoggingCategory::setFilterRules(QStringLiteral("tavimo.*.debug=true"));
    const QString folder = stateFolder();
    QString path;
    if (QDir().mkpath(folder)) {
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        path = folder + QStringLiteral("/tavimo.log");
        std::lock_guard lock(s.mutex);
        s.path = QFile::encodeName(path);
        openLocked(s);
        if (s.fd < 0)
            path.clear();
    }
    // The handler goes in even without a file, so stderr echo and the abort on fatal still work.
    qInstallMessageHandler(handleMessage);
    return path;
}

QString logFilePath()
{
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    return s.fd >= 0 ? QFile::decodeName(s.path) : QString();
}

} // namespace tavimo
