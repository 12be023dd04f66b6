// A 20-page virtual feeder batch at 300 dpi colour (A4), every page pushed as it arrives to a
// real WebSocket client on 127.0.0.1, the way the main window does it: the page's JPEG form in
// base64 lines, a "getImageById" message written in the compact form and sent through the
// WebSocket listener on the network thread.
//
// Per page, the push is the time from onPage running on the GUI thread to the last byte of its
// message read by a Beast client on a thread of its own (encode + base64 + JSON + send +
// receive). The reference is the JPEG form encode alone of the same page, on a fresh copy of its
// bitmap (the page keeps its JPEG form, so encoding the page itself again would cost nothing),
// measured after the batch in the same run. Both are wall-clock times: the push spans threads.
//
// Counters: push_ratio = mean push / mean encode, push_worst_ratio = the largest push / encode of
// one page (the aim is at most 1.1 for both), push_median_ratio = the median page's push / encode
// (a virtual machine that stalls a thread for tens of milliseconds now and then moves the mean
// and the worst page, hardly the median). The encode inside the push is also timed on its
// own (encode_in_batch_ms): it runs while the device worker makes the next pages and the network
// thread sends the last one, so push_vs_batch_encode (and its worst page) shows what the push
// adds to the encode under the same load. push_gui_ms is the part spent on the GUI thread.
// gui_gap_max_ms is the largest gap between two runs of a 1 ms GUI timer during the batch,
// gui_gap_idle_ms the same timer's largest gap while the GUI thread has nothing to do for as
// long as the batch took, gui_gap_vs_idle their ratio.
//
// First argument 0 builds each message on the GUI thread as described; 1 hands the page to a
// PushQueue, as the main window does, which builds the message on a worker (using the form the
// page pipeline is making) and sends it in order. With 1, encode_in_batch_ms and the two
// push_vs_batch_encode counters are not measured (the encode is not on the GUI thread).
// The second argument is the virtual device's time per page in ms. At 0 it delivers pages several
// times faster than their forms can be made on two cores, so later pushes also wait for the pages
// queued before them; at 300 (a fast real feeder, 200 pages a minute) each page is ready before
// the next arrives, and the push is what a user's page sees.

#include "output/Base64.h"
#include "output/JpegForm.h"
#include "output/PagePipeline.h"
#include "platform/net/NetworkThread.h"
#include "platform/net/WsServer.h"
#include "platform/scanner/Acquisition.h"
#include "protocol/JsonWriter.h"
#include "protocol/PushMessages.h"
#include "protocol/PushQueue.h"
#include "protocol/WindowCommands.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace tavimo;
namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 20;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A browser stand-in: connects, then reads on its own thread and notes when each message has
// been read whole.
class PushClient {
public:
    struct Arrival {
        Clock::time_point at;
        std::string text;
    };

    explicit PushClient(std::uint16_t port)
    {
        m_ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        m_ws.handshake("127.0.0.1:" + std::to_string(port), "/");
        m_thread = std::thread([this] { readAll(); });
    }
    ~PushClient()
    {
        // Unblocks the reader whatever the server did; a socket shutdown is safe across threads.
        ::shutdown(m_ws.next_layer().native_handle(), SHUT_RDWR);
        m_thread.join();
    }
    PushClient(const PushClient&) = delete;
    PushClient& operator=(const PushClient&) = delete;

    // Waits until `count` messages have arrived (or the reader stopped, or the time is up) and
    // takes them; fewer than `count` means something went wrong.
    std::vector<Arrival> take(std::size_t count, std::chrono::seconds limit)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return m_arrivals.size() >= count || m_stopped; });
        return std::exchange(m_arrivals, {});
    }

