/*
 * Reads one trust file into normalised origin lists, fingerprints it from its metadata, and
 * rewrites only its `sites` part. writeSites calls read first, so it builds on the object now on
 * disk and refuses to replace a file that read marked unusable. TrustStore compares signature
 * results to decide when read must run again.
 */
#include "trust/TrustFile.h"

#include "trust/TrustStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace tavimo {

namespace {

QStringList originList(const QJsonValue& value)
{
    QStringList result;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            continue;
        const QString origin = TrustStore::normaliseOrigin(item.toString());
        if (!origin.isEmpty() && !result.contains(origin))
            result << origin;
    }
    return result;
}

QJsonArray toArray(const QStringList& list)
{
    QJsonArray array;
    for (const QString& s : list)
        array.append(s);
    return array;
}

} // namespace

TrustFile::TrustFile(QString path) : m_path(std::move(path)) {}

TrustFileContent TrustFile::read() const
{
    TrustFileContent content;
    const QFileInfo info(m_path);
    // A FIFO or device would block or never end; a huge file is not a list of sites.
    if (!info.exists())
        return content;
    // From here on every early return leaves unusable set, so writeSites will not replace the
    // file. A missing file returned above stays usable and empty, so it can be created.
    content.unusable = true;
    if (!info.isFile() || info.size() > kMaxBytes)
        return content;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return content;
    // Asking for one byte past the limit catches a file that grew after the size check.
    const QByteArray bytes = file.read(kMaxBytes + 1);
    if (bytes.size() > kMaxBytes)
        return content;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return content;
    content.unusable = false;
    content.raw = document.object();
    const QJsonObject sites = content.raw.value(QStringLiteral("sites")).toObject();
    content.approved = originList(sites.value(QStringLiteral("approved")));
    content.blocked = originList(sites.value(QStringLiteral("blocked")));
    const QJsonObject tls = content.raw.value(QStringLiteral("tls")).toObject();
    for (const QJsonValue& item : tls.value(QStringLiteral("unverifiedHosts")).toArray()) {
        const QString host = item.toString().trimmed();
        if (!host.isEmpty())
            content.unverifiedHosts << host;
    }
    return content;
}

QString TrustFile::signature() const
{
    const QFileInfo info(m_path);
    if (!info.exists())
        return {};
    // The change time and the regular-file flag make the string differ even when a replacement
    // keeps the same size and modification time.
    return QStringLiteral("%1/%2/%3/%4")
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch())
        .arg(info.metadataChangeTime().toMSecsSinceEpoch())
        .arg(info.isFile() ? 1 : 0);
}

bool TrustFile::writeSites(const QStringList& approved, const QStringList& blocked) const
{
    const TrustFileContent current = read();
    QJsonObject root = current.raw;
    QJsonObject sites = root.value(QStringLiteral("sites")).toObject();
    sites.insert(QStringLiteral("approved"), toArray(approved));
    sites.insert(QStringLiteral("blocked"), toArray(blocked));
    root.insert(QStringLiteral("sites"), sites);
    // A file that has no `tls` key yet gets an empty `tls.unverifiedHosts` list next to the sites.
    if (!root.contains(QStringLiteral("tls")))
        root.insert(QStringLiteral("tls"), QJsonObject{{QStringLiteral("unverifiedHosts"), QJsonArray()}});

    if (current.unusable) {
        qWarning("tavimo: %s cannot be read; answers are kept for this run only",
                 qUtf8Printable(m_path));
        return false;
    }
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file and commit() moves it into place, so a failed write
    // leaves the old file untouched.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    return file.commit();
}

} // namespace tavimo
