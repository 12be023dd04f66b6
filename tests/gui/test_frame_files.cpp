// The scanning frame's open, save and print buttons, the multi-page file load of the open-file
// command, and a download into the list (a real local HTTP server) with the progress bar.
#include "FrameTestSupport.h"
#include "ScriptedPrompts.h"

#include "output/DocumentReader.h"
#include "session/PageDocument.h"
#include "output/PdfWriter.h"
#include "output/TiffWriter.h"
#include "platform/net/DocumentDownloader.h"
#include "gui/ImageViewer.h"
#include "gui/FrameScaner.h"

#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// Prompts whose file dialogs answer with the names the test gives.
class FilePrompts : public ScriptedPrompts {
public:
    QString openAnswer;
    QStringList openAnswers;
    QString saveAnswer;
    QString openFile(QWidget*, const QString&, const QString&) override { return openAnswer; }
    QStringList openFiles(QWidget*, const QString&, const QString&) override { return openAnswers; }
    QString saveFile(QWidget*, const QString&, const QString&) override { return saveAnswer; }
};

void writeBytes(const QString& path, const std::string& bytes)
{
    std::ofstream f(path.toStdString(), std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// Letter pages as a document file.
QString documentOf(const QTemporaryDir& dir, const char* name, const char* letters)
{
    std::vector<PagePtr> pages;
    for (const char* c = letters; *c; ++c)
        pages.push_back(Page::create(letterPage(*c)->image(), 100, 100,
                                     OutputSettings{PdfCompression::Lossless, TiffCompression::None}));
    const QString path = dir.filePath(QString::fromLatin1(name));
    const bool pdf = path.endsWith(QLatin1String(".pdf"));
    writeBytes(path, pdf ? writePdfDocument(pages) : writeTiffDocument(pages));
    return path;
}

QString imageOf(const QTemporaryDir& dir, const char* name, char letter)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    letterPage(letter)->image().save(path);
    return path;
}

// Waits for the session to finish a load started by start(); true when it did.
bool loaded(TFrameScaner&, const std::function<void(std::function<void(bool)>)>& start, bool* ok = nullptr)
{
    bool done = false;
    start([&](bool result) {
        done = true;
        if (ok)
            *ok = result;
    });
    return QTest::qWaitFor([&] { return done; }, 60000);
}

bool everyPageHasOutputSettings(const PageList& list)
{
    for (const PagePtr& p : list.snapshot())
        if (!(p->output() == OutputSettings{PdfCompression::Jpeg, TiffCompression::Lzw}))
            return false;
    return true;
}

// python3 -m http.server on a folder, on a free port of the loopback.
class FolderServer {
public:
    explicit FolderServer(const QString& folder)
    {
        m_process.setWorkingDirectory(folder);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                         QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("0")});
        // The port stays 0 (and the test fails) when the server never says where it listens.
        const bool listening = QTest::qWaitFor([this] {
            m_out += m_process.readAllStandardOutput();
            return m_out.contains(" port ");
        }, 20000);
        if (!listening)
            return;
        const QList<QByteArray> words = m_out.split(' ');
        const qsizetype at = words.indexOf("port");
        if (at >= 0 && at + 1 < words.size())
            m_port = words[at + 1].toInt();
    }
    ~FolderServer()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    QString url(const QString& name) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(name); }
    int port() const { return m_port; }

private:
    QProcess m_process;
    QByteArray m_out;
    int m_port = 0;
};

} // namespace

class FrameFilesTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_prompts = new FilePrompts;
        m_frame = new TFrameScaner;
    }
    void cleanup()
    {
        delete m_frame;
        delete m_prompts;
    }

    void openButtonPlacesDocumentsAndImages();
    void openButtonReportsAnUnreadableFile();
    void multiSelectLoadsEachFileInTurn();
    void multiPageFileLoad();
    void saveButtonWritesAllPages();
    void printButtonsPrintOnePagePerSheet();
    void downloadFillsTheListAndTheBarReturns();
    void downloadSizeCap();

private:
    FilePrompts* m_prompts = nullptr;
    TFrameScaner* m_frame = nullptr;
    QTemporaryDir m_dir;
};

