#pragma once
// Pages that can be told apart by their colour, and reading the order of the page list.

#include "session/PageList.h"
#include "gui/FrameScaner.h"
#include "session/ScanSession.h"

#include <QColor>
#include <QImage>
#include <QSignalSpy>
#include <QString>

#include <functional>

namespace tavimo::test {

inline QColor letterColour(char c)
{
    return QColor::fromHsv((c - 'A') * 25 % 360, 200, 200).toRgb();
}

inline PagePtr letterPage(char c, int w = 60, int h = 40)
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(letterColour(c));
    return Page::create(img);
}

inline char letterOf(const QImage& img)
{
    if (img.isNull())
        return '-';
    const QColor c = img.pixelColor(0, 0);
    for (char l = 'A'; l <= 'Z'; ++l)
        if (letterColour(l).rgb() == c.rgb())
            return l;
    return '?';
}

inline QString order(const PageList& list)
{
    QString s;
    for (const PagePtr& p : list.snapshot())
        s += QLatin1Char(letterOf(p->image()));
    return s;
}

inline void fill(PageList& list, const char* letters, int selected)
{
    for (const char* c = letters; *c; ++c)
        list.append(letterPage(*c));
    list.setSelected(selected);
}

// Prepares the frame and waits until the session has listed and probed the devices.
inline bool initAndWait(TFrameScaner& frame)
{
    QSignalSpy opened(&frame.session(), &ScanSession::opened);
    frame.initScanFrame();
    return opened.count() > 0 || opened.wait(60000);
}

// Runs the scanner choice's handler and waits until the device has been probed.
inline bool probeAndWait(TFrameScaner& frame)
{
    if (frame.session().deviceNames().isEmpty()) {
        frame.chooseDevice();
        return true;
    }
    QSignalSpy probed(&frame.session(), &ScanSession::deviceProbed);
    frame.chooseDevice();
    return probed.count() > 0 || probed.wait(60000);
}

// Starts a scan (by default through the scan button's handler) and waits until the session's scan
// has finished. False when it never did.
inline bool scanAndWait(TFrameScaner& frame, const std::function<void()>& start = {})
{
    QSignalSpy finished(&frame.session(), &ScanSession::scanFinished);
    if (start)
        start();
    else
        frame.startScan();
    return finished.count() > 0 || finished.wait(60000);
}

} // namespace tavimo::test
