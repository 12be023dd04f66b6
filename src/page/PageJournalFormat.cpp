/*
 * Builds journal lines and reads them back, sharing one checksum function so writer and reader
 * agree byte for byte. PageJournal::line prefixes a change with its CRC-32 and ends it with a
 * newline, and pageFields supplies the page part of insert and replace entries. read() checks the
 * header line, then replays each later line through apply() onto a growing list, stopping at the
 * first line that fails. recover() turns the replayed list into pages by having the store adopt
 * each named file.
 */
#include "page/PageJournal.h"

#include "page/PageJournalFormat.h"
#include "page/PageStore.h"
#include "page/StoredBitmap.h"

#include <QFile>

#include <array>
#include <charconv>
#include <cstdio>

// The journal's lines: made here, read back here; PageJournal.cpp appends them.

namespace tavimo {

namespace journal {

// "<file> <width> <height> <format> <bytes per line> <encoded bytes> <dpi x> <dpi y> <pdf> <tiff> <colours>"
std::string pageFields(const Page& page, const QString& file)
{
    // Field order must match parsePage's v[] indices: width, height, format, bytes per line,
    // encoded bytes, dpi x, dpi y, pdf, tiff, then the colour word, which makes ten words after
    // the file name.
    const StoredBitmap& b = *page.storedBitmap();
    std::string text = QFile::encodeName(file).toStdString();
    for (long long v : {(long long)b.width(), (long long)b.height(), (long long)b.format(), (long long)b.bytesPerLine(),
                        (long long)b.encodedBytes(), (long long)page.dpiX(), (long long)page.dpiY(),
                        (long long)page.output().pdf, (long long)page.output().tiff})
        text += ' ' + std::to_string(v);
    text += ' ';
    // The colour word is never empty, so the line always has the same word count: "-" means no
    // table, otherwise comma-joined hex, e.g. two entries 0xff000000 and 0xffffffff give
    // "ff000000,ffffffff".
    if (b.colorTable().isEmpty()) {
        text += '-';
    } else {
        char hex[16];
        for (qsizetype i = 0; i < b.colorTable().size(); ++i) {
            // At most nine characters plus the terminator, so the 16-byte buffer always fits; only
            // the entries after the first get a leading comma.
            std::snprintf(hex, sizeof hex, i ? ",%08x" : "%08x", unsigned(b.colorTable().at(i)));
            text += hex;
        }
    }
    return text;
}

// Splits a line's change into its words.

} // namespace journal

namespace {

// Table-driven, reflected CRC-32: the table is built once, on first use, from the polynomial, and
// each byte then costs one lookup.
std::uint32_t crc32(std::string_view data)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : data)
        c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}


// Splits on single spaces: two spaces in a row yield an empty word, which number() rejects, so
// such a line fails to parse.
std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> result;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        result.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return result;
}

// Accepts only a non-empty word consumed to its end, so "12x" or "" fails instead of reading as 12
// or 0.
bool number(std::string_view word, long long& value, int base = 10)
{
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    return ec == std::errc() && end == word.data() + word.size() && !word.empty();
}

// The page of the words after an index; false when they are not a page.
bool parsePage(const std::vector<std::string_view>& w, std::size_t first, JournalPage& page)
{
    // The file name plus ten numeric or colour words; any extra or missing word rejects the page.
    if (w.size() != first + 11)
        return false;
    const std::string_view file = w[first];
    // A bare file name of the run folder, nothing that leads out of it.
    if (file.empty() || file.find('/') != std::string_view::npos || file == "." || file == "..")
        return false;
    long long v[9];
    for (int i = 0; i < 9; ++i)
        if (!number(w[first + 1 + std::size_t(i)], v[i]))
            return false;
    const auto format = QImage::Format(v[2]);
    // Bounds both geometry and enums so a damaged but checksum-valid line cannot ask for a huge
    // bitmap or an unknown format or compression.
    if (v[0] <= 0 || v[1] <= 0 || v[0] > 1000000 || v[1] > 1000000 || v[3] <= 0 || v[4] < 0 || v[5] <= 0 || v[6] <= 0
        || (format != QImage::Format_Mono && format != QImage::Format_Grayscale8 && format != QImage::Format_RGB888)
        || v[7] < 0 || v[7] > 1 || v[8] < 0 || v[8] > 1)
        return false;
    page.file = QFile::decodeName(QByteArray(file.data(), qsizetype(file.size())));
    page.width = int(v[0]);
    page.height = int(v[1]);
    page.format = format;
    page.bytesPerLine = qsizetype(v[3]);
    page.encodedBytes = v[4];
    page.dpiX = int(v[5]);
    page.dpiY = int(v[6]);
    page.output = {PdfCompression(v[7]), TiffCompression(v[8])};
    page.colorTable.clear();
    const std::string_view colours = w[first + 10];
    if (colours != "-") {
        std::size_t at = 0;
        // Runs while at <= size so the item after the last comma is parsed too; a trailing comma
        // leaves an empty item, which fails, and more than 256 colours fail.
        while (at <= colours.size()) {
            const std::size_t end = std::min(colours.find(',', at), colours.size());
            long long c = 0;
            if (!number(colours.substr(at, end - at), c, 16) || c < 0 || c > 0xFFFFFFFFll || page.colorTable.size() >= 256)
                return false;
            page.colorTable.push_back(QRgb(c));
            at = end + 1;
        }
    }
    return true;
}

