#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <string>

namespace tavimo::net {

// The answer to a request that could not be read: "400 Bad Request" for a malformed one, "431"
// when its header is too large, "413" for a body over the limit; empty when the peer went away
// or timed out and gets no answer at all. The connection is closed after the answer.
std::string answerToReadError(const boost::system::error_code& ec);

// Ends a connection after its last answer: shuts the sending side, then reads and drops what the
// peer still sends (for a second at most) before closing, so the answer is not lost to a reset.
// owner keeps the stream alive until then; call on the stream's strand.
void closeAfterAnswer(boost::beast::tcp_stream& stream, std::shared_ptr<void> owner);

} // namespace tavimo::net
