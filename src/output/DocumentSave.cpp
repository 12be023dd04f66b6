/*
 * Saves all pages into one local file. The format comes from the path's extension, or from the
 * last document read. An existing target is replaced only if it is a regular file that is empty or
 * starts with a PDF or TIFF signature. The pages are written into a freshly created hidden ".part"
 * file in the same folder, flushed to disk, given the old file's permission bits and renamed onto
 * the target. Any exception unlinks that temporary file, logs the failure and makes the save
 * return false.
 */
#include "output/DocumentSave.h"

#include "output/OutputLog.h"
#include "output/PdfWriter.h"
#include "output/TiffWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimo {
namespace {

bool isSingleImageExtension(const QByteArray& suffix)
{
    // Writable and readable formats both count, as do the "jpe" and "jfif" spellings; for example
    // "png" makes saveFormatForPath return Nothing.
    return QImageWriter::supportedImageFormats().contains(suffix)
           || QImageReader::supportedImageFormats().contains(suffix) || suffix == "jpe" || suffix == "jfif";
}

// The first bytes of a document we may replace.
bool isDocumentHeader(const char* head, ssize_t n)
{
    if (n >= 5 && std::memcmp(head, "%PDF-", 5) == 0)
        return true;
    // Classic TIFF and BigTIFF, in either byte order.
    return n >= 4
           && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0
               || std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0);
}

// Whether the target may be replaced; its permissions go to the new file (0 when there is none).
bool mayReplace(const std::string& path, mode_t& mode)
{
    struct stat st {};
    mode = 0;
    // lstat sees a symbolic link as itself, so S_ISREG refuses it. A missing target (ENOENT) may
    // be created; any other failure refuses.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISREG(st.st_mode))
        return false;
    mode = st.st_mode & 07777;
    // An empty file is replaced without reading it.
    if (st.st_size == 0)
        return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char head[8];
    // A short read or a read error (n of -1) fails the header check.
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    return isDocumentHeader(head, n);
}

// A new empty file beside the target, made by us (never an existing one or a link).
std::string createTemporaryBeside(const QString& target)
{
    const QFileInfo info(target);
    // Only a name clash (EEXIST) tries another random name; any other error throws at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // For the target "scan.pdf" this gives ".scan.pdf.<base-36 number>.part".
        const QString name = QLatin1Char('.') + info.fileName() + QLatin1Char('.')
                             + QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral(".part");
        const std::string path = QFile::encodeName(info.dir().filePath(name)).toStdString();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            throw std::runtime_error("cannot create a file beside " + target.toStdString() + ": " + std::strerror(errno));
    }
    throw std::runtime_error("no free temporary name beside " + target.toStdString());
}

void syncFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // The data must be on disk before the rename, or a crash could leave the target name pointing
    // at an incomplete file.
    if (fd < 0 || ::fsync(fd) != 0) {
        // errno is saved before close can change it.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
    }
    ::close(fd);
}

} // namespace

SaveFormat saveFormatForPath(const QString& path, DocumentFormat lastDocumentRead)
{
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    if (suffix == "tif" || suffix == "tiff")
        return SaveFormat::Tiff;
    if (suffix == "pdf")
        return SaveFormat::Pdf;
    if (!suffix.isEmpty() && isSingleImageExtension(suffix))
        return SaveFormat::Nothing;
    return lastDocumentRead == DocumentFormat::Pdf ? SaveFormat::Pdf : SaveFormat::Tiff;
}

bool saveDocumentFile(const std::vector<PagePtr>& pages, const QString& path, DocumentFormat lastDocumentRead)
{
    // An empty path saves nothing and counts as success.
    if (path.isEmpty())
        return true;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // slash > 0 skips paths with no folder part and paths whose only slash is the first character.
    if (slash > 0 && !QFileInfo::exists(path.left(slash)))
        QDir().mkpath(path.left(slash));   // a failure shows when the file is written
    const SaveFormat format = saveFormatForPath(path, lastDocumentRead);
    if (format == SaveFormat::Nothing)
        return true;

    const std::string target = QFile::encodeName(path).toStdString();
    mode_t mode = 0;
    if (!mayReplace(target, mode)) {
        qCInfo(lcOutput) << "not replacing" << path << "- it is no document of ours to replace";
        return false;
    }
    std::string temporary;
    try {
        temporary = createTemporaryBeside(path);
        if (format == SaveFormat::Pdf)
            writePdfDocumentFile(pages, temporary);
        else
            writeTiffDocumentFile(pages, temporary);
        syncFile(temporary);
        // mode is 0 only when there was no target; the new file then keeps 0666 less the umask.
        if (mode != 0)
            ::chmod(temporary.c_str(), mode);
        // The temporary file is in the target's folder, so rename replaces the target in one step.
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            throw std::runtime_error("cannot replace " + target + ": " + std::strerror(errno));
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcOutput) << "saving" << path << "failed:" << e.what();
    }
    // temporary is still empty when createTemporaryBeside threw.
    if (!temporary.empty())
        ::unlink(temporary.c_str());
    return false;
}

} // namespace tavimo
