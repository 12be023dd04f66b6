#pragma once
// An integer field with arrows whose range rules are those of the move dialog:
// - the text is read as an integer; text that is not an integer reads as the minimum;
// - the arrows, setValue and the check on leaving the field keep the value within
//   minimum … maximum, except when minimum and maximum are equal: then no range applies;
// - changing the minimum or maximum leaves the value as it is.

#include <QAbstractSpinBox>

namespace tavimo {

class SpinField : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit SpinField(QWidget* parent = nullptr);

    int minimum() const { return m_min; }
    int maximum() const { return m_max; }
    void setMinimum(int value) { m_min = value; }
    void setMaximum(int value) { m_max = value; }

    // The text read as an integer (the minimum when it is not one).
    int value() const;
    void setValue(int value);
    // Puts text into the field as if typed (what the validator lets through).
    void setText(const QString& text);
    // The check on leaving the field: brings the value into range and rewrites the text.
    void checkValue();

    // The rules themselves.
    static int readText(const QString& text, int minimum);
    static int bounded(int value, int minimum, int maximum);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

protected:
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int m_min = 0;
    int m_max = 0;
};

} // namespace tavimo
