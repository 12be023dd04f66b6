/*
 * Derives unique display names and persistent keys from a backend's device lists.
 */
#include "platform/scanner/ScannerBackend.h"

#include <QRegularExpression>

namespace tavimo {

QStringList ScannerBackend::uniqueNames(const QStringList& names)
{
    QStringList result;
    for (const QString& name : names) {
        QString candidate = name;
        // Counts up until the name is free: {"A", "A", "A"} gives "A", "A #2", "A #3".
        for (int n = 2; result.contains(candidate); ++n)
            candidate = name + QStringLiteral(" #") + QString::number(n);
        result << candidate;
    }
    return result;
}

QStringList ScannerBackend::stableKeys(const QStringList& names, const QStringList& ids)
{
    // Without one id per name, the names themselves are the keys.
    if (ids.size() != names.size())
        return names;
    QStringList keys;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& id = ids[i];
        QString readable = names[i];
        readable.remove(QStringLiteral(" (") + id + QLatin1Char(')'));
        // A repeat's " #n" belongs to the full name; the keys get their own below.
        static const QRegularExpression repeat(QStringLiteral(" #\\d+$"));
        readable.remove(repeat);
        const QString backend = id.section(QLatin1Char(':'), 0, 0);
        // "Scanner (pixma:dev1)" with id "pixma:dev1" gives "pixma:Scanner"; an empty id leaves
        // the readable name alone.
        keys << (backend.isEmpty() ? readable : backend + QLatin1Char(':') + readable);
    }
    return uniqueNames(keys);
}

} // namespace tavimo
