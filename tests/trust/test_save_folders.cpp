// `files.saveFolders` of the user's and the administrators' trust files.
#include "trust/SaveFolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tavimo {
namespace {

// Creates the parent folder (the path up to its last slash) and then writes the file. ASSERT_TRUE
// in a void helper stops only this helper on failure.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(SaveFolders, BothFilesAbsolutePathsOnly)
{
    QTemporaryDir dir;
    // Three administrators' files; the last is never written, to show a missing file is skipped.
    const TrustStore::Paths paths{dir.path() + QStringLiteral("/user/trust.json"),
                                  {dir.path() + QStringLiteral("/etc1/trust.json"),
                                   dir.path() + QStringLiteral("/etc2/trust.json"),
                                   dir.path() + QStringLiteral("/missing/trust.json")}};
    // Spaces are trimmed, the relative path and the number are dropped, and "/srv/shared" appears
    // again in a system file.
    write(paths.userFile, R"({"sites": {"approved": ["https://a.example"]},
                             "files": {"saveFolders": [" /home/u/Scans ", "relative", 7, "/srv/shared"]}})");
    write(paths.systemFiles.at(0), R"({"files": {"saveFolders": ["/srv/shared", "/mnt/archive"]}})");
    // saveFolders as a string, not a list, contributes nothing.
    write(paths.systemFiles.at(1), R"({"files": {"saveFolders": "/not/a/list"}})");
    // User's folders first, then the system ones, each folder only once.
    EXPECT_EQ(trustedSaveFolders(paths), (QStringList{QStringLiteral("/home/u/Scans"), QStringLiteral("/srv/shared"),
                                                      QStringLiteral("/mnt/archive")}));
    // A malformed file gives nothing; the other still counts.
    write(paths.userFile, "{\"files\": ");
    EXPECT_EQ(trustedSaveFolders(paths), (QStringList{QStringLiteral("/srv/shared"), QStringLiteral("/mnt/archive")}));
}

} // namespace
} // namespace tavimo
