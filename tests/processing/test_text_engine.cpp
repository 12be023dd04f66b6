#include "processing/ocr/TextEngine.h"

#include "SamplePages.h"
#include "page/PageText.h"

#include <QDir>
#include <QGuiApplication>
#include <QTransform>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavimo {
namespace {

using test::characterErrorRate;

const std::string kLanguages = "chi_sim+eng";   // the setting's default

struct RateCase {
    const char* name;
    const test::SamplePage& (*sample)();
    double maxRate;
    bool ignoreSpaces;
};

class RecognisedText : public ::testing::TestWithParam<RateCase> {};

TEST_P(RecognisedText, HasFewCharacterErrors)
{
    const RateCase& c = GetParam();
    const test::SamplePage& sample = c.sample();
    const auto text = pageText(*sample.page, kLanguages);
    const QString recognised = QString::fromStdString(text->plainText());
    const double rate = characterErrorRate(sample.drawn.lines.join('\n'), recognised, c.ignoreSpaces);
    EXPECT_LE(rate, c.maxRate) << recognised.toStdString();
    // one recognised line per drawn line
    EXPECT_EQ(recognised.count('\n') + 1, sample.drawn.lines.size()) << recognised.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Pages, RecognisedText,
                         ::testing::Values(RateCase{"English", &test::englishSample, 0.02, false},
                                           RateCase{"Chinese", &test::chineseSample, 0.05, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecognisedWords, BoxesLieWhereTheWordsWereDrawn)
{
    const test::SamplePage& sample = test::englishSample();
    const auto text = pageText(*sample.page, kLanguages);
    int compared = 0;
    for (const test::DrawnWord& drawn : sample.drawn.words) {
        const std::string wanted = drawn.text.toStdString();
        // the recognised word of the same text nearest to where it was drawn
        const PageWord* best = nullptr;
        auto distance = [&drawn](const PageWord& w) {
            return std::abs(w.x - drawn.box.left()) + std::abs(w.y - drawn.box.top());
        };
        for (const PageWord& word : text->words)
            if (word.text == wanted && (!best || distance(word) < distance(*best)))
                best = &word;
        if (!best)
            continue;
        ++compared;
        SCOPED_TRACE(wanted);
        EXPECT_NEAR(best->x, drawn.box.left(), 5);
        EXPECT_NEAR(best->y, drawn.box.top(), 5);
        EXPECT_NEAR(best->x + best->w, drawn.box.right() + 1, 5);
        EXPECT_NEAR(best->y + best->h, drawn.box.bottom() + 1, 5);
        EXPECT_GE(best->conf, 50);
    }
    // nearly every word is found, so the sample is most of the page
    EXPECT_GE(compared, int(sample.drawn.words.size()) * 9 / 10);
}

TEST(RecognisedWords, LinesAreNumberedInReadingOrder)
{
    const auto text = pageText(*test::englishSample().page, kLanguages);
    ASSERT_FALSE(text->words.empty());
    for (std::size_t i = 1; i < text->words.size(); ++i) {
        const PageWord& a = text->words[i - 1];
        const PageWord& b = text->words[i];
        ASSERT_TRUE(b.line == a.line || b.line == a.line + 1);
        if (b.line == a.line)
            EXPECT_GT(b.x, a.x);   // left to right within a line
        else
            EXPECT_GT(b.y, a.y);   // lines top to bottom
    }
}

TEST(PageTextCache, RecognisedOncePerBitmapAndAgainAfterAnEdit)
{
    const PagePtr page = Page::create(test::englishPage().image, test::kTextDpi, test::kTextDpi);
    const int before = page->cache().computations();
    EXPECT_FALSE(hasPageText(*page, "eng"));
    const auto first = pageText(*page, "eng");
    EXPECT_TRUE(hasPageText(*page, "eng"));
    // the same bitmap with other output settings shares the text
    const PagePtr same = page->withOutput({PdfCompression::Jpeg, TiffCompression::Lzw});
    EXPECT_EQ(*pageText(*same, "eng"), *first);
    EXPECT_EQ(page->cache().computations(), before + 1);
    // other languages are another text; an edited page (a new bitmap) has none yet
    EXPECT_FALSE(hasPageText(*page, "chi_sim"));
    const PagePtr edited = Page::create(page->image().mirrored(true, false), test::kTextDpi, test::kTextDpi);
    EXPECT_FALSE(hasPageText(*edited, "eng"));
}

TEST(PageTextCache, AFailureIsNotKept)
{
    const PagePtr page = Page::create(test::chinesePage().image, test::kTextDpi, test::kTextDpi);
    for (const std::string languages : {"xx_none", "eng+", "../eng", "ENG"}) {
        SCOPED_TRACE(languages);
        EXPECT_THROW(pageText(*page, languages), std::runtime_error);
        EXPECT_FALSE(hasPageText(*page, languages));
    }
}

TEST(PageTextForm, SerializesAndParsesBack)
{
    PageText text;
    text.words = {{"Hello", 10, 20, 30, 40, 91, 0}, {"世界", 50, 20, 60, 41, 77, 0}, {"a b\tc", 1, 90, 2, 3, 0, 1}};
    const PageText back = PageText::parse(text.serialize());
    ASSERT_EQ(back.words.size(), 3u);
    EXPECT_EQ(back.words[0], text.words[0]);
    EXPECT_EQ(back.words[1], text.words[1]);
    EXPECT_EQ(back.words[2].text, "a b c");   // white space inside a word cannot split the form
    EXPECT_EQ(back.plainText(), "Hello 世界\na b c");
    for (const std::string bad : {"1\t2\t3\n", "x\t1\t1\t1\t1\t1\tw\n", "0\t1\t1\t1\t1\t1\tno newline"})
        EXPECT_THROW(PageText::parse(bad), std::runtime_error) << bad;
    EXPECT_TRUE(PageText::parse("").words.empty());
}

struct TurnCase {
    int drawnTurnedBy;   // degrees clockwise
    std::optional<int> expected;
};

class UprightTurns : public ::testing::TestWithParam<TurnCase> {};

TEST_P(UprightTurns, UndoTheTurn)
{
    const TurnCase& c = GetParam();
    const QImage upright = test::englishSample().drawn.image;
    const QImage turned = upright.transformed(QTransform().rotate(c.drawnTurnedBy));
    EXPECT_EQ(uprightQuarterTurns(turned, test::kTextDpi), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Pages, UprightTurns,
                         ::testing::Values(TurnCase{0, std::nullopt}, TurnCase{90, 3}, TurnCase{180, 2},
                                           TurnCase{270, 1}),
                         [](const auto& info) { return "Turned" + std::to_string(info.param.drawnTurnedBy); });

TEST(UprightTurns, ABlankPageStaysAsItIs)
{
    QImage blank(1200, 1600, QImage::Format_Grayscale8);
    blank.fill(255);
    EXPECT_EQ(uprightQuarterTurns(blank, test::kTextDpi), std::nullopt);
}

int processThreads()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// tesseract's parallel loops would start a team of threads (one per core) for each recognising
// thread, spinning against the other pages' workers; a team's threads stay pooled while the
// thread that started it lives, so they are counted right after the page.
TEST(RecognitionThreads, APageKeepsToTheThreadThatRecognisesIt)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one core: a team would be one thread anyway";
    // grey already: the page is not converted (Qt converts large images on threads of its own)
    const QImage page = test::englishSample().drawn.image.convertToFormat(QImage::Format_Grayscale8);
    int before = 0, after = 0;
    std::thread worker([&] {
        before = processThreads();
        recognizeText(page, test::kTextDpi, "eng");
        after = processThreads();
    });
    worker.join();
    EXPECT_GT(before, 0);
    EXPECT_EQ(after, before);
}

// More threads than cores recognise at once: each gets the page's own words (no engine is used
// by two threads at a time), and no more engines are loaded than there are cores.
TEST(RecognitionThreads, EnginesAreSharedAndBoundedByTheCores)
{
    const QImage page = test::englishSample().drawn.image.convertToFormat(QImage::Format_Grayscale8);
    const PageText alone = recognizeText(page, test::kTextDpi, "eng");
    ASSERT_FALSE(alone.words.empty());
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<PageText> texts(2 * cores + 1);
    std::vector<std::thread> threads;
    for (PageText& text : texts)
        threads.emplace_back([&page, &text] { text = recognizeText(page, test::kTextDpi, "eng"); });
    for (std::thread& thread : threads)
        thread.join();
    for (const PageText& text : texts)
        EXPECT_EQ(text, alone);
    EXPECT_GE(loadedTextEngines(), 1u);
    EXPECT_LE(loadedTextEngines(), cores);
}

} // namespace
} // namespace tavimo

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    tavimo::installTextRecognizer();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
