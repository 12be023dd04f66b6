#pragma once
// "uploadAllImageAsPdfToUrl", "uploadAllImageAsTiffToUrl", "uploadJpgImageByIndex" and
// "ftpUploadAllImage": the pages sent to a server the web page names. The transfer runs on a
// worker; the message's handling (and every later message) waits for it.

#include "protocol/Dispatcher.h"

namespace tavimo {

class ScanSession;
class TrustStore;

// The uploads live as long as the session; https servers listed under tls.unverifiedHosts in
// the trust files are not verified.
void addUploadCommands(Dispatcher& dispatcher, ScanSession& session, TrustStore& trust);

} // namespace tavimo
