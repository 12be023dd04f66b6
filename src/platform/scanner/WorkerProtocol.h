#pragma once
// The wire between the service and its scanner worker process (a local socket pair).
//
// Every message is a fixed header (kind, payload length) and a payload written with QDataStream.
// A page is the one exception: its small header message is followed straight away by the page's
// raw rows (height × bytes per line, QImage's own row layout), which the service reads directly
// into the page's bitmap. Requests go one at a time from the service and are answered with one
// Reply; during a batch the worker streams Progress, Page and finally BatchEnd messages. Cancel
// may arrive at any time and is never answered.

#include "platform/scanner/ScannerBackend.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <cstdint>
#include <functional>

// The scan types on the wire.
namespace tavimo {
QDataStream& operator<<(QDataStream& out, const DeviceCapabilities& c);
QDataStream& operator>>(QDataStream& in, DeviceCapabilities& c);
QDataStream& operator<<(QDataStream& out, const ScanParameters& p);
QDataStream& operator>>(QDataStream& in, ScanParameters& p);
QDataStream& operator<<(QDataStream& out, const DeviceOption& o);
QDataStream& operator>>(QDataStream& in, DeviceOption& o);
} // namespace tavimo

namespace tavimo::worker {

enum class Kind : quint32 {
    // service → worker
    Devices = 1,      // () → QStringList names, QStringList device ids
    Open,             // (int index) → bool
    Close,            // () → ()
    Supported,        // () → DeviceCapabilities
    Apply,            // (ScanParameters) → DeviceCapabilities
    Current,          // () → DeviceCapabilities
    Options,          // () → vector<DeviceOption>
    SetOption,        // (QString, QVariant) → bool
    BeginBatch,       // () → Page…, BatchEnd
    EndBatch,         // () → ()
    Cancel,           // no answer
    Rescan,           // () → () forget the device list, the next Devices enumerates again
    // worker → service
    Reply = 100,
    Progress,         // int percent
    Page,             // format, width, height, bytesPerLine, dpiX, dpiY, colour table; then the rows
    BatchEnd,         // int ReadStatus, QString detail, int DeviceFault
};

struct Header {
    quint32 kind = 0;
    quint32 reserved = 0;
    quint64 length = 0;
};

// Largest payload of an ordinary message; larger ones are a broken peer.
constexpr quint64 kMaxPayload = 16u << 20;
// Largest page the wire carries (as the in-process path: one gigabyte).
constexpr qint64 kMaxPageBytes = qint64(1) << 30;

// Writes all of data; false when the peer is gone.
bool writeAll(int fd, const void* data, size_t size);
bool writeMessage(int fd, Kind kind, const QByteArray& payload = {});

// Reads exactly size bytes. waitReadable is asked before every read that would block and says
// whether to go on waiting (false: give up). False on end of file, error or giving up.
using WaitReadable = std::function<bool(int fd)>;
bool readAll(int fd, void* data, size_t size, const WaitReadable& wait);
bool readMessage(int fd, Header& header, QByteArray& payload, const WaitReadable& wait);

// The page header and its rows.
QByteArray pageHeader(const QImage& image, int dpiX, int dpiY);
bool writePage(int fd, const QImage& image, int dpiX, int dpiY);
// Reads the rows announced by a Page header into a new image; null image on failure.
QImage readPageRows(int fd, const QByteArray& header, int& dpiX, int& dpiY, const WaitReadable& wait);

template <typename... T>
QByteArray pack(const T&... values)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    (out << ... << values);
    return bytes;
}

template <typename... T>
bool unpack(const QByteArray& bytes, T&... values)
{
    QDataStream in(bytes);
    (in >> ... >> values);
    return in.status() == QDataStream::Ok;
}

} // namespace tavimo::worker