void FrameFilesTest::openButtonPlacesDocumentsAndImages()
{
    TFrameScaner& f = *m_frame;
    ScanSession& s = f.session();
    struct Step {
        QString file;
        int selected;
        bool insertMode;
        QString expected;      // letters of the list afterwards
        int selectedAfter;
        char shown;            // the viewer's page ('-': unchanged)
    };
    fill(f.pages(), "AB", -1);
    const QList<Step> steps{
        // A document without selection: at the end, in file order.
        {documentOf(m_dir, "cde.tiff", "CDE"), -1, false, QStringLiteral("ABCDE"), -1, '-'},
        // A document with page 1 selected: before it, in file order.
        {documentOf(m_dir, "fg.pdf", "FG"), 1, false, QStringLiteral("AFGBCDE"), 3, '-'},
        // An image in insert mode with page 2 selected: before it, and shown.
        {imageOf(m_dir, "h.png", 'H'), 2, true, QStringLiteral("AFHGBCDE"), 2, 'H'},
        // An image without insert mode: last, and shown.
        {imageOf(m_dir, "i.bmp", 'I'), 0, false, QStringLiteral("AFHGBCDEI"), 8, 'I'},
    };
    for (const Step& step : steps) {
        f.pages().setSelected(step.selected);
        s.setInsertMode(step.insertMode);
        m_prompts->openAnswer = step.file;
        QSignalSpy counted(&s.document(), &PageDocument::countChanged);
        f.openFile();
        QVERIFY(counted.wait(60000));
        QCOMPARE(order(f.pages()), step.expected);
        QCOMPARE(f.pages().selected(), step.selectedAfter);
        if (step.shown != '-')
            QCOMPARE(letterOf(f.ui().ImageEnView1->image()), step.shown);
        QCOMPARE(f.ui().lblCountLabel->text(), QStringLiteral("数量:%1").arg(step.expected.size()));
        QVERIFY(s.document().hasResults());
        QVERIFY(everyPageHasOutputSettings(f.pages()));
    }
    QCOMPARE(s.document().lastDocumentRead(), DocumentFormat::Pdf);
    // Cancelled: nothing happens.
    m_prompts->openAnswer.clear();
    f.openFile();
    QTest::qWait(50);
    QCOMPARE(f.pages().count(), 9);
}

void FrameFilesTest::openButtonReportsAnUnreadableFile()
{
    TFrameScaner& f = *m_frame;
    fill(f.pages(), "AB", 0);
    writeBytes(m_dir.filePath(QStringLiteral("broken.pdf")), "%PDF-1.4 nothing else");
    for (const QString& name : {m_dir.filePath(QStringLiteral("missing.png")), m_dir.filePath(QStringLiteral("broken.pdf"))}) {
        m_prompts->openAnswer = name;
        QSignalSpy failed(&f.session().document(), &PageDocument::loadFailed);
        f.openFile();
        QVERIFY(failed.wait(60000));
        QCOMPARE(order(f.pages()), QStringLiteral("AB"));
        QVERIFY(m_prompts->texts().last().contains(name));
    }
    QVERIFY(!f.session().document().hasResults());
}

void FrameFilesTest::multiSelectLoadsEachFileInTurn()
{
    TFrameScaner& f = *m_frame;
    const QStringList chosen{documentOf(m_dir, "jk.tif", "JK"), imageOf(m_dir, "l.bmp", 'L'),
                             imageOf(m_dir, "m.png", 'M'), documentOf(m_dir, "n.pdf", "N")};
    // Without a selection everything goes last; with insert mode and a page selected, everything
    // goes before that page: in both cases in the order chosen.
    const struct {
        int selected;
        bool insertMode;
        QString expected;
    } cases[] = {{-1, false, QStringLiteral("ABJKLMN")}, {1, true, QStringLiteral("AJKLMNB")}};
    for (const auto& c : cases) {
        f.pages().clear();
        fill(f.pages(), "AB", c.selected);
        f.session().setInsertMode(c.insertMode);
        m_prompts->openAnswers = chosen;
        f.openFiles();
        QVERIFY(QTest::qWaitFor([&] { return f.pages().count() == 7; }, 60000));
        QTest::qWait(50);
        QCOMPARE(order(f.pages()), c.expected);
    }
    QVERIFY(m_prompts->asked.empty());
    // Cancelled: nothing happens.
    m_prompts->openAnswers.clear();
    f.openFiles();
    QTest::qWait(50);
    QCOMPARE(f.pages().count(), 7);
}

