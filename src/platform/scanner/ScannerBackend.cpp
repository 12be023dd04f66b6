#include "platform/scanner/ScannerBackend.h"

namespace tavimo {

QStringList ScannerBackend::uniqueNames(const QStringList& names)
{
    QStringList result;
    for (const QString& name : names) {
        QString candidate = name;
        for (int n = 2; result.contains(candidate); ++n)
            candidate = name + QStringLiteral(" #") + QString::number(n);
        result << candidate;
    }
    return result;
}

} // namespace tavimo
