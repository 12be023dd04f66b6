/*
 * Carries messages over a stream socket between the service and its scanner worker: each message
 * is a raw Header (kind and payload length) followed by its payload. Writers send header and
 * payload in one buffer; readers fill the header first and refuse any announced payload above
 * kMaxPayload before reading it. One message can carry a descriptor through SCM_RIGHTS, which is
 * how the shared band ring is handed over. A page travels as a Page message (format, size, row
 * stride, resolution, colour table) followed by Band messages, each naming a ring slot the writer
 * has already filled; the reader copies each slot into the bitmap and hands it back through a
 * callback before reading the next. The QDataStream operators at the end fix the wire order of
 * capabilities, scan parameters and options, and clamp enum fields on the way in.
 */
#include "platform/scanner/WorkerProtocol.h"

#include "page/BitmapPool.h"

#include <QImage>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace tavimo::worker {

// Keeps sending until every byte is out, since a stream send may take only part of the buffer;
// EINTR is retried and any other error returns false. A size of zero returns true at once.
bool writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL: a dead peer is an error here, not a SIGPIPE for the whole process.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

namespace {

// The header and the payload in one buffer: one send, so a small message never reaches the
// peer in two parts.
QByteArray framed(Kind kind, const QByteArray& payload)
{
    Header header;
    header.kind = quint32(kind);
    header.length = quint64(payload.size());
    // The header is copied as its in-memory bytes, so both processes must agree on Header's
    // layout.
    QByteArray message(sizeof header, Qt::Uninitialized);
    std::memcpy(message.data(), &header, sizeof header);
    message += payload;
    return message;
}

// The payload a header announces, refused when larger than any message may be.
bool readPayload(int fd, const Header& header, QByteArray& payload, const WaitReadable& wait)
{
    // Checked before resize, so a corrupt or hostile length never allocates a huge buffer.
    if (header.length > kMaxPayload)
        return false;
    payload.resize(qsizetype(header.length));
    // A zero length skips the read and leaves the payload empty.
    return header.length == 0 || readAll(fd, payload.data(), size_t(header.length), wait);
}

} // namespace

bool writeMessage(int fd, Kind kind, const QByteArray& payload)
{
    const QByteArray message = framed(kind, payload);
    return writeAll(fd, message.constData(), size_t(message.size()));
}

bool writeMessageWithFd(int fd, Kind kind, const QByteArray& payload, int passFd)
{
    QByteArray message = framed(kind, payload);
    iovec io{message.data(), size_t(message.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
    // The descriptor rides with the first byte sendmsg delivers; if only part of the message goes
    // out, writeAll sends the rest, starting n bytes in.
    ssize_t n;
    do
        n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    return writeAll(fd, message.constData() + n, size_t(message.size() - n));
}

bool readMessageWithFd(int fd, Header& header, QByteArray& payload, int& receivedFd)
{
    receivedFd = -1;
    // The descriptor comes with the message's first byte, so with the first read of its header.
    iovec io{&header, sizeof header};
    // Room for up to four descriptors, so any extras beyond the first are received and then
    // closed.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    // Zero means the peer closed the socket, and no header was read.
    if (n <= 0)
        return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // The number of descriptors in this control message comes from its length minus the bare
        // control header.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int passed = -1;
            std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (receivedFd < 0)
                receivedFd = passed;
            else
                ::close(passed);   // more than one: only the first is ours to keep
        }
    }
    // recvmsg may have returned only part of the header; the rest and the payload are read with
    // blocking receives, since no wait function is passed.
    if (readAll(fd, reinterpret_cast<char*>(&header) + n, sizeof header - size_t(n), nullptr)
        && readPayload(fd, header, payload, nullptr))
        return true;
    // On failure the received descriptor is closed, so the caller never owns one from a broken
    // message.
    if (receivedFd >= 0)
        ::close(receivedFd);
    receivedFd = -1;
    return false;
}

