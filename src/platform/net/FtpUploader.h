#pragma once
// Stores one file on an FTP server through libcurl, on the calling thread (a worker: it blocks
// until the store has ended or failed).
//
// The exchange: connect, USER/PASS, "CWD " followed by the folder exactly as given (also when it
// is empty), TYPE I, an active data connection offered with PORT (EPRT on IPv6, where PORT cannot
// name an address), "STOR " followed by the file name exactly as given, QUIT. Every step must
// succeed; any failure ends the call with stored false. The connection never outlives the call.
//
// Values holding CR, LF or NUL would split the FTP commands they are part of: they fail the
// call before anything is sent. Nothing is logged; the password is never shown.

#include "platform/net/CurlClient.h"

#include <atomic>
#include <string>
#include <vector>

namespace tavimo::net {

struct FtpStoreRequest {
    std::string host;       // name or address
    long long port = 21;
    std::string user;
    std::string password;
    std::string folder;     // for CWD, as given
    std::string fileName;   // for STOR, as given
    std::vector<BodyPiece> body;
    long connectTimeoutSeconds = 15;   // also bounds the wait for the server's data connection
    long lowSpeedBytes = 1;
    long lowSpeedSeconds = 60;
    // When set and true (any thread), the store ends soon with stored false.
    const std::atomic<bool>* cancelled = nullptr;
};

struct FtpStoreResult {
    bool stored = false;
    std::string error;   // the client's error text when !stored (never holds the password)
};

FtpStoreResult ftpStore(const FtpStoreRequest& request);

} // namespace tavimo::net
