#include "shell/StartupParameters.h"

#include "protocol/Dispatcher.h"
#include "scanning/pFrameScaner.h"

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
    const int value = text.toInt(&ok, 10);
    if (!ok || text.trimmed() != text)
        throw std::invalid_argument("'" + text.toStdString() + "' is not a valid integer value");
    return value;
}

void selectScannerByName(TFrameScaner& frame, const QString& name)
{
    for (int i = 0; i < frame.cbb1->count(); ++i) {
        if (frame.cbb1->itemText(i).compare(name, Qt::CaseInsensitive) == 0) {
            frame.cbb1->setCurrentIndex(i);
            return;
        }
    }
    frame.cbb1->setCurrentIndex(-1);
}

} // namespace

std::pair<QString, QString> splitKeyValue(const QString& item)
{
    const qsizetype equals = item.indexOf(QLatin1Char('='));
    if (equals < 0)
        return {item, QString()};
    return {item.left(equals), item.mid(equals + 1)};
}

void applyStartupParameters(TFrameScaner& frame, const QString& argument)
{
    const QStringList items = (argument + QStringLiteral("&tmp_data=1")).split(QLatin1Char('&'));
    for (const QString& item : items) {
        const auto [rawKey, value] = splitKeyValue(item);
        const QString key = foldAscii(rawKey);
        const QString folded = foldAscii(value);
        if (key == QLatin1String("devname")) {
            if (!value.isEmpty())
                selectScannerByName(frame, value);
        } else if (key == QLatin1String("clearall")) {
            if (folded == QLatin1String("true"))
                frame.clearAllImages();
        } else if (key == QLatin1String("color")) {
            if (folded == QLatin1String("bw"))
                frame.rb1->setChecked(true);
            else if (folded == QLatin1String("gray"))
                frame.rb2->setChecked(true);
            else
                frame.rb3->setChecked(true);
        } else if (key == QLatin1String("dpix")) {
            frame.se1->setValue(decimalInteger(value));
        } else if (key == QLatin1String("dpiy")) {
            frame.se2->setValue(decimalInteger(value));
        } else if (key == QLatin1String("useadf")) {
            if (folded == QLatin1String("true"))
                frame.chkFeedEnabled->setChecked(true);
            else if (folded == QLatin1String("false"))
                frame.chkFeedEnabled->setChecked(false);
        } else if (key == QLatin1String("hidebtnupload")) {
            if (folded == QLatin1String("true"))
                frame.btnUpload->setVisible(false);
            else if (folded == QLatin1String("false"))
                frame.btnUpload->setVisible(true);
        }
    }
}

} // namespace tavimo