bool readAll(int fd, void* data, size_t size, const WaitReadable& wait)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        // With a wait function the receive does not block, and the wait decides how long to hold
        // on; without one, the receive blocks.
        const ssize_t n = ::recv(fd, p, size, wait ? MSG_DONTWAIT : 0);
        if (n > 0) {
            p += n;
            size -= size_t(n);
            continue;
        }
        // The peer closed the socket mid-message.
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait) {
            // The wait gives up past its bounds, and the whole read fails.
            if (!wait(fd))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool readMessage(int fd, Header& header, QByteArray& payload, const WaitReadable& wait)
{
    return readAll(fd, &header, sizeof header, wait) && readPayload(fd, header, payload, wait);
}

// The field order here must match the order readPage reads them in.
QByteArray pageHeader(const QImage& image, int dpiX, int dpiY)
{
    QList<quint32> colors;
    for (QRgb c : image.colorTable())
        colors << quint32(c);
    return pack(qint32(image.format()), qint32(image.width()), qint32(image.height()),
                qint64(image.bytesPerLine()), qint32(dpiX), qint32(dpiY), colors);
}

bool writePage(int fd, BandRing& ring, const QImage& image, int dpiX, int dpiY, const std::function<int()>& takeSlot)
{
    if (!writeMessage(fd, Kind::Page, pageHeader(image, dpiX, dpiY)))
        return false;
    const uchar* rows = image.constBits();
    const quint64 total = quint64(image.sizeInBytes());
    // With slots of 4 MiB, a 10 MiB bitmap goes out as three bands: 4 MiB at offset 0, 4 MiB at 4
    // MiB and 2 MiB at 8 MiB.
    for (quint64 offset = 0; offset < total;) {
        const int slot = takeSlot();
        // A negative or out-of-range slot from takeSlot abandons the page, after its Page message
        // has already been sent.
        if (slot < 0 || slot >= ring.slotCount())
            return false;
        const quint64 length = std::min<quint64>(total - offset, ring.slotBytes());
        std::memcpy(ring.writableSlot(slot), rows + offset, size_t(length));
        // Named only now that it is filled: a worker that dies while copying sends no band.
        if (!writeMessage(fd, Kind::Band, pack(qint32(slot), offset, length)))
            return false;
        offset += length;
    }
    return true;
}

QImage readPage(int fd, const BandRing& ring, const QByteArray& header, int& dpiX, int& dpiY,
                const WaitReadable& wait, const std::function<bool(int slot)>& giveBack)
{
    QDataStream in(header);
    qint32 format = 0, width = 0, height = 0, x = 0, y = 0;
    qint64 bytesPerLine = 0;
    QList<quint32> colors;
    in >> format >> width >> height >> bytesPerLine >> x >> y >> colors;
    // All sizes are checked before any bitmap is allocated; the stride times the height is
    // computed in 64 bits.
    if (in.status() != QDataStream::Ok || width <= 0 || height <= 0 || bytesPerLine <= 0
        || bytesPerLine * height > kMaxPageBytes || colors.size() > 256)
        return {};
    const auto f = QImage::Format(format);
    // Only these four formats are accepted; any other value makes an empty image.
    if (f != QImage::Format_Mono && f != QImage::Format_Grayscale8 && f != QImage::Format_RGB888
        && f != QImage::Format_Indexed8)
        return {};
    // Reused page-sized memory, as the in-process path gets for its pages.
    QImage image = newBitmap(width, height, f);
    // Both sides lay rows out as QImage does; anything else is a peer we do not understand.
    if (image.isNull() || image.bytesPerLine() != bytesPerLine)
        return {};
    const quint64 total = quint64(image.sizeInBytes());
    for (quint64 received = 0; received < total;) {
        Header h;
        QByteArray payload;
        // Nothing but Band messages may arrive until the bitmap is full; a progress report here
        // fails the page.
        if (!readMessage(fd, h, payload, wait) || Kind(h.kind) != Kind::Band)
            return {};
        qint32 slot = -1;
        quint64 offset = 0, length = 0;
        // Bands must be contiguous and in order: each starts where the last ended, is non-empty,
        // fits its slot and does not run past the bitmap's end.
        if (!unpack(payload, slot, offset, length) || slot < 0 || slot >= ring.slotCount() || offset != received
            || length == 0 || length > ring.slotBytes() || length > total - received)
            return {};
        std::memcpy(image.bits() + offset, ring.slot(slot), size_t(length));
        // The slot is returned only after its bytes are copied, so the writer can refill it; if
        // returning fails, the page is abandoned.
        if (!giveBack(slot))
            return {};
        received += length;
    }
    // An empty list leaves the bitmap's own colour table unchanged.
    if (!colors.isEmpty()) {
        QList<QRgb> table;
        for (quint32 c : colors)
            table << QRgb(c);
        image.setColorTable(table);
    }
    // The resolutions are written out only for a page that was fully received.
    dpiX = x;
    dpiY = y;
    return image;
}

} // namespace tavimo::worker

namespace tavimo {

// The same field order as operator>> below; changing one means changing both.
QDataStream& operator<<(QDataStream& out, const DeviceCapabilities& c)
{
    return out << c.autoFeed << c.duplex << c.feederEnabled << c.autoBorderDetection << c.autoDeskew;
}

QDataStream& operator>>(QDataStream& in, DeviceCapabilities& c)
{
    return in >> c.autoFeed >> c.duplex >> c.feederEnabled >> c.autoBorderDetection >> c.autoDeskew;
}

QDataStream& operator<<(QDataStream& out, const ScanParameters& p)
{
    return out << qint32(p.sourceIndex) << p.showDialog << p.autoFeed << p.duplex << p.feederEnabled
               << p.autoBorderDetection << p.autoDeskew << qint32(p.pixelType) << p.xResolution
               << p.yResolution << qint32(p.transfer);
}

QDataStream& operator>>(QDataStream& in, ScanParameters& p)
{
    qint32 source = 0, pixelType = 0, transfer = 0;
    in >> source >> p.showDialog >> p.autoFeed >> p.duplex >> p.feederEnabled >> p.autoBorderDetection
        >> p.autoDeskew >> pixelType >> p.xResolution >> p.yResolution >> transfer;
    p.sourceIndex = source;
    p.pixelType = pixelType;
    // Transfer values outside 0 to 2 are pulled into that range rather than rejected.
    p.transfer = TransferMode(std::clamp(transfer, 0, 2));
    return in;
}

QDataStream& operator<<(QDataStream& out, const DeviceOption& o)
{
    return out << o.name << o.title << o.description << o.unit << qint32(o.type) << qint32(o.size)
               << o.active << o.settable << o.advanced << o.hasRange << o.min << o.max << o.step
               << o.numbers << o.strings << o.value;
}

QDataStream& operator>>(QDataStream& in, DeviceOption& o)
{
    qint32 type = 0, size = 0;
    in >> o.name >> o.title >> o.description >> o.unit >> type >> size >> o.active >> o.settable
        >> o.advanced >> o.hasRange >> o.min >> o.max >> o.step >> o.numbers >> o.strings >> o.value;
    // An unknown option type is clamped to the last known one, Group.
    o.type = DeviceOption::Type(std::clamp(type, 0, int(DeviceOption::Type::Group)));
    o.size = size;
    return in;
}

} // namespace tavimo
