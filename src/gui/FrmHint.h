#pragma once
// The busy notice: a sky-blue please-wait strip in the middle of the screen that long
// operations show while they work. A timed show hides itself after five seconds; switching
// the timer on while it already runs does not restart the five seconds.

#include <QTimer>
#include <QWidget>

class QLabel;

namespace tavimo {

class TFrmHint : public QWidget {
    Q_OBJECT
public:
    explicit TFrmHint(QWidget* parent = nullptr);

    QLabel* Panel1;   // the notice text, centred
    QTimer* tmr1;     // 5000 ms, off at start

    // Shows the notice until hideBusyNotice.
    void showBusyNotice(const QString& text);
    // Shows the notice and switches the timer on: it hides itself after 5 seconds.
    void showTimedBusyNotice(const QString& text);
    // Hides the notice and switches the timer off.
    void hideBusyNotice();

    QString text() const;

private:
    void tmr1Timer();
    void centreOnScreen();
};

} // namespace tavimo
