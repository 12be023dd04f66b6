/*
 * Decides per origin from the user's file, the administrators' files and two in-memory run lists,
 * all under one mutex. Each public call takes the lock and calls refreshLocked, which rereads the
 * files only when their combined signature changes. Changes go through storeLocked or remove, then
 * writeLocked rewrites the user's file and rereads it. The run lists hold answers that are not, or
 * could not be, written.
 */
#include "trust/TrustStore.h"

#include <QDir>

#include <algorithm>

namespace tavimo {

namespace {

const QString kNullOrigin = QStringLiteral("null");

// Other schemes return -1, so a port such as 8080 is kept for them.
int defaultPort(const QString& scheme)
{
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return 80;
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return 443;
    return -1;
}

} // namespace

TrustStore::Paths TrustStore::defaultPaths()
{
    Paths paths;
    QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.config");
    paths.userFile = home + QStringLiteral("/tavimo/trust.json");
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    // Relative folders are skipped. The system list is deduplicated and loses the user's file, so
    // no file is read twice.
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            paths.systemFiles << QDir::cleanPath(dir) + QStringLiteral("/tavimo/trust.json");
    }
    paths.systemFiles.removeDuplicates();
    paths.systemFiles.removeAll(paths.userFile);
    return paths;
}

QString TrustStore::normaliseOrigin(const QString& origin)
{
    QString text = origin.trimmed().toLower();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    if (schemeEnd > 0 && colon > schemeEnd + 2 && !text.endsWith(QLatin1Char(']'))) {
        bool numeric = false;
        const int port = text.mid(colon + 1).toInt(&numeric);
        if (numeric && port == defaultPort(text.left(schemeEnd)))
            text.truncate(colon);
    }
    return text;
}

TrustStore::TrustStore(Paths paths)
    : m_paths(std::move(paths))
    , m_userFile(m_paths.userFile)
{
    for (const QString& path : m_paths.systemFiles)
        m_systemFiles.emplace_back(path);
    std::lock_guard lock(m_mutex);
    refreshLocked();
}

void TrustStore::refreshLocked()
{
    QString signature = m_userFile.signature();
    for (const TrustFile& file : m_systemFiles)
        signature += QLatin1Char('|') + file.signature();
    // A null m_signature, as at start or after writeLocked, forces a read. Storing "" when every
    // file is missing matters because the next null signature compares equal to "", so the reread
    // is skipped.
    if (signature == m_signature && !m_signature.isNull())
        return;
    m_signature = signature.isNull() ? QStringLiteral("") : signature;
    m_user = m_userFile.read();
    m_system.clear();
    for (const TrustFile& file : m_systemFiles)
        m_system.push_back(file.read());
}

SiteDecision TrustStore::decide(const QString& origin)
{
    const QString key = normaliseOrigin(origin);
    std::lock_guard lock(m_mutex);
    refreshLocked();
    // User and run blocks are checked first. Then any administrator's block returns Blocked even
    // when another file approved the origin.
    if (m_user.blocked.contains(key) || m_runBlocked.contains(key))
        return SiteDecision::Blocked;
    bool approved = m_user.approved.contains(key) || m_runApproved.contains(key);
    for (const TrustFileContent& file : m_system) {
        if (file.blocked.contains(key))
            return SiteDecision::Blocked;
        approved = approved || file.approved.contains(key);
    }
    if (approved)
        return SiteDecision::Approved;
    return SiteDecision::Unknown;
}

bool TrustStore::approve(const QString& origin)
{
    std::lock_guard lock(m_mutex);
    return storeLocked(normaliseOrigin(origin), true);
}

bool TrustStore::block(const QString& origin)
{
    std::lock_guard lock(m_mutex);
    return storeLocked(normaliseOrigin(origin), false);
}

void TrustStore::blockForRun(const QString& origin)
{
    const QString key = normaliseOrigin(origin);
    std::lock_guard lock(m_mutex);
    m_runApproved.removeAll(key);
    if (!m_runBlocked.contains(key))
        m_runBlocked << key;
}