// Applies one line's change to list; false when the line is damaged or does not fit the list.
bool apply(std::string_view line, std::vector<JournalPage>& list)
{
    // Eight hex digits, a space and at least one change character: ten bytes minimum.
    if (line.size() < 10 || line[8] != ' ')
        return false;
    long long sum = 0;
    if (!number(line.substr(0, 8), sum, 16))
        return false;
    const std::string_view change = line.substr(9);
    // Only the low 32 bits are compared; a line whose checksum does not match its change is
    // treated as torn.
    if (std::uint32_t(sum) != crc32(change))
        return false;
    const std::vector<std::string_view> w = words(change);
    const std::string_view op = w.front();
    const auto n = static_cast<long long>(list.size());
    long long a = 0, b = 0;
    if (op == "clear" && w.size() == 1) {
        list.clear();
        return true;
    }
    if (w.size() < 2 || !number(w[1], a))
        return false;
    if (op == "insert" || op == "replace") {
        JournalPage page;
        if (!parsePage(w, 2, page))
            return false;
        // An insert may name index n, appending at the end; a replace needs an existing index.
        if (op == "insert" && a >= 0 && a <= n) {
            list.insert(list.begin() + std::ptrdiff_t(a), std::move(page));
            return true;
        }
        if (op == "replace" && a >= 0 && a < n) {
            list[std::size_t(a)] = std::move(page);
            return true;
        }
        return false;
    }
    if (op == "remove" && w.size() == 2 && a >= 0 && a < n) {
        list.erase(list.begin() + std::ptrdiff_t(a));
        return true;
    }
    // The target is checked against the size before removal; after the erase, b < n still indexes
    // the shortened list or its end, matching how commit() applies a move.
    if (op == "move" && w.size() == 3 && number(w[2], b) && a >= 0 && a < n && b >= 0 && b < n) {
        JournalPage page = std::move(list[std::size_t(a)]);
        list.erase(list.begin() + std::ptrdiff_t(a));
        list.insert(list.begin() + std::ptrdiff_t(b), std::move(page));
        return true;
    }
    return false;
}

} // namespace

// Example: line("remove 3") gives eight hex digits, a space, "remove 3" and a newline, which
// apply() reads back by the same split at byte 8.
std::string PageJournal::line(std::string_view change)
{
    char sum[16];
    std::snprintf(sum, sizeof sum, "%08x ", unsigned(crc32(change)));
    std::string text = sum;
    text.append(change);
    text += '\n';
    return text;
}

std::vector<JournalPage> PageJournal::read(const QString& runFolder)
{
    std::vector<JournalPage> list;
    QFile file(runFolder + QLatin1Char('/') + QLatin1String(kFileName));
    if (!file.open(QIODevice::ReadOnly))
        return list;
    // A list of a few thousand pages takes some hundred kilobytes; anything far larger is not ours.
    const QByteArray bytes = file.read(qint64(64) * 1024 * 1024);
    const std::string_view text(bytes.constData(), std::size_t(bytes.size()));
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            break;   // a torn tail
        const std::string_view entry = text.substr(at, end - at);
        at = end + 1;
        // The first line must be exactly the header line this build writes; anything else means
        // the whole file is not a journal and the list is empty.
        if (first) {
            first = false;
            if (entry.size() > 9 && entry.substr(9) == journal::kHeader && line(journal::kHeader) == std::string(entry) + '\n')
                continue;
            return {};
        }
        // A failing line ends replay but keeps what the earlier lines built, so the list is that
        // of the last complete entry.
        if (!apply(entry, list))
            break;
    }
    return list;
}

// Pages whose files store->adopt refuses are skipped, so the result can be shorter than read() and
// their indices close up.
std::vector<PagePtr> PageJournal::recover(const std::shared_ptr<PageStore>& store, const QString& runFolder)
{
    std::vector<PagePtr> pages;
    for (const JournalPage& entry : read(runFolder)) {
        auto bitmap = store->adopt(runFolder + QLatin1Char('/') + entry.file, entry);
        if (!bitmap)
            continue;
        pages.push_back(std::make_shared<const Page>(std::move(bitmap), entry.dpiX, entry.dpiY, entry.output,
                                                     std::make_shared<Page::Cache>(store)));
    }
    return pages;
}

} // namespace tavimo