void FrameFilesTest::multiPageFileLoad()
{
    ScanSession& s = m_frame->session();
    fill(s.pages(), "AB", 1);
    bool ok = false;
    QVERIFY(loaded(*m_frame, [&](auto done) { s.document().loadFileIntoList(documentOf(m_dir, "cd.pdf", "CD"), done); }, &ok));
    QVERIFY(ok);
    QCOMPARE(order(s.pages()), QStringLiteral("ACDB"));
    QCOMPARE(s.pages().selected(), 3);   // still the same page
    QVERIFY(s.document().hasResults());
    // Pages keep what their file carried: no output settings are given.
    QCOMPARE(s.pages().at(1)->output().tiff, TiffCompression::None);
    // The frames of an animation: with a page selected each goes before it (so last frame
    // first); without a selection they are appended in order.
    const QByteArray gif = QByteArray::fromHex(
        "47494638396101000100000000"                                      // 1 x 1, no global colours
        "21f904000a000000" "2c000000000100010080" "ff0000ff0000" "0202440100"   // red frame
        "21f904000a000000" "2c000000000100010080" "0000ff0000ff" "0202440100"   // blue frame
        "3b");
    const QString anim = m_dir.filePath(QStringLiteral("anim.gif"));
    writeBytes(anim, gif.toStdString());
    const struct {
        int selected;
        QList<QColor> colours;   // pages 4 and 5 of the list afterwards (or 2 and 3)
        int at;
    } frameCases[] = {{3, {Qt::blue, Qt::red}, 3}, {-1, {Qt::red, Qt::blue}, 6}};
    for (const auto& c : frameCases) {
        s.pages().setSelected(c.selected);
        QVERIFY(loaded(*m_frame, [&](auto done) { s.document().loadFileIntoList(anim, done); }, &ok));
        QVERIFY(ok);
        QCOMPARE(s.pages().at(c.at)->image().pixelColor(0, 0), c.colours[0]);
        QCOMPARE(s.pages().at(c.at + 1)->image().pixelColor(0, 0), c.colours[1]);
    }
    QCOMPARE(order(s.pages()).left(3), QStringLiteral("ACD"));
    QCOMPARE(s.pages().count(), 8);
    // An extension of no known format loads nothing, and that is no failure.
    writeBytes(m_dir.filePath(QStringLiteral("notes.xyz")), "text");
    QVERIFY(loaded(*m_frame, [&](auto done) { s.document().loadFileIntoList(m_dir.filePath(QStringLiteral("notes.xyz")), done); }, &ok));
    QVERIFY(ok);
    QCOMPARE(s.pages().count(), 8);
    // A file that cannot be read fails.
    QVERIFY(loaded(*m_frame, [&](auto done) { s.document().loadFileIntoList(m_dir.filePath(QStringLiteral("nope.tif")), done); }, &ok));
    QVERIFY(!ok);
    QCOMPARE(s.pages().count(), 8);
}

void FrameFilesTest::saveButtonWritesAllPages()
{
    TFrameScaner& f = *m_frame;
    // Nothing to save: the person is told, no dialog.
    f.saveAllPages();
    QCOMPARE(m_prompts->texts(), QStringList{QStringLiteral("当前没有扫描结果!")});

    fill(f.pages(), "ABC", 0);
    m_prompts->saveAnswer = m_dir.filePath(QStringLiteral("out/all"));
    f.saveAllPages();
    const QString written = m_dir.filePath(QStringLiteral("out/all.tiff"));
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(written).size() > 0; }, 60000));
    QTest::qWait(50);
    QCOMPARE(readDocumentFile(written, DocumentFormat::Tiff).size(), std::size_t(3));

    // A file that is no document is not replaced, and the person hears of it.
    const QString letter = m_dir.filePath(QStringLiteral("letter.pdf"));
    writeBytes(letter, "Dear friend");
    m_prompts->saveAnswer = letter;
    const std::size_t before = m_prompts->asked.size();
    f.saveAllPages();
    QVERIFY(QTest::qWaitFor([&] { return m_prompts->asked.size() > before; }, 60000));
    QVERIFY(m_prompts->texts().last().contains(letter));
    QFile file(letter);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Dear friend"));
}

