// The trust files: every form a file on disk may take, the user's answers written atomically
// beside the keys the store does not manage, the administrator's file never written.
#include "trust/TrustStore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace tavimo {
namespace {

// Already in normalised form, so it can be compared with what the store writes.
const QString kSite = QStringLiteral("https://app.example.com");

// Each instance owns a fresh temporary folder, with the user's and one administrator's file under
// separate subfolders.
struct Folder {
    QTemporaryDir dir;
    QString user() const { return dir.path() + QStringLiteral("/user/tavimo/trust.json"); }
    QString system() const { return dir.path() + QStringLiteral("/etc/tavimo/trust.json"); }
    TrustStore::Paths paths() const { return {user(), {system()}}; }

    static void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        // A missing file reads as empty bytes.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// Pastes its arguments into the lists unquoted, so callers pass ready JSON values. For example,
// sites(R"("x")") gives {"sites": {"approved": ["x"], "blocked": []}}.
QByteArray sites(const char* approved, const char* blocked = "")
{
    return QByteArray(R"({"sites": {"approved": [)") + approved + R"(], "blocked": [)" + blocked + "]}}";
}

// Puts a folder or a FIFO at the user file's path instead of a regular file.
enum class Special { None, Directory, Fifo };

struct FileCase {
    const char* name;
    QByteArray content;
    Special special;
    SiteDecision expected; // for kSite
};

TEST(TrustStore, EveryFormOfTheUserFileGivesADecisionAndNeverStopsTheService)
{
    // Past the old 1 MiB limit: still a list of sites. Past the present one: not read.
    const QByteArray large = sites(R"("https://app.example.com")") + QByteArray(2 * 1024 * 1024, ' ');
    // The trailing whitespace keeps the JSON valid: only the size differs from the approved case.
    // huge adds kMaxBytes spaces, so it is certain to be over the limit.
    const QByteArray huge = sites(R"("https://app.example.com")") + QByteArray(TrustFile::kMaxBytes, ' ');
    const FileCase cases[] = {
        {"missing", {}, Special::None, SiteDecision::Unknown},
        {"approved", sites(R"("https://app.example.com")"), Special::None, SiteDecision::Approved},
        {"case, default port, slash", sites(R"("HTTPS://App.Example.COM:443/")"), Special::None, SiteDecision::Approved},
        {"another port is another site", sites(R"("https://app.example.com:8443")"), Special::None, SiteDecision::Unknown},
        {"blocked", sites("", R"("https://app.example.com")"), Special::None, SiteDecision::Blocked},
        {"blocked wins", sites(R"("https://app.example.com")", R"("https://APP.example.com")"), Special::None,
         SiteDecision::Blocked},
        {"entries that are no text", sites(R"(1, null, ["https://app.example.com"], {"a":1})"), Special::None,
         SiteDecision::Unknown},
        {"malformed", R"({"sites": {"approved": ["https://app.example.com"])", Special::None, SiteDecision::Unknown},
        {"an array", R"([{"sites": {"approved": ["https://app.example.com"]}}])", Special::None, SiteDecision::Unknown},
        {"sites not an object", R"({"sites": ["https://app.example.com"]})", Special::None, SiteDecision::Unknown},
        {"empty", "", Special::None, SiteDecision::Unknown},
        {"binary", QByteArray("\x00\xff\xfe{", 4), Special::None, SiteDecision::Unknown},
        {"large", large, Special::None, SiteDecision::Approved},
        {"huge", huge, Special::None, SiteDecision::Unknown},
        {"a folder", {}, Special::Directory, SiteDecision::Unknown},
        {"a FIFO", {}, Special::Fifo, SiteDecision::Unknown},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        // The parent folder must exist before the directory or FIFO can be made there.
        QDir().mkpath(f.user().section(QLatin1Char('/'), 0, -2));
        if (c.special == Special::Directory)
            QDir().mkpath(f.user());
        else if (c.special == Special::Fifo)
            ASSERT_EQ(mkfifo(QFile::encodeName(f.user()).constData(), 0600), 0);
        else if (std::string(c.name) != "missing")
            Folder::write(f.user(), c.content);
        TrustStore store(f.paths());
        EXPECT_EQ(store.decide(kSite), c.expected);
        // No case lets an unlisted origin through.
        EXPECT_EQ(store.decide(QStringLiteral("https://other.example")), SiteDecision::Unknown);
    }
}

TEST(TrustStore, OriginsAreComparedAsBrowsersSendThem)
{
    // The default port is dropped only where it matches the scheme (80 for http, 443 for https),
    // so https on 80 keeps it. Brackets stay on IPv6 hosts, spaces and trailing slashes go, "NULL"
    // becomes "null", and empty stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"https://App.Example.com", "https://app.example.com"},
        {" http://127.0.0.1:8000/ ", "http://127.0.0.1:8000"},
        {"http://example.com:80", "http://example.com"},
        {"https://example.com:80", "https://example.com:80"},
        {"http://[::1]:80", "http://[::1]"},
        {"http://[::1]", "http://[::1]"},
        {"NULL", "null"},
        {"", ""},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(TrustStore::normaliseOrigin(QString::fromUtf8(given)), QString::fromUtf8(expected)) << given;
}

TEST(TrustStore, AnswersAreWrittenAtomicallyBesideWhatTheStoreDoesNotManage)
{
    Folder f;
    // version, sites.note and tls are keys the store does not manage; they must come back
    // unchanged.
    Folder::write(f.user(), R"({"version": 3, "sites": {"approved": ["https://old.example"], "note": "x"},
                              "tls": {"unverifiedHosts": ["Files.Intranet.example"]}})");
    TrustStore store(f.paths());
    EXPECT_TRUE(store.approve(QStringLiteral("HTTPS://App.Example.com")));
    EXPECT_TRUE(store.block(QStringLiteral("http://evil.example")));
    // old.example moves from approved to blocked, leaving kSite as the only approved site.
    EXPECT_TRUE(store.block(QStringLiteral("https://old.example"))); // an answer replaces the last one

    const QJsonObject root = QJsonDocument::fromJson(Folder::read(f.user())).object();
    EXPECT_EQ(root.value(QStringLiteral("version")).toInt(), 3);
    const QJsonObject sitesPart = root.value(QStringLiteral("sites")).toObject();
    EXPECT_EQ(sitesPart.value(QStringLiteral("note")).toString(), QStringLiteral("x"));
    EXPECT_EQ(sitesPart.value(QStringLiteral("approved")).toVariant().toStringList(), QStringList{kSite});
    // Blocked sites in the order they were answered.
    EXPECT_EQ(sitesPart.value(QStringLiteral("blocked")).toVariant().toStringList(),
              (QStringList{QStringLiteral("http://evil.example"), QStringLiteral("https://old.example")}));
    EXPECT_EQ(root.value(QStringLiteral("tls")).toObject().value(QStringLiteral("unverifiedHosts")).toVariant().toStringList(),
              QStringList{QStringLiteral("Files.Intranet.example")});
    // The file keeps the host as written, while the store reports it in lower case.
    EXPECT_EQ(store.unverifiedHosts(), QStringList{QStringLiteral("files.intranet.example")});
    // no temporary file left beside it
    EXPECT_EQ(QDir(f.user().section(QLatin1Char('/'), 0, -2)).entryList(QDir::Files), QStringList{QStringLiteral("trust.json")});

    // the next run reads the answers back
    TrustStore next(f.paths());
    EXPECT_EQ(next.decide(kSite), SiteDecision::Approved);
    // Case and a trailing slash do not matter when reading back.
    EXPECT_EQ(next.decide(QStringLiteral("http://EVIL.example/")), SiteDecision::Blocked);

    // removing forgets it: asked again next time
    EXPECT_TRUE(next.remove(kSite));
    EXPECT_EQ(TrustStore(f.paths()).decide(kSite), SiteDecision::Unknown);

    // a first answer creates the folder and the file
    Folder fresh;
    TrustStore empty(fresh.paths());
    EXPECT_TRUE(empty.approve(kSite));
    EXPECT_EQ(TrustStore(fresh.paths()).decide(kSite), SiteDecision::Approved);
}

TEST(TrustStore, AnUnreadableUserFileIsNeverWrittenOverAndAnswersHoldForTheRun)
{
    // Two unreadable forms: truncated JSON and a file over kMaxBytes.
    for (const QByteArray& broken : {QByteArray(R"({"sites": {"approved": ["https://app.example.com"])"),
                                     sites(R"("https://app.example.com")") + QByteArray(TrustFile::kMaxBytes, ' ')}) {
        Folder f;
        Folder::write(f.user(), broken);
        TrustStore store(f.paths());
        // false means nothing was written, yet both answers take effect for this run, as the next
        // checks show.
        EXPECT_FALSE(store.block(QStringLiteral("http://evil.example")));
        EXPECT_FALSE(store.approve(QStringLiteral("https://new.example")));
        EXPECT_EQ(store.decide(QStringLiteral("http://evil.example")), SiteDecision::Blocked);
        EXPECT_EQ(store.decide(QStringLiteral("https://new.example")), SiteDecision::Approved);
        // The broken bytes are left exactly as they were.
        EXPECT_EQ(Folder::read(f.user()), broken);
        EXPECT_EQ(QDir(f.user().section(QLatin1Char('/'), 0, -2)).entryList(QDir::Files), QStringList{"trust.json"});

        // Mended by hand: what it holds counts again, and answers are written from then on.
        Folder::write(f.user(), sites(R"("https://app.example.com")"));
        // The same store sees the mended file without being rebuilt.
        EXPECT_EQ(store.decide(kSite), SiteDecision::Approved);
        EXPECT_TRUE(store.block(QStringLiteral("http://evil.example")));
        EXPECT_EQ(TrustStore(f.paths()).decide(kSite), SiteDecision::Approved);
        EXPECT_EQ(TrustStore(f.paths()).decide(QStringLiteral("http://evil.example")), SiteDecision::Blocked);
    }
}

TEST(TrustStore, AFullFileTakesNoMoreRefusalsButEveryApprovalAndLosesNothing)
{
    Folder f;
    QByteArray blocked;
    // kMaxWrittenSites - 1 blocked sites plus the one approved site make kMaxWrittenSites entries:
    // the file is full.
    for (int i = 0; i < TrustStore::kMaxWrittenSites - 1; ++i)
        blocked += (i ? ",\"" : "\"") + QByteArray("https://s") + QByteArray::number(i) + ".example\"";
    Folder::write(f.user(), sites(R"("https://app.example.com")", blocked.constData()));
    TrustStore store(f.paths());
    EXPECT_FALSE(store.block(QStringLiteral("https://one-too-many.example"))); // the file is full now
    EXPECT_EQ(store.decide(QStringLiteral("https://one-too-many.example")), SiteDecision::Blocked);
    // An approval is written even though the file is full.
    EXPECT_TRUE(store.approve(QStringLiteral("https://wanted.example")));
    // A site already listed changes state without adding an entry.
    EXPECT_TRUE(store.block(QStringLiteral("https://app.example.com"))); // a site already in it changes
    EXPECT_TRUE(store.approve(QStringLiteral("https://app.example.com")));

    TrustStore nextRun(f.paths());
    // The refusal over the limit was never written.
    EXPECT_EQ(nextRun.decide(QStringLiteral("https://one-too-many.example")), SiteDecision::Unknown);
    EXPECT_EQ(nextRun.decide(QStringLiteral("https://wanted.example")), SiteDecision::Approved);
    EXPECT_EQ(nextRun.decide(kSite), SiteDecision::Approved);
    for (int i = 0; i < TrustStore::kMaxWrittenSites - 1; ++i)
        ASSERT_EQ(nextRun.decide(QStringLiteral("https://s%1.example").arg(i)), SiteDecision::Blocked) << i;
}

TEST(TrustStore, TheAdministratorsFileIsReadNeverWritten)
{
    Folder f;
    // The administrator approves app and both, and blocks ads.
    const QByteArray system = sites(R"("https://app.example.com", "https://both.example")", R"("https://ads.example")");
    Folder::write(f.system(), system);
    TrustStore store(f.paths());
    EXPECT_EQ(store.decide(kSite), SiteDecision::Approved);
    EXPECT_EQ(store.decide(QStringLiteral("https://ads.example")), SiteDecision::Blocked);

    // the user can refuse what the administrator approved (blocked wins), not the reverse
    store.block(QStringLiteral("https://both.example"));
    store.approve(QStringLiteral("https://ads.example"));
    EXPECT_EQ(store.decide(QStringLiteral("https://both.example")), SiteDecision::Blocked);
    EXPECT_EQ(store.decide(QStringLiteral("https://ads.example")), SiteDecision::Blocked);
    // removing an administrator's site does not touch their file
    store.remove(kSite);
    EXPECT_EQ(store.decide(kSite), SiteDecision::Approved);
    EXPECT_EQ(Folder::read(f.system()), system);

    bool listed = false;
    // sites() reports where each entry comes from and its state.
    for (const TrustedSite& site : store.sites()) {
        if (site.origin == kSite) {
            listed = true;
            EXPECT_TRUE(site.system);
            EXPECT_TRUE(site.approved);
        }
    }
    EXPECT_TRUE(listed);
}

TEST(TrustStore, NullOriginAndUnansweredQuestionsLastForTheRunOnly)
{
    Folder f;
    TrustStore store(f.paths());
    EXPECT_TRUE(store.approve(QStringLiteral("null")));
    // Blocked for this run without a question being answered.
    store.blockForRun(QStringLiteral("https://slow.example"));
    EXPECT_EQ(store.decide(QStringLiteral("null")), SiteDecision::Approved);
    EXPECT_EQ(store.decide(QStringLiteral("https://slow.example")), SiteDecision::Blocked);
    // Neither call creates the user file.
    EXPECT_FALSE(QFile::exists(f.user()));

    TrustStore nextRun(f.paths());
    EXPECT_EQ(nextRun.decide(QStringLiteral("null")), SiteDecision::Unknown);
    EXPECT_EQ(nextRun.decide(QStringLiteral("https://slow.example")), SiteDecision::Unknown);
}

TEST(TrustStore, AnEditOnDiskIsSeenWithoutARestart)
{
    Folder f;
    TrustStore store(f.paths());
    EXPECT_EQ(store.decide(kSite), SiteDecision::Unknown);
    // Written after the store was built: decide sees it without a restart.
    Folder::write(f.user(), sites(R"("https://app.example.com")"));
    EXPECT_EQ(store.decide(kSite), SiteDecision::Approved);
    // The administrator's block beats the user's approval.
    Folder::write(f.system(), sites("", R"("https://app.example.com")"));
    EXPECT_EQ(store.decide(kSite), SiteDecision::Blocked);
}

TEST(TrustStore, DefaultPathsFollowXdg)
{
    // The relative entry is dropped, the trailing slash goes, and the repeated /opt/xdg appears
    // once, in first-seen order.
    qputenv("XDG_CONFIG_HOME", "/home/u/.cfg");
    qputenv("XDG_CONFIG_DIRS", "/opt/xdg:relative:/etc/xdg/:/opt/xdg");
    TrustStore::Paths paths = TrustStore::defaultPaths();
    EXPECT_EQ(paths.userFile, QStringLiteral("/home/u/.cfg/tavimo/trust.json"));
    EXPECT_EQ(paths.systemFiles,
              (QStringList{QStringLiteral("/opt/xdg/tavimo/trust.json"), QStringLiteral("/etc/xdg/tavimo/trust.json")}));
    // Without XDG_CONFIG_DIRS the only system file is under /etc/xdg.
    qunsetenv("XDG_CONFIG_DIRS");
    paths = TrustStore::defaultPaths();
    EXPECT_EQ(paths.systemFiles, QStringList{QStringLiteral("/etc/xdg/tavimo/trust.json")});
    // Unset so the made-up home does not reach later tests in this process.
    qunsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace tavimo
