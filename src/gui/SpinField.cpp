/*
 * Keeps an integer field whose text is the value itself. value() reads the line edit each time,
 * while setValue and stepBy write a bounded number back, and the validator only filters what may
 * be typed. The range is applied only through bounded, so typed text can stay out of range until
 * the field loses focus.
 */
#include "gui/SpinField.h"

#include <QLineEdit>
#include <QRegularExpression>

#include <algorithm>
#include <climits>

namespace tavimo {

SpinField::SpinField(QWidget* parent) : QAbstractSpinBox(parent)
{
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    lineEdit()->setText(QStringLiteral("0"));
}

// Reads base 10 after trimming; empty text, a lone sign or a number beyond int range fails toInt
// and gives the minimum, so "+" with minimum 3 reads 3.
int SpinField::readText(const QString& text, int minimum)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : minimum;
}

// Equal bounds switch the range off: with 0 … 0, the defaults, a value of 42 stays 42.
int SpinField::bounded(int value, int minimum, int maximum)
{
    if (minimum == maximum)
        return value;
    if (value < minimum)
        return minimum;
    if (value > maximum)
        return maximum;
    return value;
}

int SpinField::value() const
{
    return readText(lineEdit()->text(), m_min);
}

void SpinField::setValue(int value)
{
    lineEdit()->setText(QString::number(bounded(value, m_min, m_max)));
}

void SpinField::setText(const QString& text)
{
    QString input = text;
    int pos = 0;
    if (validate(input, pos) != QValidator::Invalid)
        lineEdit()->setText(input);
}

void SpinField::checkValue()
{
    setValue(value());
}

void SpinField::stepBy(int steps)
{
    // The sum is taken in long long and clamped, so stepping past INT_MAX or INT_MIN cannot
    // overflow before bounded applies the range.
    const long long next = static_cast<long long>(value()) + steps;
    setValue(int(std::clamp<long long>(next, INT_MIN, INT_MAX)));
    selectAll();
}

QValidator::State SpinField::validate(QString& input, int&) const
{
    // Digits with an optional sign may be typed; a field left empty reads as the minimum.
    static const QRegularExpression allowed(QStringLiteral("^\\s*[-+]?\\d*\\s*$"));
    return allowed.match(input).hasMatch() ? QValidator::Acceptable : QValidator::Invalid;
}

QAbstractSpinBox::StepEnabled SpinField::stepEnabled() const
{
    // Both arrows stay enabled at every value; the range is kept by setValue, not by disabling an
    // arrow.
    return StepUpEnabled | StepDownEnabled;
}

void SpinField::focusOutEvent(QFocusEvent* event)
{
    checkValue();
    QAbstractSpinBox::focusOutEvent(event);
}

} // namespace tavimo
