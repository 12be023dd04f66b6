// The service and its window in one process: edits in the scanning window reach a WebSocket client as
// "imageEdited" pushes (one for the edit, one for the undo), through the real listener.
#include "page/Page.h"
#include "gui/FrameScaner.h"
#include "session/PageDocument.h"
#include "session/PageList.h"
#include "session/ScanSession.h"
#include "service/Service.h"
#include "shell/MainWindow.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>
#include <thread>

using namespace tavimo;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

class EditPushesTest : public QObject {
    Q_OBJECT
private slots:
    void editAndUndoArePushed();
};

void EditPushesTest::editAndUndoArePushed()
{
    // The profile file lists no devices. The config and runtime folders are pointed into the
    // temporary directory before the service starts.
    QTemporaryDir dir;
    QFile profile(dir.filePath(QStringLiteral("profile.json")));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    profile.write(R"({"devices":[]})");
    profile.close();
    qputenv("TAVIMO_VIRTUAL_SCANNER", profile.fileName().toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());

    Service service;
    Tfrmmain window(service, {});
    // FormCreate starts the window. The test then waits up to 30 seconds for the WebSocket
    // listener to report a port.
    window.FormCreate();
    QTRY_VERIFY_WITH_TIMEOUT(!service.webSocketPorts().empty(), 30000);
    // A gradient image, so a quarter turn changes its bytes; the second page is its mirror.
    QImage image(64, 48, QImage::Format_RGB888);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, 100));
    ScanSession& session = window.session();
    session.pages().append(Page::create(image));
    session.pages().append(Page::create(image.mirrored()));
    session.document().setHasResults(true);
    // Page 1 is selected and shown, so the edits below apply to it.
    session.pages().setSelected(1);
    window.FrameScaner1->showPage(1);

    // The client: asks for page 1 as it is, then reads the reply and two pushes.
    std::mutex mutex;
    std::vector<std::string> received;
    std::string failure;
    const unsigned short port = service.webSocketPorts().front();
    // The client blocks on its reads, so it runs on its own thread while QTRY keeps the main loop
    // turning.
    std::thread client([&] {
        try {
            asio::io_context io;
            websocket::stream<asio::ip::tcp::socket> ws(io);
            asio::ip::tcp::resolver resolver(io);
            asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
            ws.handshake("127.0.0.1:" + std::to_string(port), "/");
            ws.text(true);
            ws.write(asio::buffer(std::string(R"({"cmd_type":"getImageById","index":1})")));
            for (int i = 0; i < 3; ++i) {
                boost::beast::flat_buffer buffer;
                ws.read(buffer);
                std::lock_guard lock(mutex);
                received.push_back(boost::beast::buffers_to_string(buffer.data()));
            }
            ws.close(websocket::close_code::normal);
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex);
            failure = e.what();
        }
    });
    const auto count = [&] {
        std::lock_guard lock(mutex);
        // A client failure adds 100 to the count, so the waits below can never match and fail
        // instead.
        return received.size() + (failure.empty() ? 0 : 100);
    };
    // The first reply proves the client is connected before any edit is made.
    QTRY_COMPARE_WITH_TIMEOUT(count(), size_t(1), 30000);   // the reply: the client is connected

    window.FrameScaner1->rotateClockwise();
    window.FrameScaner1->undoEdit();
    QTRY_COMPARE_WITH_TIMEOUT(count(), size_t(3), 30000);
    client.join();
    QVERIFY2(failure.empty(), failure.c_str());

    const auto before = nlohmann::json::parse(received[0]);
    // ordered_json keeps the keys in the order they arrived, so the key order is checked as sent.
    const auto edited = nlohmann::ordered_json::parse(received[1]);
    const auto undone = nlohmann::ordered_json::parse(received[2]);
    for (const auto& push : {edited, undone}) {
        std::vector<std::string> keys;
        for (const auto& item : push.items())
            keys.push_back(item.key());
        QCOMPARE(keys, (std::vector<std::string>{"cmd_type", "imageIndex", "imageBase64"}));
        QCOMPARE(push["cmd_type"].get<std::string>(), std::string("imageEdited"));
        QCOMPARE(push["imageIndex"].get<int>(), 1);
    }
    // The edit pushes the turned page; the undo pushes the page as it was, to the byte.
    QVERIFY(edited["imageBase64"] != before["imageBase64"]);
    QCOMPARE(undone["imageBase64"].get<std::string>(), before["imageBase64"].get<std::string>());
    // After the undo, the session's page 1 is again the mirrored image.
    QCOMPARE(session.pages().at(1)->image(), image.mirrored());
}

QTEST_MAIN(EditPushesTest)
#include "test_edit_pushes.moc"
