/*
 * Splits the single start-up argument into '&'-separated key=value items and applies each one to
 * the scan session in order. Keys and recognised values are compared after ASCII folding, so
 * "DevName=x" and "devname=x" match. Unknown keys and unrecognised values are skipped, except for
 * colour: any value other than bw or gray selects full colour. Resolution values go through a
 * strict decimal parse that throws, which stops the loop partway through.
 */
#include "shell/StartupParameters.h"

#include "protocol/Dispatcher.h"
#include "session/PageDocument.h"
#include "session/ScanSession.h"

#include <QStringList>

#include <stdexcept>

namespace tavimo {

namespace {

// Keys and values fold like command names: ASCII letters only.
QString foldAscii(const QString& text)
{
    return QString::fromStdString(Dispatcher::foldAscii(text.toStdString()));
}

int decimalInteger(const QString& text)
{
    bool ok = false;
    // The trimmed comparison rejects a value with surrounding whitespace, whatever toInt makes of
    // it; an empty value fails because toInt reports not ok.
    const int value = text.toInt(&ok, 10);
    if (!ok || text.trimmed() != text)
        throw std::invalid_argument("'" + text.toStdString() + "' is not a valid integer value");
    return value;
}

// Selects the first device of that name (ignoring case) without probing it; none when no name
// matches.
void selectScannerByName(ScanSession& session, const QString& name)
{
    const QStringList& names = session.deviceNames();
    for (int i = 0; i < names.size(); ++i) {
        if (names[i].compare(name, Qt::CaseInsensitive) == 0) {
            session.setDeviceIndex(i);
            return;
        }
    }
    // When no name matches, no device is selected (index -1); the earlier selection is not kept.
    session.setDeviceIndex(-1);
}

} // namespace

std::pair<QString, QString> splitKeyValue(const QString& item)
{
    const qsizetype equals = item.indexOf(QLatin1Char('='));
    // Only the first '=' splits: "a=b=c" gives the key "a" and the value "b=c".
    if (equals < 0)
        return {item, QString()};
    return {item.left(equals), item.mid(equals + 1)};
}

void applyStartupParameters(ScanSession& session, const std::function<void(bool)>& setUploadButtonVisible,
                            const QString& argument)
{
    // The appended tmp_data=1 item matches no branch below, so it changes nothing here. An empty
    // argument gives the items "" and "tmp_data=1", and both are skipped.
    const QStringList items = (argument + QStringLiteral("&tmp_data=1")).split(QLatin1Char('&'));
    for (const QString& item : items) {
        const auto [rawKey, value] = splitKeyValue(item);
        const QString key = foldAscii(rawKey);
        const QString folded = foldAscii(value);
        if (key == QLatin1String("devname")) {
            // An empty devname value leaves the current device selection as it is.
            if (!value.isEmpty())
                selectScannerByName(session, value);
        } else if (key == QLatin1String("clearall")) {
            if (folded == QLatin1String("true"))
                session.document().clearAll();
        } else if (key == QLatin1String("color")) {
            if (folded == QLatin1String("bw"))
                session.setColorMode(ColorMode::BlackWhite);
            else if (folded == QLatin1String("gray"))
                session.setColorMode(ColorMode::Gray);
            else
                session.setColorMode(ColorMode::Color);
        } else if (key == QLatin1String("dpix")) {
            // When a dpix value is not an integer, this throws and the items after it are never
            // reached.
            session.setDpiX(decimalInteger(value));
        } else if (key == QLatin1String("dpiy")) {
            session.setDpiY(decimalInteger(value));
        } else if (key == QLatin1String("useadf")) {
            // Any value other than true or false leaves the feeder setting unchanged.
            if (folded == QLatin1String("true"))
                session.setFeederEnabled(true);
            else if (folded == QLatin1String("false"))
                session.setFeederEnabled(false);
        } else if (key == QLatin1String("hidebtnupload")) {
            if (folded == QLatin1String("true"))
                setUploadButtonVisible(false);
            else if (folded == QLatin1String("false"))
                setUploadButtonVisible(true);
        }
    }
}

} // namespace tavimo
