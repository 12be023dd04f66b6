#include "processing/ocr/TextEngine.h"

#include "processing/ProcessingSettings.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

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

Engine loadEngine(const std::string& languages)
{
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    if (engine->Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        throw std::runtime_error("text recognition: no data for the languages '" + languages + "'");
    engine->SetVariable("debug_file", "/dev/null");
    return engine;
}

// The calling thread's orientation engine ("osd", small), loaded on first use: the ordered step
// of a scan finds each page's orientation on it while the recognition engines are all busy.
tesseract::TessBaseAPI& orientationEngine()
{
    thread_local Engine engine;
    if (!engine)
        engine = loadEngine("osd");
    return *engine;
}

// The recognition engines, shared by every thread: at most one per core exists (each holds its
// language data, about 100 MiB for chi_sim+eng), lent to one thread at a time and kept loaded
// for the next page. A thread that finds them all lent waits: more pages at a time than cores
// would only take the cores from each other. An idle engine of other languages makes room for
// the languages asked for.
class EnginePool {
public:
    class Lease {
    public:
        Lease(EnginePool& pool, std::string languages, Engine engine)
            : m_pool(pool), m_languages(std::move(languages)), m_engine(std::move(engine)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { m_pool.giveBack(std::move(m_languages), std::move(m_engine)); }
        tesseract::TessBaseAPI& operator*() const { return *m_engine; }

    private:
        EnginePool& m_pool;
        std::string m_languages;
        Engine m_engine;
    };

    static EnginePool& shared()
    {
        // Never destroyed: the pipeline's workers may still recognise while statics go at exit.
        static EnginePool* pool = new EnginePool(std::max(1u, std::thread::hardware_concurrency()));
        return *pool;
    }

    std::unique_ptr<Lease> lend(const std::string& languages)
    {
        Engine dropped;   // destroyed outside the lock
        std::unique_lock lock(m_mutex);
        for (;;) {
            const auto same = std::find_if(m_idle.begin(), m_idle.end(),
                                           [&languages](const Idle& idle) { return idle.languages == languages; });
            if (same != m_idle.end()) {
                Engine engine = std::move(same->engine);
                m_idle.erase(same);
                return std::make_unique<Lease>(*this, languages, std::move(engine));
            }
            if (m_count < m_limit)
                break;
            if (!m_idle.empty()) {
                dropped = std::move(m_idle.front().engine);
                m_idle.erase(m_idle.begin());
                --m_count;
                break;
            }
            m_returned.wait(lock);
        }
        ++m_count;   // the engine about to be made counts already
        lock.unlock();
        dropped.reset();
        try {
            return std::make_unique<Lease>(*this, languages, loadEngine(languages));
        } catch (...) {
            lock.lock();
            --m_count;
            m_returned.notify_all();
            throw;
        }
    }

    std::size_t loaded() const
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    struct Idle {
        std::string languages;
        Engine engine;
    };

    explicit EnginePool(unsigned limit) : m_limit(limit) {}

    void giveBack(std::string languages, Engine engine)
    {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(Idle{std::move(languages), std::move(engine)});
        m_returned.notify_all();
    }

    const std::size_t m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<Idle> m_idle;
    std::size_t m_count = 0;   // engines that exist: idle, lent or being loaded
};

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
    const QImage gray = grayImage(image);
    const auto lease = EnginePool::shared().lend(languages);
    tesseract::TessBaseAPI& engine = **lease;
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
    // A page's recognition allocates and frees far more than it keeps, in the arena of whichever
    // thread had the engine: the free memory goes back to the system, so that the resident set
    // does not grow with every page a different thread recognises.
    ::malloc_trim(0);
    return text;
}

std::optional<int> uprightQuarterTurns(const QImage& image, int dpi)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    tesseract::TessBaseAPI& engine = orientationEngine();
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

std::size_t loadedTextEngines()
{
    return EnginePool::shared().loaded();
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
