#include "page/Page.h"

namespace tavimo {

Page::Cache::Bytes Page::Cache::get(int key, const std::function<std::string()>& make) const
{
    {
        std::lock_guard lock(m_mutex);
        auto it = m_forms.find(key);
        if (it != m_forms.end())
            return it->second;
    }
    // Encode outside the lock: two threads may both encode the first time, the results are equal.
    auto bytes = std::make_shared<const std::string>(make());
    std::lock_guard lock(m_mutex);
    return m_forms.emplace(key, std::move(bytes)).first->second;
}

Page::Page(QImage image, int dpiX, int dpiY, OutputSettings output, std::shared_ptr<Cache> cache)
    : m_image(std::move(image)), m_dpiX(dpiX), m_dpiY(dpiY), m_output(output), m_cache(std::move(cache))
{
}

QImage Page::normalized(QImage image)
{
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
        return image;
    case QImage::Format_MonoLSB:
        return image.convertToFormat(QImage::Format_Mono);
    case QImage::Format_Indexed8:
        if (image.isGrayscale())
            return image.convertToFormat(QImage::Format_Grayscale8);
        return image.convertToFormat(QImage::Format_RGB888);
    case QImage::Format_Grayscale16:
        return image.convertToFormat(QImage::Format_Grayscale8);
    default:
        return image.convertToFormat(QImage::Format_RGB888);
    }
}

PagePtr Page::create(QImage image, int dpiX, int dpiY, OutputSettings output)
{
    return std::make_shared<const Page>(normalized(std::move(image)), dpiX, dpiY, output,
                                        std::make_shared<Cache>());
}

PixelKind Page::kind() const
{
    switch (m_image.format()) {
    case QImage::Format_Mono: return PixelKind::BlackWhite;
    case QImage::Format_Grayscale8: return PixelKind::Gray;
    default: return PixelKind::Color;
    }
}

PagePtr Page::withOutput(OutputSettings output) const
{
    return std::make_shared<const Page>(m_image, m_dpiX, m_dpiY, output, m_cache);
}

} // namespace tavimo
