#pragma once
// Which web sites (origins, as browsers send them: scheme://host[:port]) may use the service.
// The user's trust file `${XDG_CONFIG_HOME:-~/.config}/tavimo/trust.json` is read and written;
// `tavimo/trust.json` below every folder of `$XDG_CONFIG_DIRS` (default /etc/xdg) is read only,
// for administrators. Blocked wins over approved. Origins compare without regard to case.
// The origin "null" (file pages, sandboxed frames) is never written: its answer lasts for the
// run, like a question nobody answered (a time-out, or the default answer when no person sees
// the question). Only a person's answers reach the file, and nothing in it is ever dropped;
// once the user's file holds kMaxWrittenSites sites, a further refusal lasts for the run only
// (an approval is still written), so a page that makes up origin after origin cannot grow it.
//
// Thread-safe: the network thread asks, the GUI thread answers and edits. The files are read
// again whenever they change on disk.

#include "trust/TrustFile.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavimo {

enum class SiteDecision { Approved, Blocked, Unknown };

struct TrustedSite {
    QString origin;
    bool approved = false; // else blocked
    bool system = false;   // from an administrator's file: cannot be removed here
    bool runOnly = false;  // kept for this run only (the origin "null", an unanswered question)
};

class TrustStore {
public:
    struct Paths {
        QString userFile;
        QStringList systemFiles; // read only, in XDG order (most important first)
    };
    // From XDG_CONFIG_HOME / HOME and XDG_CONFIG_DIRS.
    static Paths defaultPaths();

    // "HTTPS://App.Example.com:443/" -> "https://app.example.com"; the default port of http/
    // https/ws/wss and a trailing slash are dropped, blanks trimmed. Empty for empty input.
    static QString normaliseOrigin(const QString& origin);

    explicit TrustStore(Paths paths);

    SiteDecision decide(const QString& origin);

    static constexpr qsizetype kMaxWrittenSites = 400;

    // The user's answer. Written to the user's file unless the origin is "null" (or it is a
    // refusal and the file is full); false when it was not written (the answer still holds for
    // this run).
    bool approve(const QString& origin);
    bool block(const QString& origin);
    // No answer: refused for this run only.
    void blockForRun(const QString& origin);
    // Forgets the user's and this run's decision on the origin (not an administrator's).
    bool remove(const QString& origin);

    // Every decision known, approved first, each group sorted.
    std::vector<TrustedSite> sites();
    // Hosts whose TLS certificates are not verified on upload (`tls.unverifiedHosts` of every
    // file), lower-cased.
    QStringList unverifiedHosts();
    // The same, in the form the network clients take.
    std::vector<std::string> unverifiedHostNames();

    const Paths& paths() const { return m_paths; }

private:
    enum class RunMark { None, Approved, Blocked };
    void refreshLocked();
    bool storeLocked(const QString& origin, bool approved);
    bool writeLocked();

    const Paths m_paths;
    std::mutex m_mutex;
    TrustFile m_userFile;
    std::vector<TrustFile> m_systemFiles;
    QString m_signature;
    TrustFileContent m_user;
    std::vector<TrustFileContent> m_system;
    QStringList m_runApproved;
    QStringList m_runBlocked;
};

} // namespace tavimo
