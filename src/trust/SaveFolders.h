#pragma once
// Folders in which web pages may have new folders made for their saves: `files.saveFolders` of
// the user's trust file and of the administrators' (the same files TrustStore reads the sites
// from). The files are read at each call: saves are rare and the lists short.

#include "trust/TrustStore.h"

#include <QStringList>

namespace tavimo {

// Absolute paths as written (trimmed), users' first, then administrators' in XDG order; anything
// else in the list (relative paths, other JSON values) is left out.
QStringList trustedSaveFolders(const TrustStore::Paths& paths);

} // namespace tavimo
