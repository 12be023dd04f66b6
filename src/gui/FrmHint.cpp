/*
 * A small frameless always-on-top notice that shows a line of text in the middle of the primary
 * screen, without taking focus from the window that was active. showBusyNotice and
 * showTimedBusyNotice both set the text, show the window and paint it at once. The timed variant
 * also starts a single shared timer, and when it fires it calls hideBusyNotice. hideBusyNotice
 * hides the window and stops that timer, so a later timed show counts its five seconds from the
 * beginning again.
 */
#include "gui/FrmHint.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace tavimo {

TFrmHint::TFrmHint(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                          | Qt::WindowDoesNotAcceptFocus)
{
    // Together with Qt::WindowDoesNotAcceptFocus, this keeps keyboard focus in the window that
    // asked for the notice.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedSize(463, 43);

    Panel1 = new QLabel(this);
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setAutoFillBackground(true);
    QPalette p = Panel1->palette();
    p.setColor(QPalette::Window, QColor(166, 202, 240));
    p.setColor(QPalette::WindowText, Qt::black);
    Panel1->setPalette(p);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Panel1);

    tmr1 = new QTimer(this);
    tmr1->setInterval(5000);
    connect(tmr1, &QTimer::timeout, this, &TFrmHint::tmr1Timer);

    // The fixed size is set first, so rect() is final here. The position is worked out once from
    // the primary screen's geometry and is not recomputed on later shows.
    centreOnScreen();
}

void TFrmHint::centreOnScreen()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

QString TFrmHint::text() const { return Panel1->text(); }

void TFrmHint::showBusyNotice(const QString& text)
{
    Panel1->setText(text);
    show();
    // Painted now: the work it announces may keep the event loop busy for a while.
    repaint();
}

void TFrmHint::showTimedBusyNotice(const QString& text)
{
    Panel1->setText(text);
    show();
    repaint();
    // A timed show made while the timer runs keeps the earlier deadline instead of extending it.
    if (!tmr1->isActive())
        tmr1->start();
}

void TFrmHint::hideBusyNotice()
{
    hide();
    tmr1->stop();
}

void TFrmHint::tmr1Timer() { hideBusyNotice(); }

} // namespace tavimo
