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
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimo {
namespace {

bool isSingleImageExtension(const QByteArray& suffix)
{
    return QImageWriter::supportedImageFormats().contains(suffix)
           || QImageReader::supportedImageFormats().contains(suffix) || suffix == "jpe" || suffix == "jfif";
}

// The first bytes of a document we may replace.
bool isDocumentHeader(const char* head, ssize_t n)
{
    if (n >= 5 && std::memcmp(head, "%PDF-", 5) == 0)
        return true;
    return n >= 4
           && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0
               || std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0);
}

// Whether the target may be replaced; its permissions go to the new file (0 when there is none).
bool mayReplace(const std::string& path, mode_t& mode)
{
    struct stat st {};
    mode = 0;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISREG(st.st_mode))
        return false;
    mode = st.st_mode & 07777;
    if (st.st_size == 0)
        return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char head[8];
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    return isDocumentHeader(head, n);
}

// The document being written: an unnamed file in the target's folder (O_TMPFILE), so that a
// crash or kill leaves nothing behind; it gets a name only once complete. Where the file system
// has no unnamed files, a hidden "*.part" file beside the target is written instead.
class TemporaryBeside {
public:
    explicit TemporaryBeside(const QString& target) : m_target(QFile::encodeName(target).toStdString())
    {
        const QFileInfo info(target);
        m_folder = QFile::encodeName(info.dir().path()).toStdString();
        m_fd = ::open(m_folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_path = "/proc/self/fd/" + std::to_string(m_fd);   // the writers open it again by this
            return;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw std::runtime_error("cannot create a file in " + m_folder + ": " + std::strerror(errno));
        m_path = createNamed(info);
        m_named = true;
    }
    ~TemporaryBeside()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_named && !m_published)
            ::unlink(m_path.c_str());
    }
    TemporaryBeside(const TemporaryBeside&) = delete;
    TemporaryBeside& operator=(const TemporaryBeside&) = delete;

    // Where the writers write.
    const std::string& path() const { return m_path; }

    // Flushes the complete document to disk and gives it the target's name (mode 0: a new file,
    // as the umask allows).
    void publish(mode_t mode)
    {
        const int fd = m_named ? ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : m_fd;
        if (fd < 0 || ::fsync(fd) != 0 || (mode != 0 && ::fchmod(fd, mode) != 0)) {
            const int error = errno;
            if (m_named && fd >= 0)
                ::close(fd);
            throw std::runtime_error("cannot write " + m_target + ": " + std::strerror(error));
        }
        if (m_named)
            ::close(fd);
        std::string named = m_path;
        if (!m_named) {
            // A new target is linked in place at once; an existing one is replaced by rename,
            // from a name that lives only for that moment.
            if (::linkat(AT_FDCWD, m_path.c_str(), AT_FDCWD, m_target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                m_published = true;
                return;
            }
            if (errno != EEXIST)
                throw std::runtime_error("cannot write " + m_target + ": " + std::strerror(errno));
            named = linkNamed();
        }
        if (::rename(named.c_str(), m_target.c_str()) != 0) {
            const int error = errno;
            if (!m_named)
                ::unlink(named.c_str());
            throw std::runtime_error("cannot replace " + m_target + ": " + std::strerror(error));
        }
        m_published = true;
    }

private:
    static std::string partName(const QFileInfo& info)
    {
        const QString name = QLatin1Char('.') + info.fileName() + QLatin1Char('.')
                             + QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral(".part");
        return QFile::encodeName(info.dir().filePath(name)).toStdString();
    }

    // A new empty file beside the target, made by us (never an existing one or a link).
    static std::string createNamed(const QFileInfo& info)
    {
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::string path = partName(info);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                return path;
            }
            if (errno != EEXIST)
                throw std::runtime_error("cannot create a file beside " + info.filePath().toStdString() + ": "
                                         + std::strerror(errno));
        }
        throw std::runtime_error("no free temporary name beside " + info.filePath().toStdString());
    }

    // A name for the unnamed file, beside the target.
    std::string linkNamed() const
    {
        const QFileInfo info(QFile::decodeName(m_target.c_str()));
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::string path = partName(info);
            if (::linkat(AT_FDCWD, m_path.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return path;
            if (errno != EEXIST)
                throw std::runtime_error("cannot write " + m_target + ": " + std::strerror(errno));
        }
        throw std::runtime_error("no free temporary name beside " + m_target);
    }

    std::string m_target;
    std::string m_folder;
    std::string m_path;
    int m_fd = -1;
    bool m_named = false;
    bool m_published = false;
};

// Makes the missing folders of a file's folder; gives the ones it made, outermost first, so that
// a failed save can take them away again.
QStringList makeFolders(const QString& folder)
{
    QStringList missing;
    for (QString f = folder; !f.isEmpty() && f != QLatin1String("/") && !QFileInfo::exists(f);
         f = QFileInfo(f).path())
        missing.prepend(f);
    QStringList made;
    for (const QString& f : missing) {
        if (::mkdir(QFile::encodeName(f).constData(), 0777) != 0)
            break;   // a failure shows when the file is written
        made << f;
    }
    return made;
}

void removeFolders(const QStringList& made)
{
    for (qsizetype i = made.size() - 1; i >= 0; --i)
        ::rmdir(QFile::encodeName(made.at(i)).constData());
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
    if (path.isEmpty())
        return true;
    const SaveFormat format = saveFormatForPath(path, lastDocumentRead);
    if (format == SaveFormat::Nothing)
        return true;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QStringList made = slash > 0 ? makeFolders(path.left(slash)) : QStringList();

    const std::string target = QFile::encodeName(path).toStdString();
    mode_t mode = 0;
    if (!mayReplace(target, mode)) {
        qCInfo(lcOutput) << "not replacing" << path << "- it is no document of ours to replace";
        return false;
    }
    try {
        TemporaryBeside temporary(path);
        if (format == SaveFormat::Pdf)
            writePdfDocumentFile(pages, temporary.path());
        else
            writeTiffDocumentFile(pages, temporary.path());
        temporary.publish(mode);
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcOutput) << "saving" << path << "failed:" << e.what();
    }
    removeFolders(made);
    return false;
}

} // namespace tavimo