private:
    void readAll()
    {
        beast::flat_buffer buffer;
        for (;;) {
            buffer.clear();
            beast::error_code ec;
            m_ws.read(buffer, ec);
            const auto at = Clock::now();
            std::lock_guard lock(m_mutex);
            if (ec) {
                m_stopped = true;
                m_changed.notify_all();
                return;
            }
            m_arrivals.push_back({at, beast::buffers_to_string(buffer.data())});
            m_changed.notify_all();
        }
    }

    asio::io_context m_io;
    beast::websocket::stream<asio::ip::tcp::socket> m_ws{m_io};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Arrival> m_arrivals;
    bool m_stopped = false;
};

// Largest interval between two runs of a precise 1 ms timer on the GUI thread, from start() to
// stop().
class GuiGapMeter {
public:
    GuiGapMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            m_largest = std::max(m_largest, ms(now - m_last));
            m_last = now;
        });
    }
    void start()
    {
        m_largest = 0;
        m_last = Clock::now();
        m_timer.start(1);
    }
    // A wait that is still going on counts too.
    double stop()
    {
        m_timer.stop();
        return std::max(m_largest, ms(Clock::now() - m_last));
    }

private:
    QTimer m_timer;
    Clock::time_point m_last;
    double m_largest = 0;
};

// The same timer while the GUI thread only waits in an event loop for `length`.
double idleGap(Clock::duration length)
{
    GuiGapMeter meter;
    QEventLoop loop;
    QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(length), &loop, &QEventLoop::quit);
    meter.start();
    loop.exec();
    return meter.stop();
}

