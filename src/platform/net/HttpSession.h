#pragma once

#include "platform/net/HttpServer.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tavimo::net {

struct HttpServerState;

// One connection of the document listener: reads a request, hands it to the handler on a
// worker, writes the answer, and reads the next request while the connection is kept alive.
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

private:
    void read();
    void onRead(boost::beast::error_code ec);
    void dispatch(HttpRequest request);
    void refuse();
    void write(HttpResponse response);
    void onWrite(boost::beast::error_code ec);
    void shutdown();

    boost::beast::tcp_stream m_stream;
    boost::beast::flat_buffer m_buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
    std::shared_ptr<HttpServerState> m_state;
    std::uint64_t m_id = 0;
    std::string m_head;
    HttpResponse m_response;
    bool m_keepAlive = false;
    bool m_headOnly = false;
    unsigned m_version = 11;
};

} // namespace tavimo::net
