#pragma once
// The one command-line argument "key=value&key=value": presets the scanner, colour mode,
// resolution, feeder and upload button, or empties the page list, for this run.

#include <QString>

#include <functional>
#include <utility>

namespace tavimo {

class ScanSession;

// The text before the first "=" and the text after it; without "=" all of it is the key.
std::pair<QString, QString> splitKeyValue(const QString& item);

// Applies the items in order. A resolution that is not a decimal integer throws (the items
// before it stay applied). setUploadButtonVisible shows or hides the window's upload button.
void applyStartupParameters(ScanSession& session, const std::function<void(bool)>& setUploadButtonVisible,
                            const QString& argument);

} // namespace tavimo
