// Text recognition against the tesseract command line, in the same run:
//   - one realistic A4 300 dpi page (40 lines of text, noise): our recognition (the engine's
//     first page, which loads the language data, and a later page) against `tesseract <png> -
//     -l <languages>` on the same image. Both single-threaded (OMP_THREAD_LIMIT=1).
//   - the orientation step a scanned page goes through before it is pushed (on its reduced copy;
//     an upright page, and one upside down that is then turned) against the recognition of the
//     same page, and the detection on the whole page for comparison.
//   - memory: what one OCR worker's engine adds to the process (resident set after recognising,
//     less before), against the peak resident set of the command-line run.
//   - a batch of N pages (--batch N, default 4): pages queued on the pipeline as a scan queues
//     them, then the PDF with its text layer, against N runs of `tesseract <png> <out> pdf`.
// Prints ratio = ours / reference for each, and the times. Usage:
//   bench_ocr [--languages chi_sim+eng] [--batch N]
#include "RealisticPage.h"

#include "output/PagePipeline.h"
#include "output/PdfWriter.h"
#include "page/PageText.h"
#include "processing/ocr/TextEngine.h"
#include "processing/ocr/UprightPage.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTransform>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace tavimo;

namespace {

double seconds(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double childPeakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::string languages = "chi_sim+eng";
    int batch = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--languages")
            languages = argv[i + 1];
        else if (std::string(argv[i]) == "--batch")
            batch = std::max(1, std::atoi(argv[i + 1]));
    }
    installTextRecognizer();
    QTemporaryDir dir;
    auto pngOf = [&dir](int number) {
        const QString path = dir.filePath(QStringLiteral("page%1.png").arg(number));
        QImage page = bench::realisticPage(number).convertToFormat(QImage::Format_Grayscale8);
        page.setDotsPerMeterX(11811);
        page.setDotsPerMeterY(11811);
        page.save(path);
        return std::make_pair(page, path.toStdString());
    };

    // One page.
    const auto [image, png] = pngOf(1);
    const double cli = seconds([&] { run("OMP_THREAD_LIMIT=1 tesseract '" + png + "' - -l " + languages + " >/dev/null 2>&1"); });
    const double cliPeak = childPeakMiB();
    const double before = residentMiB();
    std::size_t words = 0;
    const double first = seconds([&] { words = recognizeText(image, 300, languages).words.size(); });
    const double worker = residentMiB() - before;
    const double later = seconds([&] { recognizeText(image, 300, languages); });
    std::printf("one page (%zu words, %s)\n", words, languages.c_str());
    std::printf("  tesseract command      %7.2f s\n", cli);
    std::printf("  ours, first page       %7.2f s   ratio %.2f\n", first, first / cli);
    std::printf("  ours, later page       %7.2f s   ratio %.2f\n", later, later / cli);
    // The orientation step: its engine loaded first, then the least of three runs of each.
    const PagePtr upright = Page::create(image, 300, 300);
    const PagePtr turned = Page::create(image.transformed(QTransform().rotate(180)), 300, 300);
    uprightPage(upright);
    auto least = [](const std::function<void()>& work) {
        double best = 1e9;
        for (int i = 0; i < 3; ++i)
            best = std::min(best, seconds(work));
        return best;
    };
    const double orientUpright = least([&] { uprightPage(upright); });
    const double orientTurned = least([&] {
        if (uprightPage(turned) == turned)
            std::fprintf(stderr, "the page upside down was not turned\n");
    });
    const double orientWhole = least([&] { uprightQuarterTurns(image, 300); });
    std::printf("orientation step (reduced to %d dpi)\n", kOrientationDpi);
    std::printf("  upright page           %7.3f s   ratio to the recognition %.3f\n", orientUpright, orientUpright / later);
    std::printf("  upside down, turned    %7.3f s   ratio to the recognition %.3f\n", orientTurned, orientTurned / later);
    std::printf("  whole page, not reduced%7.3f s   ratio to the recognition %.3f\n", orientWhole, orientWhole / later);
    for (const int dpi : {75, 100, 150, 200}) {
        QImage copy;
        const double reduce = least([&] {
            copy = image.convertToFormat(QImage::Format_Grayscale8)
                       .scaled(image.width() * dpi / 300, image.height() * dpi / 300, Qt::IgnoreAspectRatio,
                               Qt::SmoothTransformation);
        });
        std::optional<int> found;
        const double detect = least([&] { found = uprightQuarterTurns(copy.transformed(QTransform().rotate(180)), dpi); });
        std::printf("  detection at %3d dpi   %7.3f s   (reducing %.3f s), found %d\n", dpi, detect, reduce, found.value_or(0));
    }
    std::printf("memory of one OCR worker %7.1f MiB ratio %.2f (tesseract command's peak %.1f MiB)\n", worker,
                worker / cliPeak, cliPeak);

    // A batch: the pipeline recognises while "scanning", then the PDF.
    std::vector<std::pair<QImage, std::string>> files;
    for (int i = 0; i < batch; ++i)
        files.push_back(pngOf(10 + i));
    const double cliBatch = seconds([&] {
        for (int i = 0; i < batch; ++i)
            run("OMP_THREAD_LIMIT=1 tesseract '" + files[std::size_t(i)].second + "' '" + dir.filePath("out").toStdString() + std::to_string(i)
                + "' -l " + languages + " pdf >/dev/null 2>&1");
    });
    const PdfOptions options{true, languages, false};
    const double ours = seconds([&] {
        std::vector<PagePtr> pages;
        for (const auto& f : files) {
            pages.push_back(Page::create(f.first, 300, 300));
            PagePipeline::prepare(pages.back());
            PagePipeline::prepareText(pages.back(), languages);
        }
        writePdfDocumentWith(pages, options);
    });
    std::printf("batch of %d pages to a searchable PDF\n", batch);
    std::printf("  tesseract command x%d  %7.2f s\n", batch, cliBatch);
    std::printf("  ours                   %7.2f s   ratio %.2f\n", ours, ours / cliBatch);
    return 0;
}
