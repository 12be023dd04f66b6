#pragma once
// The journal's lines, shared by the journal's writer (PageJournal.cpp) and its reader
// (PageJournalFormat.cpp). A line is a CRC-32 of the rest (8 hex digits), a space, the change:
// "insert <index> <page>", "replace <index> <page>", "remove <index>", "move <from> <to>",
// "clear" (written by older versions; a clear now starts the journal over).

#include "page/Page.h"

#include <QString>

#include <string>

namespace tavimo::journal {

// The journal's first line (after its checksum).
inline constexpr char kHeader[] = "tavimo-page-journal 1";

// A page's fields in an insert or replace entry, its file named file.
std::string pageFields(const Page& page, const QString& file);

} // namespace tavimo::journal
