#pragma once
// All pages as one PDF document stored on an FTP server. Runs on a worker thread from a
// snapshot of the pages; each page is written with the PDF settings it holds.

#include "page/Page.h"
#include "platform/net/FtpUploader.h"

#include <vector>

namespace tavimo {

// request: where and how to store; its body is set here. True when the server stored the file.
// Never throws: any failure (writing the document included) gives false. An empty list stores a
// zero-byte file.
bool storePdfDocument(const std::vector<PagePtr>& pages, net::FtpStoreRequest request);

} // namespace tavimo
