// Where a web page may save: the path rule against a home, trust-file folders and a table of the
// folders that exist; and the pace a download must keep.
#include "session/DownloadPace.h"
#include "session/SaveTarget.h"

#include <QSet>
#include <QString>

#include <gtest/gtest.h>

namespace tavimo {
namespace {

bool allowed(const QString& path)
{
    static const QSet<QString> existing = {
        QStringLiteral("/"), QStringLiteral("/home"), QStringLiteral("/home/u"), QStringLiteral("/home/u/Documents"),
        QStringLiteral("/home/u/.ssh"), QStringLiteral("/tmp"), QStringLiteral("/srv/scans"),
    };
    const SaveTargetRules rules{QStringLiteral("/home/u"), {QStringLiteral("/srv/scans/"), QStringLiteral("relative/x")}};
    return isAllowedSaveTarget(path, rules, [](const QString& folder) { return existing.contains(folder); });
}

TEST(SaveTarget, TableOfPaths)
{
    struct Case {
        QString path;
        bool allowed;
    };
    const Case cases[] = {
        // Documents into existing folders, whatever the case of the extension.
        {QStringLiteral("/home/u/Documents/scan.pdf"), true},
        {QStringLiteral("/home/u/Documents/scan.TIF"), true},
        {QStringLiteral("/home/u/scan.tiff"), true},
        {QStringLiteral("/tmp/scan.pdf"), true},
        {QStringLiteral("/home/u//Documents/scan.pdf"), true},
        // New folders below the home, or below a folder of the trust file.
        {QStringLiteral("/home/u/new/deeper/scan.pdf"), true},
        {QStringLiteral("/srv/scans/2026/12/scan.pdf"), true},
        // ... and nowhere else (the trust file's relative entry counts for nothing).
        {QStringLiteral("/tmp/new/scan.pdf"), false},
        {QStringLiteral("/home/uu/scan.pdf"), false},
        {QStringLiteral("/srv/scansx/scan.pdf"), false},
        {QStringLiteral("/relative/x/scan.pdf"), false},
        // Hidden files and folders, "." and "..".
        {QStringLiteral("/home/u/.ssh/authorized_keys"), false},
        {QStringLiteral("/home/u/.ssh/keys.pdf"), false},
        {QStringLiteral("/home/u/.xsessionrc"), false},
        {QStringLiteral("/home/u/.scan.pdf"), false},
        {QStringLiteral("/home/u/.config/autostart/x.pdf"), false},
        {QStringLiteral("/home/u/Documents/../.ssh/x.pdf"), false},
        {QStringLiteral("/home/u/./scan.pdf"), false},
        // Relative paths, no name, other extensions.
        {QStringLiteral("scan.pdf"), false},
        {QStringLiteral("Documents/scan.pdf"), false},
        {QString(), false},
        {QStringLiteral("/home/u/Documents/"), false},
        {QStringLiteral("/home/u/Documents/scan"), false},
        {QStringLiteral("/home/u/Documents/scan.png"), false},
        {QStringLiteral("/home/u/Documents/scan.desktop"), false},
        {QStringLiteral("/home/u/Documents/scan.pdf.sh"), false},
        {QStringLiteral("/home/u/Documents/pdf"), false},
        // Control characters, a NUL above all: the name must not end early.
        {QStringLiteral("/home/u/Documents/a.pdf") + QChar(0) + QStringLiteral(".txt"), false},
        {QStringLiteral("/home/u/Documents/a") + QChar(0) + QStringLiteral(".pdf"), false},
        {QStringLiteral("/home/u/Documents/a\nb.pdf"), false},
        {QStringLiteral("/home/u/Documents/a") + QChar(0x85) + QStringLiteral("b.pdf"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(allowed(c.path), c.allowed) << c.path.toStdString();
}

TEST(SaveTarget, NoHomeAllowsNoNewFolders)
{
    const auto none = [](const QString&) { return false; };
    for (const QString home : {QString(), QStringLiteral("/"), QStringLiteral("relative")})
        EXPECT_FALSE(isAllowedSaveTarget(QStringLiteral("/anywhere/new/scan.pdf"), SaveTargetRules{home, {}}, none))
            << home.toStdString();
    // An administrator may open the whole disk on purpose.
    EXPECT_TRUE(isAllowedSaveTarget(QStringLiteral("/anywhere/new/scan.pdf"),
                                    SaveTargetRules{QString(), {QStringLiteral("/")}}, none));
}

TEST(DownloadPace, GivesUpOnATrickleOnly)
{
    struct Step {
        std::int64_t ms;
        std::int64_t bytes;
        bool keeps;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // 4 KiB/s over 15 s: a share of 60 KiB per stretch.
    const Case cases[] = {
        {"nothing at all", {{0, 0, true}, {14999, 0, true}, {15000, 0, false}}},
        {"a byte a second", {{0, 0, true}, {5000, 5, true}, {14000, 14, true}, {15000, 15, false}}},
        {"a fast start then a stall", {{0, 0, true}, {1000, 1 << 20, true}, {15999, 1 << 20, true}, {16000, 1 << 20, false}}},
        {"slow but keeping up", {{0, 0, true}, {14000, 61440, true}, {28000, 122880, true}, {42000, 184320, true}, {56000, 245760, true}}},
        {"a pause caught up within the stretch", {{0, 0, true}, {10000, 0, true}, {14000, 70000, true}, {28000, 70000, true}}},
    };
    for (const Case& c : cases) {
        DownloadPace pace;
        for (const Step& step : c.steps)
            EXPECT_EQ(pace.keepsPace(step.ms, step.bytes), step.keeps) << c.name << " at " << step.ms << " ms";
    }
}

} // namespace
} // namespace tavimo
