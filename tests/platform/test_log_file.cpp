// The log file: what reaches it, its permissions, the size cap with one older generation, and
// the thinning of a burst.
#include "platform/LogFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcLogTest, "tavimo.logtest", QtInfoMsg)

namespace {

QStringList linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

} // namespace

// One program, one handler: the cases run in order against the same file.
TEST(LogFile, WritesWarningsOfOurCategoriesCapsAndThinsAndKeepsThemPrivate)
{
    QTemporaryDir dir;
    qunsetenv("TAVIMO_DEBUG");
    qputenv("XDG_STATE_HOME", dir.path().toUtf8());
    const QString path = tavimo::installLogFile({/*maxBytes=*/4000, /*maxLinesPerMinute=*/30});
    ASSERT_EQ(path, dir.filePath(QStringLiteral("tavimo/tavimo.log")));
    EXPECT_EQ(tavimo::logFilePath(), path);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("tavimo"))), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);

    qCDebug(lcLogTest) << "a debug line";
    qCInfo(lcLogTest) << "an info line";
    qWarning() << "a warning of Qt's own";
    qCWarning(lcLogTest) << "saving failed:\nno space";
    QStringList lines = linesOf(path);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral(" warning tavimo.logtest: saving failed: no space")));

    // A burst: 30 lines a minute at most reach the file, over two generations of 4000 bytes.
    for (int i = 0; i < 200; ++i)
        qCWarning(lcLogTest) << "failure number" << i << QString(200, QLatin1Char('x'));
    lines = linesOf(path) + linesOf(path + QStringLiteral(".1"));
    EXPECT_LE(lines.size(), 30);
    ASSERT_TRUE(QFile::exists(path + QStringLiteral(".1")));
    EXPECT_GE(lines.size(), 15);   // the older generation keeps a full file of them
    EXPECT_LE(QFile(path).size(), 4000);
    EXPECT_EQ(modeOf(path + QStringLiteral(".1")), 0600u);
    EXPECT_FALSE(linesOf(path).join(QString()).contains(QStringLiteral("failure number 199")));
}
