#pragma once
// The wire between the service and its scanner worker process (a local socket pair).
//
// Every message is a fixed header (kind, payload length) and a payload written with QDataStream.
// Requests go one at a time from the service and are answered with one Reply; during a batch the
// worker streams Progress, Page and finally BatchEnd messages. Cancel may arrive at any time and
// is never answered.
//
// Page rows do not cross the socket: the service's first message to a new worker is Ring, which
// carries the shared memory (WorkerRing.h) as an attached file descriptor. A Page message (the
// bitmap's format, size and colour table) is followed by Band messages, each naming a slot of
// the ring that holds the next bytes of the rows (QImage's own row layout); the service copies
// the band into the page's bitmap and answers BandTaken, after which the worker may fill that slot
// again. A Band is sent only once its slot is filled, so a worker that dies mid-band leaves an
// incomplete page, which the service drops.

#include "platform/scanner/ScannerBackend.h"
#include "platform/scanner/WorkerRing.h"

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
    Ring,             // (qint32 slots, quint64 slot bytes) + the ring's file descriptor; no answer
    BandTaken,        // (qint32 slot) the slot may be filled again; no answer
    // worker → service
    Reply = 100,
    Progress,         // int percent
    Page,             // format, width, height, bytesPerLine, dpiX, dpiY, colour table; then Bands
    Band,             // qint32 slot, quint64 offset into the rows, quint64 length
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
// The ring: a page being copied out while the next band is filled, and one spare.
constexpr int kRingSlots = 3;
constexpr std::size_t kBandBytes = std::size_t(4) << 20;

// Writes all of data; false when the peer is gone.
bool writeAll(int fd, const void* data, size_t size);
bool writeMessage(int fd, Kind kind, const QByteArray& payload = {});
// The same with passFd attached (SCM_RIGHTS) to the message's first byte.
bool writeMessageWithFd(int fd, Kind kind, const QByteArray& payload, int passFd);

// Reads exactly size bytes. waitReadable is asked before every read that would block and says
// whether to go on waiting (false: give up). False on end of file, error or giving up.
using WaitReadable = std::function<bool(int fd)>;
bool readAll(int fd, void* data, size_t size, const WaitReadable& wait);
bool readMessage(int fd, Header& header, QByteArray& payload, const WaitReadable& wait);
// Blocking; receivedFd is the descriptor attached to the message, or -1.
bool readMessageWithFd(int fd, Header& header, QByteArray& payload, int& receivedFd);

// The worker's side of a page: the Page message, then the rows band by band. takeSlot waits for
// a free slot and returns it, or -1 to give up (the service is gone).
QByteArray pageHeader(const QImage& image, int dpiX, int dpiY);
bool writePage(int fd, BandRing& ring, const QImage& image, int dpiX, int dpiY, const std::function<int()>& takeSlot);
// The service's side: reads the Bands that follow a Page header into a new bitmap, handing each
// slot back through giveBack once copied. A null image when the header or any band is not what
// the page needs, or the worker stops before the last band.
QImage readPage(int fd, const BandRing& ring, const QByteArray& header, int& dpiX, int& dpiY,
                const WaitReadable& wait, const std::function<bool(int slot)>& giveBack);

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