bool TrustStore::storeLocked(const QString& key, bool approved)
{
    if (key.isEmpty())
        return false;
    m_runApproved.removeAll(key);
    m_runBlocked.removeAll(key);
    if (key == kNullOrigin) {
        (approved ? m_runApproved : m_runBlocked) << key;
        return true;
    }
    refreshLocked(); // build on what is on disk now
    const bool known = m_user.approved.contains(key) || m_user.blocked.contains(key);
    // The cap applies only to refusing an origin the file does not hold yet. With 250 approved and
    // 150 blocked, blocking a new origin holds for the run and returns false, while approving it
    // is still written.
    if (!approved && !known && m_user.approved.size() + m_user.blocked.size() >= kMaxWrittenSites) {
        m_runBlocked << key;
        return false;
    }
    // Removing it from both lists first moves an origin between approved and blocked, so it never
    // ends up in both.
    m_user.approved.removeAll(key);
    m_user.blocked.removeAll(key);
    (approved ? m_user.approved : m_user.blocked) << key;
    if (writeLocked())
        return true;
    // Not writable: the answer holds for this run.
    (approved ? m_runApproved : m_runBlocked) << key;
    return false;
}

bool TrustStore::remove(const QString& origin)
{
    const QString key = normaliseOrigin(origin);
    std::lock_guard lock(m_mutex);
    m_runApproved.removeAll(key);
    m_runBlocked.removeAll(key);
    refreshLocked();
    // The + makes both removeAll calls run. An origin that was only in the run lists, or nowhere,
    // needs no write and gives true.
    const bool inFile = m_user.approved.removeAll(key) + m_user.blocked.removeAll(key) > 0;
    return !inFile || writeLocked();
}

bool TrustStore::writeLocked()
{
    const bool written = m_userFile.writeSites(m_user.approved, m_user.blocked);
    // Take the new file as read, so the next decision does not read it again.
    m_signature.clear();
    refreshLocked();
    return written;
}

std::vector<TrustedSite> TrustStore::sites()
{
    std::lock_guard lock(m_mutex);
    refreshLocked();
    std::vector<TrustedSite> result;
    const auto add = [&result](const QString& origin, bool approved, bool system, bool runOnly) {
        auto same = std::find_if(result.begin(), result.end(), [&](const TrustedSite& s) { return s.origin == origin; });
        if (same == result.end()) {
            result.push_back(TrustedSite{origin, approved, system, runOnly});
            return;
        }
        // blocked wins; an administrator's entry cannot be removed here
        same->approved = same->approved && approved;
        same->system = same->system || system;
        same->runOnly = same->runOnly && runOnly;
    };
    for (const QString& o : m_user.approved)
        add(o, true, false, false);
    for (const QString& o : m_user.blocked)
        add(o, false, false, false);
    for (const TrustFileContent& file : m_system) {
        for (const QString& o : file.approved)
            add(o, true, true, false);
        for (const QString& o : file.blocked)
            add(o, false, true, false);
    }
    for (const QString& o : m_runApproved)
        add(o, true, false, true);
    for (const QString& o : m_runBlocked)
        add(o, false, false, true);
    std::sort(result.begin(), result.end(), [](const TrustedSite& a, const TrustedSite& b) {
        if (a.approved != b.approved)
            return a.approved;
        return a.origin < b.origin;
    });
    return result;
}

QStringList TrustStore::unverifiedHosts()
{
    std::lock_guard lock(m_mutex);
    refreshLocked();
    QStringList hosts;
    const auto take = [&hosts](const TrustFileContent& file) {
        for (const QString& h : file.unverifiedHosts)
            if (!hosts.contains(h.toLower()))
                hosts << h.toLower();
    };
    take(m_user);
    for (const TrustFileContent& file : m_system)
        take(file);
    return hosts;
}

std::vector<std::string> TrustStore::unverifiedHostNames()
{
    std::vector<std::string> names;
    for (const QString& host : unverifiedHosts())
        names.push_back(host.toStdString());
    return names;
}

} // namespace tavimo