void BM_FeederBatchPush(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString profilePath = dir.filePath(QStringLiteral("feeder.json"));
    {
        QFile profile(profilePath);
        if (!profile.open(QIODevice::WriteOnly)
            || profile.write(QByteArrayLiteral(R"({"devices": [{"name": "Bench feeder", "feeder": true, "feederSheets": 20, "delayMs": )")
                             + QByteArray::number(state.range(1)) + "}]}")
                   < 0) {
            state.SkipWithError("cannot write the scanner profile");
            return;
        }
    }
    qputenv("TAVIMO_VIRTUAL_SCANNER", QFile::encodeName(profilePath));
    auto acquisition = Acquisition::create();

    net::NetworkThread network;
    network.start();
    net::WsServer server(network);
    server.addBinding("127.0.0.1", 0);
    server.start();
    if (server.boundPorts().size() != 1) {
        state.SkipWithError("the WebSocket listener did not bind");
        return;
    }
    PushClient client(server.boundPorts().front());
    for (int i = 0; i < 500 && server.connectionCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (server.connectionCount() != 1) {
        state.SkipWithError("the client did not connect");
        return;
    }
    const Dispatcher::Sender send = [&server](ConnectionId id, std::string text) { server.send(id, std::move(text)); };

    ScanParameters p;
    p.sourceIndex = 0;
    p.feederEnabled = p.autoFeed = true;
    p.pixelType = 2;
    p.xResolution = p.yResolution = 300;

    const bool queued = state.range(0) == 1;
    PushQueue pushes([&server, &send](std::string text) {
        if (server.connectionCount() != 0)
            broadcastTo(server.connections(), std::move(text), send);
    });
    GuiGapMeter meter;
    double pushSum = 0, encodeSum = 0, pushMax = 0, worstRatio = 0, gapMax = 0, idleGapMax = 0;
    double bytesSum = 0, batchEncodeSum = 0, guiSum = 0, worstInBatchRatio = 0;
    int measured = 0;
    std::vector<double> ratios;   // push / encode of every page
    for (auto _ : state) {
        std::vector<PagePtr> pages;
        std::vector<Clock::time_point> reached;
        std::vector<double> encodedInBatch, handedOver;
        pages.reserve(kPages);

        meter.start();
        const auto start = Clock::now();
        const AcquireResult result = acquisition->acquire(p, [&](PagePtr page) {
            PagePipeline::prepare(page);   // as the session does when a page arrives
            const auto t0 = Clock::now();
            if (queued) {
                pushes.push(page, int(pages.size()));
                reached.push_back(t0);
                encodedInBatch.push_back(0);
                handedOver.push_back(ms(Clock::now() - t0));
                pages.push_back(std::move(page));
                return;
            }
            // The encode timed on its own; the message below takes the form kept in the page.
            pageJpegForm(*page);
            const auto t1 = Clock::now();
            if (server.connectionCount() != 0)
                broadcastTo(server.connections(), pageScannedMessage(*page, int(pages.size())), send);
            reached.push_back(t0);
            encodedInBatch.push_back(ms(t1 - t0));
            handedOver.push_back(ms(Clock::now() - t0));
            pages.push_back(std::move(page));
        });
        if (queued) {
            // The last messages go out on the GUI thread's event loop.
            QEventLoop sent;
            pushes.whenIdle([&sent] { sent.quit(); });
            sent.exec();
        }
        const auto end = Clock::now();
        gapMax = std::max(gapMax, meter.stop());
        std::vector<PushClient::Arrival> arrivals = client.take(kPages, std::chrono::seconds(60));
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());

        state.PauseTiming();
        if (result.outcome != AcquireOutcome::Completed || pages.size() != size_t(kPages)) {
            state.SkipWithError("the batch did not deliver 20 pages");
            return;
        }
        if (arrivals.size() != size_t(kPages)) {
            state.SkipWithError("the client did not receive 20 messages");
            return;
        }
        for (int i = 0; i < kPages; ++i) {
            if (arrivals[size_t(i)].text != toCompact(pageScannedMessage(*pages[size_t(i)], i))) {
                state.SkipWithError("a pushed message differs from the page's message");
                return;
            }
            // The reference, on a bitmap that has never been encoded.
            const QImage fresh = pages[size_t(i)]->image().copy();
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(encodeJpegForm(fresh, pages[size_t(i)]->dpiX(), pages[size_t(i)]->dpiY()));
            const double encode = ms(Clock::now() - t0);
            const double push = ms(arrivals[size_t(i)].at - reached[size_t(i)]);
            pushSum += push;
            batchEncodeSum += encodedInBatch[size_t(i)];
            guiSum += handedOver[size_t(i)];
            if (!queued)
                worstInBatchRatio = std::max(worstInBatchRatio, push / encodedInBatch[size_t(i)]);
            encodeSum += encode;
            pushMax = std::max(pushMax, push);
            ratios.push_back(push / encode);
            worstRatio = std::max(worstRatio, push / encode);
            bytesSum += double(arrivals[size_t(i)].text.size());
            ++measured;
        }
        idleGapMax = std::max(idleGapMax, idleGap(end - start));
        state.ResumeTiming();
    }
    server.stop();

    if (measured == 0)
        return;
    state.counters["push_ms"] = pushSum / measured;
    state.counters["push_max_ms"] = pushMax;
    state.counters["encode_ms"] = encodeSum / measured;
    state.counters["push_gui_ms"] = guiSum / measured;
    state.counters["encode_in_batch_ms"] = batchEncodeSum / measured;
    state.counters["push_ratio"] = pushSum / encodeSum;
    state.counters["push_worst_ratio"] = worstRatio;
    std::nth_element(ratios.begin(), ratios.begin() + std::ptrdiff_t(ratios.size() / 2), ratios.end());
    state.counters["push_median_ratio"] = ratios[ratios.size() / 2];
    if (batchEncodeSum > 0) {
        state.counters["push_vs_batch_encode"] = pushSum / batchEncodeSum;
        state.counters["push_vs_batch_encode_worst"] = worstInBatchRatio;
    }
    state.counters["message_bytes"] = bytesSum / measured;
    state.counters["gui_gap_max_ms"] = gapMax;
    state.counters["gui_gap_idle_ms"] = idleGapMax;
    if (idleGapMax > 0)
        state.counters["gui_gap_vs_idle"] = gapMax / idleGapMax;
}
BENCHMARK(BM_FeederBatchPush)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 300})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
