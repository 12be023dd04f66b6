// The document endpoint answers from other threads while the GUI thread changes the page list:
// every response must be a complete document of one state the list really had, or the empty
// response of an empty list.

#include "platform/net/HttpServer.h"
#include "platform/net/NetworkThread.h"
#include "output/PdfWriter.h"
#include "output/TiffWriter.h"
#include "protocol/DocumentEndpoint.h"
#include "session/PageList.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace tavimo;
namespace http = boost::beast::http;

namespace {

// Size, hue, square position and pixel format all follow n, so the pool's pages differ from one
// another. Formats go by n % 3, so n = 3 is a 72-pixel-wide RGB888 page again, after Mono at n =
// 2.
PagePtr fixturePage(int n)
{
    const QImage::Format formats[] = {QImage::Format_RGB888, QImage::Format_Grayscale8, QImage::Format_Mono};
    QImage image(48 + 8 * n, 64, QImage::Format_RGB888);
    image.fill(QColor::fromHsv(n * 70 % 360, 200, 230));
    QPainter(&image).fillRect(4 * n, 8, 10, 10, Qt::black);
    return Page::create(image.convertToFormat(formats[n % 3]), 100, 100,
                        OutputSettings{PdfCompression::Jpeg, TiffCompression::Lzw});
}

// Only what the checks read: whether an Access-Control-Allow-Origin header came at all (its value
// is not looked at), the content type and the body.
struct Response {
    bool cors = false;
    std::string contentType;
    std::string body;
};

// Each call opens its own connection and reads one whole response, so the four clients never share
// a stream.
Response fetch(uint16_t port, const std::string& target, http::verb verb)
{
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    http::request<http::empty_body> request{verb, target, 11};
    request.set(http::field::host, "127.0.0.1");
    http::write(stream, request);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Raised so that a large document body is not refused by the parser's default body limit.
    parser.body_limit(1 << 30);
    http::read(stream, buffer, parser);
    auto& response = parser.get();
    Response out;
    out.cors = response.find("Access-Control-Allow-Origin") != response.end();
    if (auto it = response.find(http::field::content_type); it != response.end())
        out.contentType = std::string(it->value());
    out.body = std::move(response.body());
    return out;
}

} // namespace

TEST(DocumentEndpoint, ResponsesAreWholeDocumentsOfRealStatesWhileTheListChanges)
{
    std::vector<PagePtr> pool;
    for (int n = 0; n < 4; ++n)
        pool.push_back(fixturePage(n));

    // The states the list goes through, in order: growing, shrinking from the front, empty.
    std::vector<std::vector<PagePtr>> states;
    // With four pages the states are {0}, {0,1}, {0,1,2}, {0,1,2,3}, {1,2,3}, {2,3} and {3}. These
    // are the same seven the GUI loop below passes through; its empty state is checked as an empty
    // body instead.
    for (size_t n = 1; n <= pool.size(); ++n)
        states.emplace_back(pool.begin(), pool.begin() + long(n));
    for (size_t n = 1; n < pool.size(); ++n)
        states.emplace_back(pool.begin() + long(n), pool.end());
    // Every document a real state can give, built beforehand. A response counts as whole only when
    // its body equals one of these byte for byte.
    std::set<std::string> pdfs, tiffs;
    for (const auto& state : states) {
        pdfs.insert(writePdfDocument(state));
        tiffs.insert(writeTiffDocument(state));
    }

    PageList pages;
    net::NetworkThread network;
    network.start();
    net::HttpServer server(network);
    // Documents go through files, as the service sends them; the server removes each file.
    QTemporaryDir files;
    std::atomic<int> fileNumber{0};
    // Each request takes one snapshot of the list and is answered from it alone. The atomic
    // counter gives each request its own file name even when handlers overlap.
    server.handler = [&pages, &files, &fileNumber](const net::HttpRequest& request) {
        const std::string path = files.filePath(QString::number(++fileNumber)).toStdString();
        DocumentReply document = documentFileResponse(pages.snapshot(), request.path, path);
        net::HttpResponse response;
        response.contentType = std::move(document.contentType);
        response.extraHeaders = std::move(document.headers);
        response.body = std::move(document.body);
        response.bodyFile = std::move(document.bodyFile);
        return response;
    };
    // Port 0 lets the system pick a free port, which boundPorts then reports.
    server.addBinding("127.0.0.1", 0);
    server.start();
    const uint16_t port = server.boundPorts().at(0);

    std::atomic<bool> done{false};
    std::atomic<int> documents{0}, empties{0};
    std::vector<std::string> failures;
    std::mutex failuresMutex;
    std::vector<std::thread> clients;
    // Clients 0 and 1 use GET, 2 and 3 use POST. Even clients ask for "/pdf" with a query string,
    // odd ones for "/tiff", so both methods and both kinds run at once.
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            const bool pdf = c % 2 == 0;
            const http::verb verb = c < 2 ? http::verb::get : http::verb::post;
            while (!done) {
                Response r = fetch(port, pdf ? "/pdf?x=1" : "/tiff", verb);
                std::string problem;
                // An empty body must come without the extra headers. A document must carry them
                // and the right content type; when both checks fail, the later message is the one
                // kept.
                if (r.body.empty()) {
                    if (r.cors)
                        problem = "empty document with the extra headers";
                    ++empties;
                } else {
                    const auto& expected = pdf ? pdfs : tiffs;
                    if (!expected.count(r.body))
                        problem = "a document of no state the list had";
                    if (r.contentType != (pdf ? "application/pdf" : "application/tiff") || !r.cors)
                        problem = "wrong headers";
                    ++documents;
                }
                if (!problem.empty()) {
                    std::lock_guard lock(failuresMutex);
                    failures.push_back(problem);
                }
            }
        });
    }

    // The GUI thread's side: change the list through the same states over and over, holding
    // each state a moment so that the clients see many of them.
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::microseconds(300)); };
    // Stops after 3000 rounds, or as soon as the clients have counted 300 documents.
    for (int round = 0; round < 3000 && documents < 300; ++round) {
        for (const PagePtr& page : pool) {
            pages.append(page);
            pause();
        }
        for (size_t n = 1; n < pool.size(); ++n) {
            pages.remove(0);
            pause();
        }
        pages.clear();
        pause();
    }
    // Clients finish their current request and leave the loop. The server stops only after all of
    // them are joined, so no request is cut off by the shutdown.
    done = true;
    for (auto& t : clients)
        t.join();
    server.stop();
    network.stop();

    // The streamed message is evaluated only when the expectation fails, so front() is read only
    // when failures holds something.
    EXPECT_TRUE(failures.empty()) << failures.size() << " bad responses, first: " << failures.front();
    EXPECT_GE(documents.load(), 300);
    EXPECT_GT(empties.load(), 0);
    // Checked after the server has stopped; any file left is an answer whose body file stayed on
    // disk.
    EXPECT_TRUE(QDir(files.path()).isEmpty()) << "document files left behind";
}

int main(int argc, char** argv)
{
    // The Qt application object exists before gtest starts and lasts for the whole run.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
