// Rules of the page list, the scan run's placement of pages, the settings file and the undo
// history: the parts of the scanning frame that know nothing of widgets.
#include "session/PageList.h"
#include "session/ScanRun.h"
#include "session/ScanSettingsFile.h"

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <sys/stat.h>
#include "session/UndoHistory.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace tavimo;

namespace {

// A page whose 1×1 grey pixel carries a letter, so the order of a list can be read back.
PagePtr letter(char c)
{
    QImage img(1, 1, QImage::Format_Grayscale8);
    // The pixel's grey byte is the character code itself, so order() can read the letter back from
    // the same pixel after the page has moved through the list.
    img.scanLine(0)[0] = uchar(c);
    return Page::create(img);
}

std::string order(const PageList& list)
{
    std::string s;
    // snapshot() yields the pages in list order, and each first pixel becomes a letter again;
    // pages made from A, B and C read back as "ABC".
    for (const PagePtr& p : list.snapshot())
        s += char(p->image().constScanLine(0)[0]);
    return s;
}

void fill(PageList& list, const std::string& letters, int selected)
{
    for (char c : letters)
        list.append(letter(c));
    // Selecting only after every append lets an index such as 2 in "ABC" mean C; the tables pass
    // -1 for no selection.
    list.setSelected(selected);
}

// ---- Page list ----

struct RemoveCase {
    // Starting letters and selected index, the index to remove, then the order and selection
    // expected afterwards.
    std::string pages;
    int selected;
    int removeAt;
    std::string expectedOrder;
    int expectedSelected;
};

// GoogleTest calls this overload to print the case in failure messages, so a failing row shows its
// letters and indices.
void PrintTo(const RemoveCase& c, std::ostream* os)
{
    *os << c.pages << " sel " << c.selected << " remove " << c.removeAt;
}

class PageListRemove : public testing::TestWithParam<RemoveCase> {};

TEST_P(PageListRemove, SelectionFollowsItsPageOrFallsToNeighbour)
{
    const RemoveCase& c = GetParam();
    PageList list;
    fill(list, c.pages, c.selected);
    // Out-of-range indices such as 3 or -1 leave both the order and the selection as they were, as
    // the last two rows check.
    list.remove(c.removeAt);
    EXPECT_EQ(order(list), c.expectedOrder);
    EXPECT_EQ(list.selected(), c.expectedSelected);
}

// Worked row: in "ABC" with C selected, removing A gives "BC" and selection 1, because C moved
// from index 2 to 1.
INSTANTIATE_TEST_SUITE_P(Table, PageListRemove, testing::Values(
    RemoveCase{"ABC", 2, 2, "AB", 1},      // last selected goes: the new last page
    RemoveCase{"A", 0, 0, "", -1},         // only page goes: nothing selected
    RemoveCase{"ABC", 0, 0, "BC", 0},      // first selected goes: the page that moved up
    RemoveCase{"ABC", 1, 1, "AC", 1},
    RemoveCase{"ABC", 2, 0, "BC", 1},      // another page goes: the selection follows its page
    RemoveCase{"ABC", 0, 2, "AB", 0},
    RemoveCase{"ABC", -1, 1, "AC", -1},
    RemoveCase{"ABC", 1, 3, "ABC", 1},     // outside the list: nothing happens
    RemoveCase{"ABC", 1, -1, "ABC", 1}));

struct MoveCase {
    std::string pages;
    int selected;
    int from;
    int to;
    std::string expectedOrder;
    int expectedSelected;
};

void PrintTo(const MoveCase& c, std::ostream* os)
{
    *os << c.pages << " sel " << c.selected << " move " << c.from << " to " << c.to;
}

class PageListMove : public testing::TestWithParam<MoveCase> {};

TEST_P(PageListMove, PageIsTakenOutAndReinserted)
{
    const MoveCase& c = GetParam();
    PageList list;
    fill(list, c.pages, c.selected);
    // The page is taken out first and then inserted at 'to' in the shortened list, clamped to its
    // end: "ABCD" moving 1 to 2 leaves "ACD", and B at index 2 gives "ACBD".
    list.move(c.from, c.to);
    EXPECT_EQ(order(list), c.expectedOrder);
    EXPECT_EQ(list.selected(), c.expectedSelected);
}

INSTANTIATE_TEST_SUITE_P(Table, PageListMove, testing::Values(
    MoveCase{"ABC", 0, 0, 2, "BCA", 2},    // forward: lands after the page that stood there
    MoveCase{"ABC", 2, 2, 0, "CAB", 0},    // backward: lands before it
    MoveCase{"ABC", 0, 0, 3, "BCA", 2},    // at the end: last
    MoveCase{"ABC", 0, 0, 99, "BCA", 2},   // past the end: last
    MoveCase{"ABCD", 1, 1, 2, "ACBD", 2},
    MoveCase{"ABC", 2, 0, 2, "BCA", 1},    // another page moves: the selection follows C
    MoveCase{"ABC", 0, 2, 0, "CAB", 1},
    MoveCase{"ABC", 1, 1, 1, "ABC", 1},
    MoveCase{"ABC", -1, -1, 2, "ABC", -1}, // no page to take out: nothing happens
    MoveCase{"ABC", 1, 3, 0, "ABC", 1}));

TEST(PageList, InsertKeepsTheSelectionOnItsPage)
{
    PageList list;
    fill(list, "ABC", 1);
    list.insert(1, letter('X'));   // before the selected page
    EXPECT_EQ(order(list), "AXBC");
    // X went in before B, so the selection moves from 1 to 2 to stay on B.
    EXPECT_EQ(list.selected(), 2);
    list.insert(4, letter('Y'));   // after it
    list.insert(-5, letter('Z'));  // clamped to the front
    list.insert(99, letter('W'));  // clamped to the end
    EXPECT_EQ(order(list), "ZAXBCYW");
    // Z at the front pushes B once more, from 2 to 3 in "ZAXBCYW"; Y and W land after B and leave
    // it in place.
    EXPECT_EQ(list.selected(), 3);
}

TEST(PageList, OutputSettingsReplaceOnlyPagesThatDiffer)
{
    PageList list;
    fill(list, "AB", -1);
    const OutputSettings target{PdfCompression::Jpeg, TiffCompression::Lzw};
    // Page 1 gets the target first, so page 0 is the only page that still differs when all are
    // set.
    list.replace(1, list.at(1)->withOutput(target));
    std::vector<int> replaced;
    // Connected only after the first replace, so the spy counts just what setOutputForAll does.
    QObject::connect(&list, &PageList::replaced, [&](int i) { replaced.push_back(i); });
    list.setOutputForAll(target);
    EXPECT_EQ(replaced, std::vector<int>{0});
    for (const PagePtr& p : list.snapshot())
        EXPECT_EQ(p->output(), target);
}

// ---- Scan run placement ----

struct RunCase {
    const char* name;
    std::string pages;
    int selected;
    bool insertMode;
    std::string scanned;
    std::string expectedOrder;
    int expectedSelected;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class ScanRunPlacement : public testing::TestWithParam<RunCase> {};

TEST_P(ScanRunPlacement, PagesKeepScanOrder)
{
    const RunCase& c = GetParam();
    PageList list;
    fill(list, c.pages, c.selected);
    ScanRun run(list, c.insertMode);
    run.deselectWhenAppending();
    run.startInserting();
    for (char p : c.scanned)
        run.insertAcquired(letter(p));
    EXPECT_EQ(order(list), c.expectedOrder);
    EXPECT_EQ(run.pagesAdded(), int(c.scanned.size()));
    // Appending selects the last added page, index 4 in "ABCXY"; inserting before B in "ABC" gives
    // "AXYBC" and selection 3, B's new index; with nothing scanned the old selection stays, or -1
    // for an empty list.
    EXPECT_EQ(run.selectionAfterRun(), c.expectedSelected);
}

// The last argument names each instance after its case, so results read as "EmptyAppend" and so on
// rather than by number.
INSTANTIATE_TEST_SUITE_P(Table, ScanRunPlacement, testing::Values(
    RunCase{"EmptyAppend", "", -1, false, "XYZ", "XYZ", 2},
    RunCase{"AppendDropsSelection", "ABC", 1, false, "XY", "ABCXY", 4},
    RunCase{"InsertBeforeSelected", "ABC", 1, true, "XY", "AXYBC", 3},
    RunCase{"InsertBeforeFirst", "ABC", 0, true, "X", "XABC", 1},
    RunCase{"InsertWithoutSelectionAppends", "ABC", -1, true, "XY", "ABCXY", 4},
    RunCase{"NothingScannedKeepsSelection", "ABC", 0, true, "", "ABC", 0},
    RunCase{"NothingScannedIntoEmptyList", "", -1, false, "", "", -1}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// ---- Settings file ----

class SettingsFile : public testing::Test {
protected:
    QTemporaryDir dir;
    // The tavimo subfolder does not exist at first; the tests show a write creates it, while
    // reading alone creates no file.
    QString path() const { return dir.filePath(QStringLiteral("tavimo/bracfg.ini")); }
    QString text() const
    {
        QFile f(path());
        // Gives an empty string when the file cannot be opened, so contains() checks then fail
        // instead of crashing.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Overwrites the whole file as another program would, behind the back of a ScanSettingsFile
    // already open on it.
    void writeText(const QString& t) const
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(t.toUtf8());
    }
};

TEST_F(SettingsFile, MissingKeysGiveDefaultsAndWriteNothing)
{
    ScanSettingsFile file(path());
    EXPECT_EQ(file.readInt(ScanSettingsFile::kXdpi, 100).value, 100);
    EXPECT_TRUE(file.readBool(ScanSettingsFile::kShowDialog, true).value);
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(SettingsFile, WritesGoStraightToTheFileWithTheKeysAsNamed)
{
    ScanSettingsFile file(path());
    file.writeInt(ScanSettingsFile::kDeviceIndex, -1);
    file.writeBool(ScanSettingsFile::kShowDialog, false);
    file.writeInt(ScanSettingsFile::kSelColorType, 1);
    const QString t = text();
    EXPECT_TRUE(t.contains(QStringLiteral("[lastuse]")));
    EXPECT_TRUE(t.contains(QStringLiteral("deviceIndex=-1")));
    EXPECT_TRUE(t.contains(QStringLiteral("showdialog=0")));
    // The section is [lastuse], and booleans are written as 0 and 1.
    EXPECT_TRUE(t.contains(QStringLiteral("SelColorType=1")));
}

TEST_F(SettingsFile, ReadsSeeChangesMadeByOthers)
{
    ScanSettingsFile file(path());
    file.writeInt(ScanSettingsFile::kXdpi, 7);
    EXPECT_EQ(file.readInt(ScanSettingsFile::kXdpi, 100).value, 7);
    // The file is read afresh on each call: 300 replaces the 7 just written, and showdialog=5
    // counts as true.
    writeText(QStringLiteral("[lastuse]\nxdpi=300\nshowdialog=5\n"));
    EXPECT_EQ(file.readInt(ScanSettingsFile::kXdpi, 100).value, 300);
    EXPECT_TRUE(file.readBool(ScanSettingsFile::kShowDialog, false).value);
}

TEST_F(SettingsFile, ValueThatIsNotAnIntegerIsRepairedWithTheDefault)
{
    ScanSettingsFile file(path());
    file.writeInt(ScanSettingsFile::kYdpi, 1);   // creates the folder
    // "abc" is no integer, so it gets the default and is written back as ydpi=100 with repaired
    // set; " 250 " still parses despite its spaces and is not marked repaired.
    writeText(QStringLiteral("[lastuse]\nydpi=abc\nxdpi= 250 \n"));
    const auto y = file.readInt(ScanSettingsFile::kYdpi, 100);
    EXPECT_EQ(y.value, 100);
    EXPECT_TRUE(y.repaired);
    EXPECT_TRUE(text().contains(QStringLiteral("ydpi=100")));
    const auto x = file.readInt(ScanSettingsFile::kXdpi, 100);
    EXPECT_EQ(x.value, 250);
    EXPECT_FALSE(x.repaired);
}

// What sits at the path is no settings file: it is moved aside whole, the defaults apply, and
// the file written afterwards is an ordinary one.
TEST_F(SettingsFile, SomethingElseAtThePathIsMovedAsideAndDefaultsApply)
{
    // Three things that are not a settings file: a FIFO, a directory, and a regular file whose
    // valid line is followed by kMaxSize spaces, so it is larger than kMaxSize; its xdpi=300 must
    // not be read.
    const std::function<void(const QString&)> makers[] = {
        [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
        [](const QString& p) { ASSERT_TRUE(QDir().mkpath(p)); },
        [](const QString& p) {
            QFile f(p);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            const QByteArray line("[lastuse]\nxdpi=300\n");
            f.write(line);
            f.write(QByteArray(int(ScanSettingsFile::kMaxSize), ' '));
        },
    };
    for (const auto& make : makers) {
        QFile::remove(path() + ".bad");
        // The .bad left by the previous maker may be a file or a directory, so both kinds are
        // removed.
        QDir(path() + ".bad").removeRecursively();
        // The maker needs the parent folder, which the fixture's temporary directory does not yet
        // contain.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).path()));
        make(path());
        ScanSettingsFile file(path());
        EXPECT_EQ(file.readInt(ScanSettingsFile::kXdpi, 100).value, 100);
        EXPECT_TRUE(QFileInfo::exists(path() + ".bad"));
        file.writeInt(ScanSettingsFile::kYdpi, 150);
        EXPECT_TRUE(QFileInfo(path()).isFile());
        EXPECT_EQ(file.readInt(ScanSettingsFile::kYdpi, 100).value, 150);
        // Each maker starts with nothing at the path.
        QFile::remove(path());
    }
}

TEST(SettingsFilePath, FollowsXdgConfigHome)
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/somewhere/cfg");
    EXPECT_EQ(ScanSettingsFile::defaultPath(), QStringLiteral("/somewhere/cfg/tavimo/bracfg.ini"));
    qunsetenv("XDG_CONFIG_HOME");
    // Without the variable the path falls under the home directory's .config folder; only the
    // ending is checked because the home directory varies.
    EXPECT_TRUE(ScanSettingsFile::defaultPath().endsWith(QStringLiteral("/.config/tavimo/bracfg.ini")));
    // The variable is restored only when it was set before the test.
    if (!saved.isNull())
        qputenv("XDG_CONFIG_HOME", saved);
}

// ---- Undo history ----

TEST(UndoHistoryLimit, PushingPastTheLimitDropsTheOldest)
{
    UndoHistory history;
    history.setLimit(7);
    // Widths 1 to 9 go in; with a limit of 7, widths 3 to 9 remain.
    for (int i = 0; i < 9; ++i)
        history.push(QImage(i + 1, 1, QImage::Format_Grayscale8));
    EXPECT_EQ(history.size(), 7);
    history.discardNewest();
    // discardNewest dropped width 9, so width 8 is now on top.
    EXPECT_EQ(history.pop().width(), 8);
    while (!history.isEmpty())
        EXPECT_GE(history.pop().width(), 3);   // widths 1 and 2 were dropped
    // Popping an empty history gives a null image rather than failing.
    EXPECT_TRUE(history.pop().isNull());
}

} // namespace
