#pragma once
// The drawn pages of TextPages.h as pages of the list, made once per test program: their text,
// once recognised, stays in their cache, so each page is recognised once however many tests
// read it.

#include "TextPages.h"

#include "page/Page.h"

namespace tavimo::test {

struct SamplePage {
    TextPage drawn;
    PagePtr page;
};

inline const SamplePage& englishSample()
{
    static const SamplePage sample = [] {
        TextPage drawn = englishPage();
        PagePtr page = Page::create(drawn.image, kTextDpi, kTextDpi);
        return SamplePage{std::move(drawn), std::move(page)};
    }();
    return sample;
}

inline const SamplePage& chineseSample()
{
    static const SamplePage sample = [] {
        TextPage drawn = chinesePage();
        PagePtr page = Page::create(drawn.image, kTextDpi, kTextDpi);
        return SamplePage{std::move(drawn), std::move(page)};
    }();
    return sample;
}

} // namespace tavimo::test