void FrameFilesTest::printButtonsPrintOnePagePerSheet()
{
    TFrameScaner& f = *m_frame;
    fill(f.pages(), "ABC", 1);
    f.showPage(1);
    // The preview asks for the pages on its printer: here a PDF file.
    QString target;
    m_prompts->onDialog = [&](QDialog& dialog) {
        auto* preview = qobject_cast<QPrintPreviewDialog*>(&dialog);
        if (!preview)
            return false;
        QPrinter* printer = preview->printer();
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(target);
        emit preview->paintRequested(printer);
        return true;
    };
    const struct {
        const char* file;
        std::function<void()> click;
        int sheets;
    } cases[] = {
        {"all.pdf", [&] { f.printAllPages(); }, 3},
        {"one.pdf", [&] { f.printShownPage(); }, 1},
    };
    for (const auto& c : cases) {
        target = m_dir.filePath(QString::fromLatin1(c.file));
        c.click();
        const std::vector<PagePtr> sheets = readDocumentFile(target, DocumentFormat::Pdf);
        QCOMPARE(int(sheets.size()), c.sheets);
        // Each sheet holds its page, fitted: the middle of the sheet has the page's colour.
        for (int i = 0; i < c.sheets; ++i) {
            const QImage sheet = sheets[std::size_t(i)]->image();
            const char expected = c.sheets == 1 ? 'B' : char('A' + i);
            const QColor middle = sheet.pixelColor(sheet.width() / 2, sheet.height() / 2);
            const QColor want = letterColour(expected);
            QVERIFY2(std::abs(middle.red() - want.red()) < 12 && std::abs(middle.green() - want.green()) < 12,
                     c.file);
        }
    }
}

void FrameFilesTest::downloadFillsTheListAndTheBarReturns()
{
    TFrameScaner& f = *m_frame;
    documentOf(m_dir, "abc.pdf", "ABC");
    FolderServer server(m_dir.path());
    QVERIFY(server.port() > 0);
    fill(f.pages(), "XY", 1);
    f.ui().ImageEnView1->setMouseMode(ImageViewer::MouseMode::RectangleSelection);

    QSignalSpy begun(&f.session().document(), &PageDocument::downloadBegin);
    bool ok = false;
    QVERIFY(loaded(f, [&](auto done) { f.session().document().loadPagesFromUrl(server.url(QStringLiteral("abc.pdf")), done); }, &ok));
    QVERIFY(ok);
    QCOMPARE(order(f.pages()), QStringLiteral("ABC"));
    QCOMPARE(f.pages().selected(), 0);
    QCOMPARE(letterOf(f.ui().ImageEnView1->image()), 'A');
    QCOMPARE(f.ui().ImageEnView1->mouseMode(), ImageViewer::MouseMode::Zoom);
    QCOMPARE(f.ui().lblCountLabel->text(), QStringLiteral("数量:3"));
    QVERIFY(begun.size() >= 1);
    QCOMPARE(f.ui().pb1->maximum(), 100);
    QCOMPARE(f.ui().pb1->value(), 0);
    QVERIFY(f.session().document().hasResults());

    // A failed download leaves the list empty and still refreshes the label.
    QVERIFY(loaded(f, [&](auto done) { f.session().document().loadPagesFromUrl(server.url(QStringLiteral("missing.pdf")), done); }, &ok));
    QVERIFY(!ok);
    QCOMPARE(f.pages().count(), 0);
    QVERIFY(!f.ui().ImageEnView1->hasImage());
    QCOMPARE(f.ui().lblCountLabel->text(), QStringLiteral("数量:0"));
}

void FrameFilesTest::downloadSizeCap()
{
    writeBytes(m_dir.filePath(QStringLiteral("big.bin")), std::string(5000, 'x'));
    FolderServer server(m_dir.path());
    const std::string out = m_dir.filePath(QStringLiteral("got.bin")).toStdString();
    auto any = [](std::int64_t, std::int64_t) { return true; };
    QVERIFY(net::DocumentDownloader({}, 6000).download(server.url(QStringLiteral("big.bin")).toStdString(), out, any));
    QCOMPARE(QFileInfo(QString::fromStdString(out)).size(), 5000);
    QVERIFY(!net::DocumentDownloader({}, 4000).download(server.url(QStringLiteral("big.bin")).toStdString(), out, any));
    // Cancelled by its progress.
    QVERIFY(!net::DocumentDownloader({}, 6000).download(server.url(QStringLiteral("big.bin")).toStdString(), out,
                                                         [](std::int64_t, std::int64_t) { return false; }));
}

QTEST_MAIN(FrameFilesTest)
#include "test_frame_files.moc"
