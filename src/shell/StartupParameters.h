#pragma once
// The one command-line argument "key=value&key=value": presets the scanner, colour mode,
// resolution, feeder and upload button, or empties the page list, for this run.

#include <QString>

#include <utility>

namespace tavimo {

class TFrameScaner;

// The text before the first "=" and the text after it; without "=" all of it is the key.
std::pair<QString, QString> splitKeyValue(const QString& item);

// Applies the items in order. A resolution that is not a decimal integer throws (the items
// before it stay applied).
void applyStartupParameters(TFrameScaner& frame, const QString& argument);

} // namespace tavimo
