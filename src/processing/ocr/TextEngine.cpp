#include "processing/ocr/TextEngine.h"

#include "processing/ProcessingSettings.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>

namespace tavimo {
namespace {

// Orientation guesses below this confidence leave the page as it is (tesseract's confidence of
// an upright page over the other three turns; a few points is a clear case).
constexpr float kOrientationConfidence = 2.0f;

constexpr const char* kTessdataFolder = "/usr/share/tesseract-ocr/5/tessdata";

using Engine = std::unique_ptr<tesseract::TessBaseAPI>;

// tesseract's parallel loops (OpenMP) start a team of threads (up to four) per page, each
// spinning while it waits; with a page per worker already they only take the cores from each
// other (a page took about four times as long on two busy cores). The loops name their team's
// size themselves, so only a thread limit holds them: each call into the recogniser runs in a
// team of one whose limit is one thread. Built without OpenMP (another compiler), the loops run
// as tesseract starts them.
template <typename Work>
void onThisThreadAlone(Work&& work)
{
#ifdef TAVIMO_OCR_OPENMP
#pragma omp teams num_teams(1) thread_limit(1)
    work();
#else
    work();
#endif
}

// The calling thread's engine for languages, loaded on first use ("osd" for the orientation).
tesseract::TessBaseAPI& engineFor(const std::string& languages)
{
    thread_local std::map<std::string, Engine> engines;
    if (auto it = engines.find(languages); it != engines.end())
        return *it->second;
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    if (engine->Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        throw std::runtime_error("text recognition: no data for the languages '" + languages + "'");
    engine->SetVariable("debug_file", "/dev/null");
    return *engines.emplace(languages, std::move(engine)).first->second;
}

// tesseract reads 8-bit grey; the page stays untouched (a copy only when converting).
QImage grayImage(const QImage& image)
{
    if (image.format() == QImage::Format_Grayscale8)
        return image;
    return image.convertToFormat(QImage::Format_Grayscale8);
}

void setImage(tesseract::TessBaseAPI& engine, const QImage& gray, int dpi)
{
    engine.SetImage(gray.constBits(), gray.width(), gray.height(), 1, int(gray.bytesPerLine()));
    engine.SetSourceResolution(dpi > 0 ? dpi : 300);
}

} // namespace

PageText recognizeText(const QImage& image, int dpi, const std::string& languages)
{
    if (!validOcrLanguages(languages))
        throw std::runtime_error("text recognition: invalid languages '" + languages + "'");
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        throw std::runtime_error("text recognition: empty page");
    tesseract::TessBaseAPI& engine = engineFor(languages);
    const QImage gray = grayImage(image);
    setImage(engine, gray, dpi);
    engine.SetPageSegMode(tesseract::PSM_AUTO);
    PageText text;
    int failed = 0;
    onThisThreadAlone([&engine, &failed] { failed = engine.Recognize(nullptr); });
    if (failed != 0) {
        engine.Clear();
        throw std::runtime_error("text recognition failed");
    }
    std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
    int line = -1;
    if (it && !it->Empty(tesseract::RIL_BLOCK)) {
        do {
            if (it->Empty(tesseract::RIL_WORD))
                continue;
            if (line < 0 || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
                ++line;
            std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_WORD));
            if (!utf8 || !*utf8.get())
                continue;
            PageWord word;
            word.text = utf8.get();
            int left = 0, top = 0, right = 0, bottom = 0;
            it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom);
            word.x = left;
            word.y = top;
            word.w = right - left;
            word.h = bottom - top;
            word.conf = std::clamp(int(it->Confidence(tesseract::RIL_WORD) + 0.5f), 0, 100);
            word.line = line;
            text.words.push_back(std::move(word));
        } while (it->Next(tesseract::RIL_WORD));
    }
    it.reset();
    engine.Clear();
    return text;
}

std::optional<int> uprightQuarterTurns(const QImage& image, int dpi)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    tesseract::TessBaseAPI& engine = engineFor("osd");
    const QImage gray = grayImage(image);
    setImage(engine, gray, dpi);
    engine.SetPageSegMode(tesseract::PSM_OSD_ONLY);
    int degrees = 0;
    float confidence = 0;
    const char* script = nullptr;
    float scriptConfidence = 0;
    bool found = false;
    onThisThreadAlone([&] { found = engine.DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence); });
    engine.Clear();
    if (!found || degrees % 90 != 0 || degrees == 0 || confidence < kOrientationConfidence)
        return std::nullopt;
    // tesseract names how far the page is turned clockwise: the rest of the full turn undoes it.
    return (4 - degrees / 90) % 4;
}

bool ocrLanguagesInstalled(const std::string& languages)
{
    if (!validOcrLanguages(languages))
        return false;
    // Where tesseract looks: TESSDATA_PREFIX, else the folder it was built with (Debian's).
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    const std::string folder = prefix && *prefix ? std::string(prefix) : std::string(kTessdataFolder);
    std::size_t start = 0;
    while (start <= languages.size()) {
        const std::size_t end = std::min(languages.find('+', start), languages.size());
        const std::string file = folder + "/" + languages.substr(start, end - start) + ".traineddata";
        if (::access(file.c_str(), R_OK) != 0)
            return false;
        start = end + 1;
    }
    return true;
}


void installTextRecognizer()
{
    setTextRecognizer(&recognizeText);
}

} // namespace tavimo
