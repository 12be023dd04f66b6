#pragma once

#include "platform/net/ConnectionQuota.h"
#include "platform/net/HttpServer.h"
#include "platform/net/OutboundBudget.h"
#include "platform/net/PendingHandshakes.h"

#include <boost/beast/core/file.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavimo::net {

struct HttpServerState;

// One connection of the document listener: reads a request, hands it to the handler on a
// worker, writes the answer, and reads the next request while the connection is kept alive.
// The body goes out in slices, from memory or from the response's file, each slice with its own
// deadline: a peer that stops taking its answer is dropped. What is in memory for the peer (the
// body, or the slice of the file being sent) counts in the service's outbound budget, and the
// connection counts among its client's connections from its first request on.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<HttpServerState> state);
    ~HttpSession();

    void run();
    // Closes the connection from any thread.
    void close();

    // The status line and header block, written by hand so every line goes out exactly as
    // given (Beast would put ": " between name and value).
    static std::string headBlock(const HttpResponse& response, bool keepAlive, unsigned version);
    static std::string headBlock(const HttpResponse& response, std::uint64_t bodySize, bool keepAlive,
                                 unsigned version);

private:
    void read();
    void onRead(boost::beast::error_code ec);
    void dispatch(HttpRequest request);
    void refuse(int status, std::string text);
    void write(HttpResponse response);
    // Writes the next slice of the body (the head goes with the first); done after the last.
    void writeNext();
    void onWrite(boost::beast::error_code ec, bool last);
    // The response is written or has failed: its turn and its file are given back.
    void finishResponse();
    // Gives back this response's turn among those under way (HttpServerState::dispatch).
    void releaseTurn();
    // Whatever this connection holds in the budget is no longer held.
    void letGo();
    void shutdown();

    boost::beast::tcp_stream m_stream;
    boost::beast::flat_buffer m_buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
    std::shared_ptr<HttpServerState> m_state;
    std::uint64_t m_id = 0;
    PendingTicket m_pending; // while a request is awaited
    ConnectionQuota::Ticket m_quota;
    std::optional<OutboundBudget::Account> m_account;
    const void* m_held = nullptr; // in the budget
    std::string m_head;
    HttpResponse m_response;
    std::optional<boost::beast::file> m_file;
    std::vector<char> m_slice;
    std::uint64_t m_bodySize = 0;
    std::uint64_t m_bodySent = 0;
    bool m_responseUnderWay = false;
    bool m_holdsTurn = false;
    bool m_keepAlive = false;
    bool m_headOnly = false;
    unsigned m_version = 11;
};

} // namespace tavimo::net
