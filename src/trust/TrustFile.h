#pragma once
// One trust file on disk: `{"sites": {"approved": [...], "blocked": [...]}, "tls":
// {"unverifiedHosts": [...]}}`. Reading never fails: a missing, unreadable, malformed, huge or
// not-a-regular file reads as empty. Writing replaces the file atomically and keeps every key
// it does not manage (the `tls` part, keys of later versions); a file that is there but cannot
// be read is never written over, so nothing in it is lost.

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tavimo {

struct TrustFileContent {
    QStringList approved;        // normalised origins
    QStringList blocked;
    QStringList unverifiedHosts; // as written, trimmed
    QJsonObject raw;             // the whole object as read (empty when unusable)
    bool unusable = false;       // something is there but it could not be read as a trust file
};

class TrustFile {
public:
    // Far beyond what answers to questions make (a few hundred sites of at most ~300 bytes), so a
    // file grown by hand or by an older version is still read.
    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;

    explicit TrustFile(QString path);

    const QString& path() const { return m_path; }

    // What is on disk now.
    TrustFileContent read() const;
    // A cheap fingerprint (size, modification time, identity) to notice a change on disk;
    // empty for a missing file.
    QString signature() const;
    // Writes approved/blocked into the file's current object (other keys kept). False, with
    // nothing written, when the file is there but unusable (malformed, huge, not a regular file:
    // whatever is in it stays for the user to mend) or when the folder or file cannot be written.
    bool writeSites(const QStringList& approved, const QStringList& blocked) const;

private:
    QString m_path;
};

} // namespace tavimo
