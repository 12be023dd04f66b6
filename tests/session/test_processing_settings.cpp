// The section "processing" of the settings file: what is stored comes back, what is unusable
// gives the default, and the scan settings beside it are left alone.

#include "session/ScanSettingsFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tavimo;

namespace {

// Writes text to a fixed name in the temporary folder, replacing any earlier file, and gives its
// path; a failed open fails the test but the path is still returned.
QString writeFile(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath(QStringLiteral("bracfg.ini"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    return path;
}

TEST(ProcessingSettings, MissingFileAndSectionGiveTheDefaults)
{
    QTemporaryDir dir;
    // A file that does not exist and one with no processing section both read as default settings.
    EXPECT_EQ(ScanSettingsFile(dir.filePath(QStringLiteral("none.ini"))).readProcessing(), ProcessingSettings{});
    EXPECT_EQ(ScanSettingsFile(writeFile(dir, "[lastuse]\nxdpi=300\n")).readProcessing(), ProcessingSettings{});
}

TEST(ProcessingSettings, WrittenValuesComeBackAndLastUseStays)
{
    QTemporaryDir dir;
    const ScanSettingsFile file(writeFile(dir, "[lastuse]\nxdpi=300\n"));
    ProcessingSettings settings;
    settings.blankPages = BlankPages::Remove;
    settings.ocr = true;
    settings.ocrLanguages = "eng";
    settings.autoRotate = false;
    settings.pdfA = true;
    // Writing replaces the processing values while lastuse keeps xdpi = 300; the second write
    // changes blankPages alone.
    file.writeProcessing(settings);
    EXPECT_EQ(file.readProcessing(), settings);
    EXPECT_EQ(file.readInt(ScanSettingsFile::kXdpi, 100).value, 300);
    settings.blankPages = BlankPages::Mark;
    file.writeProcessing(settings);
    EXPECT_EQ(file.readProcessing().blankPages, BlankPages::Mark);
}

TEST(ProcessingSettings, UnusableValuesGiveTheirDefaultAlone)
{
    QTemporaryDir dir;
    // delete is no known name, yes is no accepted truth value and the language list holds a path,
    // so each falls back to its default; autoRotate = 0 and pdfA = 1 are read as written.
    const ScanSettingsFile file(writeFile(dir,
        "[processing]\nblankPages=delete\nocr=yes\nocrLanguages=../../tmp/x\nautoRotate=0\npdfA=1\n"));
    const ProcessingSettings read = file.readProcessing();
    EXPECT_EQ(read.blankPages, BlankPages::Keep);
    EXPECT_FALSE(read.ocr);
    EXPECT_EQ(read.ocrLanguages, "chi_sim+eng");
    EXPECT_FALSE(read.autoRotate);   // the usable values beside them are taken
    EXPECT_TRUE(read.pdfA);
}

TEST(ProcessingSettings, LanguageNames)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // Valid lists join lower-case names with single plus signs: eight names pass, nine fail, a
    // 33-character name fails, and empty parts, capitals, dots, slashes and spaces are refused.
    const Case cases[] = {
        {"chi_sim+eng", true}, {"eng", true}, {"a+b+c+d+e+f+g+h", true},
        {"", false}, {"eng+", false}, {"+eng", false}, {"eng++chi_sim", false}, {"ENG", false},
        {"../eng", false}, {"eng chi_sim", false}, {"a+b+c+d+e+f+g+h+i", false},
        {"abcdefghijklmnopqrstuvwxyz0123456", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validOcrLanguages(c.text), c.valid) << c.text;
    // Each value's name reads back as that value, while Keep spelt with a capital is refused.
    for (const BlankPages value : {BlankPages::Keep, BlankPages::Mark, BlankPages::Remove})
        EXPECT_EQ(blankPagesFromName(blankPagesName(value)), value);
    EXPECT_FALSE(blankPagesFromName("Keep").has_value());
}

} // namespace
