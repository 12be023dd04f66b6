#include "session/ScanSession.h"

#include "output/PagePipeline.h"
#include "output/PdfWriter.h"
#include "page/PageStore.h"
#include "page/PageText.h"
#include "platform/scanner/Acquisition.h"
#include "processing/ocr/TextEngine.h"
#include "processing/ocr/UprightPage.h"
#include "session/PageDocument.h"
#include "session/PageList.h"
#include "session/ScanRun.h"
#include "session/ScanSettingsFile.h"
#include "session/SessionLog.h"

#include <QCoreApplication>
#include <QPointer>

#include <exception>
#include <stdexcept>

namespace tavimo {

QString scanOutcomeMessage(AcquireOutcome outcome, const QString& detail)
{
    QString text;
    switch (outcome) {
    case AcquireOutcome::Completed: text = QStringLiteral("the scan completed"); break;
    case AcquireOutcome::Cancelled: text = QStringLiteral("the scan was cancelled"); break;
    case AcquireOutcome::Failed: text = QStringLiteral("the scan failed"); break;
    }
    if (!detail.isEmpty())
        text += QStringLiteral(": ") + detail;
    return text;
}

QString deviceFaultText(DeviceFault fault)
{
    switch (fault) {
    case DeviceFault::None: return {};
    case DeviceFault::Jammed: return ScanSession::tr("扫描仪卡纸,请取出卡住的纸张后重新扫描。");
    case DeviceFault::CoverOpen: return ScanSession::tr("扫描仪盖板未关闭,请关好后重新扫描。");
    case DeviceFault::NoPaper: return ScanSession::tr("进纸器中没有纸张,请放入文档后重新扫描。");
    case DeviceFault::Busy: return ScanSession::tr("扫描仪正被其他程序使用,请稍后再试。");
    case DeviceFault::Locked: return ScanSession::tr("扫描仪的运输锁未解开,请解锁后重新扫描。");
    case DeviceFault::IoError: return ScanSession::tr("与扫描仪通信失败,请检查连接后重新扫描。");
    case DeviceFault::WorkerRestarted:
        return ScanSession::tr("扫描仪驱动程序无响应,已重新启动;已扫描的页面保留,请重新扫描。");
    case DeviceFault::Other: return ScanSession::tr("扫描仪报告了错误,扫描已停止;已扫描的页面保留。");
    }
    return {};
}

ScanSession::ScanSession(QObject* parent) : QObject(parent), m_document(new PageDocument(this))
{
    installTextRecognizer();
    // With text recognition on, every page that enters the list (scanned, loaded or edited) is
    // recognised on the pipeline's workers.
    connect(&pages(), &PageList::inserted, this, [this](int index) { recognizeLater(pages().at(index)); });
    connect(&pages(), &PageList::replaced, this, [this](int index) { recognizeLater(pages().at(index)); });
}

void ScanSession::recognizeLater(const PagePtr& page)
{
    if (!m_processing.ocr || !page || hasPageText(*page, m_processing.ocrLanguages))
        return;
    // A page given other output settings (every page of a scan, when it ends) keeps its bitmap:
    // it is queued once. Entries whose page is gone are dropped now and then.
    auto& queued = m_textQueued[page->bitmapId()];
    if (!queued.expired())
        return;
    queued = page;
    if (m_textQueued.size() > 2 * std::size_t(pages().count()) + 16)
        std::erase_if(m_textQueued, [](const auto& entry) { return entry.second.expired(); });
    if (!m_processing.autoRotate || isOriented(*page)) {
        PagePipeline::prepareText(page, m_processing.ocrLanguages);
        return;
    }
    // First the page's orientation: a turned page is replaced by its upright form (which comes
    // back here and is recognised), an upright one is recognised at once. Scanned pages are
    // turned before they enter the list; this is for pages loaded or added otherwise.
    const std::string languages = m_processing.ocrLanguages;
    PagePipeline::afterForms(page, this, [this, languages](const PagePtr& p) -> std::function<void()> {
        const PagePtr upright = uprightPage(p);
        if (upright == p) {
            pageText(*p, languages);
            return {};
        }
        std::weak_ptr<const Page> old = p;
        return [this, old, upright] {
            const PagePtr was = old.lock();
            if (!was)
                return;
            const std::vector<PagePtr> list = pages().snapshot();
            for (std::size_t i = 0; i < list.size(); ++i)
                if (list[i] == was) {
                    markOriented(upright);
                    return pages().replace(int(i), upright);
                }
        };
    });
}

void ScanSession::markOriented(const PagePtr& page)
{
    m_oriented[page->bitmapId()] = page->storedBitmap();
    if (m_oriented.size() > 2 * std::size_t(pages().count()) + 16)
        std::erase_if(m_oriented, [](const auto& entry) { return entry.second.expired(); });
}

bool ScanSession::isOriented(const Page& page) const
{
    const auto it = m_oriented.find(page.bitmapId());
    return it != m_oriented.end() && !it->second.expired();
}

void ScanSession::applyProcessing(const ProcessingSettings& before)
{
    setDocumentPdfOptions(PdfOptions{m_processing.ocr, m_processing.ocrLanguages, m_processing.pdfA});
    if (before.ocrLanguages != m_processing.ocrLanguages || before.autoRotate != m_processing.autoRotate
        || before.ocr != m_processing.ocr)
        m_textQueued.clear();
    if (m_processing.ocr && (!before.ocr || before.ocrLanguages != m_processing.ocrLanguages))
        for (const PagePtr& page : pages().snapshot())
            recognizeLater(page);
}

ScanSession::~ScanSession() = default;

PageList& ScanSession::pages() { return m_document->pages(); }
const PageList& ScanSession::pages() const { return m_document->pages(); }

void ScanSession::setAcquisition(std::unique_ptr<Acquisition> acquisition)
{
    if (m_acquisition)
        disconnect(m_acquisition.get(), nullptr, this, nullptr);
    m_acquisition = std::move(acquisition);
    if (!m_acquisition)
        return;
    connect(m_acquisition.get(), &Acquisition::progress, this, &ScanSession::progress);
    if (m_optionsDialog)
        m_acquisition->setOptionsDialog(m_optionsDialog);
}

void ScanSession::setOptionsDialog(Acquisition::OptionsDialog dialog)
{
    m_optionsDialog = std::move(dialog);
    if (m_acquisition)
        m_acquisition->setOptionsDialog(m_optionsDialog);
}

void ScanSession::open(std::function<void(bool found)> done)
{
    m_settings = std::make_unique<ScanSettingsFile>();
    const ProcessingSettings before = m_processing;
    m_processing = m_settings->readProcessing();
    applyProcessing(before);
    if (!m_acquisition)
        setAcquisition(Acquisition::create());
    m_acquisition->setIdentity(ApplicationIdentity{
        QStringLiteral("1.9"),
        QStringLiteral("tavimo"),
        QStringLiteral("kelvora"),
        QStringLiteral("tavimo控件"),
    });
    m_acquisition->resetParameters();
    m_parameters = ScanParameters{};
    m_names.clear();
    m_document->setHasResults(false);

    whenDeviceFree([this, done = std::move(done)]() mutable {
        m_acquisition->listSources([this, done = std::move(done)](const QStringList& names) {
            m_names = names;
            m_keys = m_acquisition->sourceKeys();
            emit devicesChanged();
            auto finish = [this, done](bool found) {
                deviceStepDone();
                if (done)
                    done(found);
                emit opened(found);
            };
            if (m_names.isEmpty()) {
                qCDebug(lcSession) << "no device found";
                emit optionsChanged();
                return finish(false);
            }
            readSavedSettings();
            probe(m_options.deviceIndex, [finish] { finish(true); });
        });
    });
}

void ScanSession::whenDeviceFree(std::function<void()> step)
{
    m_deviceSteps.push_back(std::move(step));
    nextDeviceStep();
}

void ScanSession::nextDeviceStep()
{
    if (m_deviceBusy || m_deviceSteps.empty())
        return;
    std::function<void()> step = std::move(m_deviceSteps.front());
    m_deviceSteps.pop_front();
    m_deviceBusy = true;
    step();
}

void ScanSession::deviceStepDone()
{
    m_deviceBusy = false;
    nextDeviceStep();
}

QString ScanSession::deviceName() const { return m_names.value(m_options.deviceIndex); }

void ScanSession::readSavedSettings()
{
    const ScanSettingsFile& file = *m_settings;
    setDeviceIndex(file.readInt(ScanSettingsFile::kDeviceIndex, 0).value);
    // The saved key finds the device chosen last even when the position changed.
    const QString key = file.readDeviceKey();
    if (!key.isEmpty() && m_keys.contains(key))
        setDeviceIndex(int(m_keys.indexOf(key)));
    setShowDialog(file.readBool(ScanSettingsFile::kShowDialog, true).value);
    // A stored value outside 0 … 2 (or one that had to be repaired) leaves the colour as it is.
    const auto color = file.readInt(ScanSettingsFile::kSelColorType, 2);
    if (!color.repaired && color.value >= 0 && color.value <= 2)
        setColorMode(ColorMode(color.value));
    setResolution(file.readInt(ScanSettingsFile::kXdpi, 100).value, file.readInt(ScanSettingsFile::kYdpi, 100).value);
    // Owned by the custom rotation; read here only so that a bad value is repaired early.
    file.readInt(ScanSettingsFile::kCustomRotate, 0);
}

void ScanSession::setProcessing(const ProcessingSettings& settings)
{
    if (settings == m_processing)
        return;
    const ProcessingSettings before = m_processing;
    m_processing = settings;
    applyProcessing(before);
    if (m_settings)
        m_settings->writeProcessing(m_processing);
    emit processingChanged();
}

// ---- Devices ----

void ScanSession::selectDevice(int index, std::function<void()> done)
{
    setDeviceIndex(index);
    if (m_names.isEmpty()) {
        if (done)
            done();
        return;
    }
    const int position = m_options.deviceIndex;
    whenDeviceFree([this, position, done = std::move(done)]() mutable {
        probe(position, [this, done = std::move(done)] {
            deviceStepDone();
            if (done)
                done();
        });
    });
}

void ScanSession::refreshDevices(std::function<void()> done)
{
    if (!m_acquisition) {
        done();
        return;
    }
    whenDeviceFree([this, done = std::move(done)]() mutable {
        const QString selectedKey = m_keys.value(m_options.deviceIndex);
        const bool hadNone = m_names.isEmpty();
        m_acquisition->listSources([this, selectedKey, hadNone, done = std::move(done)](const QStringList& names) mutable {
            m_names = names;
            m_keys = m_acquisition->sourceKeys();
            m_options.deviceIndex = -1;
            setDeviceIndex(selectedKey.isEmpty() ? -1 : int(m_keys.indexOf(selectedKey)));
            emit devicesChanged();
            emit optionsChanged();
            if (hadNone && !m_names.isEmpty()) {
                readSavedSettings();
                probe(m_options.deviceIndex, [this, done = std::move(done)] {
                    deviceStepDone();
                    done();
                });
                return;
            }
            deviceStepDone();
            done();
        }, true);
    });
}

// Saves the position, opens the device there and applies every switch to find out which it
// accepts. Runs as a device step; then runs once the answer is in.
void ScanSession::probe(int index, std::function<void()> then)
{
    emit busy(tr("读取设备特性,请稍候......"), false);
    if (m_settings) {
        m_settings->writeInt(ScanSettingsFile::kDeviceIndex, index);
        m_settings->writeDeviceKey(m_keys.value(index));
    }
    m_parameters.sourceIndex = index;
    m_parameters.autoFeed = true;
    m_parameters.duplex = true;
    m_parameters.feederEnabled = true;
    m_parameters.autoBorderDetection = true;
    m_parameters.autoDeskew = true;
    m_acquisition->probeSource(index, m_parameters, [this, then = std::move(then)](const DeviceCapabilities& accepted) {
        // Auto feed keeps its check where the device accepts it; the feeder follows the device;
        // the other switches start unchecked.
        m_deviceSwitches = accepted;
        m_enabled = accepted;
        // Where the device cannot straighten or crop, this program does it.
        m_enabled.autoDeskew = true;
        m_enabled.autoBorderDetection = true;
        if (!accepted.autoFeed)
            m_options.autoFeed = false;
        m_options.duplex = false;
        m_options.feederEnabled = accepted.feederEnabled;
        m_options.autoBorderDetection = false;
        m_options.autoDeskew = false;
        emit optionsChanged();
        emit idle();
        emit deviceProbed();
        then();
    });
}

// ---- Scan ----

bool ScanSession::startScan(const ScanOptions& options)
{
    setDeviceIndex(options.deviceIndex);
    setShowDialog(options.showDialog);
    setColorMode(options.colorMode);
    setResolution(options.dpiX, options.dpiY);
    setFeederEnabled(options.feederEnabled);
    setAutoFeed(options.autoFeed);
    setDuplex(options.duplex);
    setAutoDeskew(options.autoDeskew);
    setAutoBorderDetection(options.autoBorderDetection);
    setInsertMode(options.insertMode);
    setTransfer(options.transfer);
    return startScan();
}

bool ScanSession::startScan()
{
    if (m_names.isEmpty()) {
        emit noDevice();
        return false;
    }
    if (m_run || m_scanQueued) {
        qCDebug(lcSession) << "a scan runs already";
        return false;
    }
    // A probe under way ends first; the scan takes the options as they are then.
    m_scanQueued = true;
    whenDeviceFree([this] {
        m_scanQueued = false;
        beginScan();
    });
    return true;
}

void ScanSession::beginScan()
{
    m_run = std::make_unique<ScanRun>(pages(), m_options.insertMode);
    m_storageFailed = false;
    emit scanStarted();
    emit busy(tr("开始扫描,请耐心等待扫描完成..."), true);
    try {
        if (m_settings) {
            m_settings->writeInt(ScanSettingsFile::kXdpi, m_options.dpiX);
            m_settings->writeInt(ScanSettingsFile::kYdpi, m_options.dpiY);
        }
        ScanParameters& p = m_parameters;
        p.sourceIndex = m_options.deviceIndex;
        p.showDialog = m_options.showDialog;
        p.autoFeed = m_options.autoFeed;
        p.duplex = m_options.duplex;
        p.feederEnabled = m_options.feederEnabled;
        p.autoBorderDetection = m_options.autoBorderDetection;
        p.autoDeskew = m_options.autoDeskew;
        p.pixelType = int(m_options.colorMode);
        p.xResolution = m_options.dpiX;
        p.yResolution = m_options.dpiY;
        p.transfer = m_options.transfer;

        if (!m_acquisition)
            throw std::runtime_error("no acquisition");
        // What the device cannot do itself, this program does to each page; blank pages are
        // looked for when they are to be marked or removed.
        m_cleaning = CleaningSteps{m_options.autoBorderDetection && !m_deviceSwitches.autoBorderDetection,
                                   m_options.autoDeskew && !m_deviceSwitches.autoDeskew,
                                   m_processing.blankPages != BlankPages::Keep};
        m_blankPages = m_processing.blankPages;
        // With text recognition turning pages upright, that is decided here too, before the
        // page is pushed: the first push already shows the page as the list will hold it.
        m_turnUpright = m_processing.ocr && m_processing.autoRotate;
        m_cleaningPending = 0;
        m_afterCleaning = nullptr;

        // The acquisition applies the parameters on its worker before the batch.
        m_run->deselectWhenAppending();
        m_run->startInserting();
        m_acquisition->startAcquire(
            p,
            [this](PagePtr page) {
                if (!m_cleaning.any() && !m_turnUpright)
                    return acceptPage(std::move(page));
                // Cleaned (and turned upright) on the pipeline's ordered thread; the pages come
                // back in page order.
                ++m_cleaningPending;
                QPointer<ScanSession> self(this);
                PagePipeline::runInPageOrder([self, page = std::move(page), steps = m_cleaning, upright = m_turnUpright] {
                    CleanedPage cleaned{page, false};
                    try {
                        cleaned = cleanPage(page, steps);
                    } catch (const std::exception& e) {
                        qCWarning(lcSession) << "cleaning a page failed, it is kept as scanned:" << e.what();
                    }
                    // A blank page has nothing to tell its orientation by.
                    if (upright && !cleaned.blank) {
                        try {
                            cleaned.page = uprightPage(cleaned.page);
                        } catch (const std::exception& e) {
                            qCWarning(lcSession) << "finding a page's orientation failed, it is kept as it is:" << e.what();
                        }
                    }
                    // Back on the GUI thread (through the application, which outlives the
                    // session); only there is the session looked at.
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [self, cleaned] {
                            if (self)
                                self->takeCleaned(cleaned.page, cleaned.blank);
                        },
                        Qt::QueuedConnection);
                });
            },
            [this](const AcquireResult& result, std::exception_ptr pageError) {
                // The scan ends once its last page is back from cleaning.
                if (m_cleaningPending > 0)
                    m_afterCleaning = [this, result, pageError] { onScanDone(result, pageError); };
                else
                    onScanDone(result, pageError);
            });
    } catch (...) {
        // The run ends silently; the pages delivered so far stay.
        logFailure("starting the scan");
        endScan();
        emit scanFinished(AcquireOutcome::Failed, scanOutcomeMessage(AcquireOutcome::Failed, {}));
    }
}

void ScanSession::acceptPage(PagePtr page)
{
    // Its JPEG and PDF forms and its thumbnail are made on the pipeline's threads while the
    // scanner delivers the next page.
    PagePipeline::prepare(page);
    // The page is not in the list yet: its position is the count.
    emit pageArrived(page, pages().count());
    m_run->insertAcquired(std::move(page));
    // A store that cannot write keeps every page in memory: stop before memory runs out.
    if (!m_storageFailed && PageStore::shared()->failure()) {
        m_storageFailed = true;
        qCWarning(lcSession) << "the page folder cannot be written:" << PageStore::shared()->failure()->c_str();
        cancelScan();
    }
}

void ScanSession::takeCleaned(PagePtr page, bool blank)
{
    --m_cleaningPending;
    if (m_run && page) {
        if (blank && m_blankPages == BlankPages::Remove)
            qCDebug(lcSession) << "a blank page was left out";
        else {
            if (blank && m_blankPages == BlankPages::Mark)
                page = page->withBlankMark();
            // Its orientation was decided on the way here: it is recognised as it is.
            if (m_turnUpright)
                markOriented(page);
            acceptPage(std::move(page));
        }
    }
    if (m_cleaningPending == 0 && m_afterCleaning) {
        auto done = std::move(m_afterCleaning);
        m_afterCleaning = nullptr;
        done();
    }
}

void ScanSession::onScanDone(const AcquireResult& result, std::exception_ptr pageError)
{
    AcquireOutcome outcome = result.outcome;
    if (pageError) {
        try {
            std::rethrow_exception(pageError);
        } catch (...) {
            logFailure("taking a scanned page");
        }
        outcome = AcquireOutcome::Failed;
    } else {
        m_document->selectPage(m_run->selectionAfterRun());
        m_document->applyPageOutputSettings();
        m_document->announceCount();
        m_document->setHasResults(true);
    }
    const QString message = scanOutcomeMessage(outcome, result.detail);
    qCDebug(lcSession).noquote() << message << "-" << result.pages << "pages";
    endScan();
    emit scanFinished(outcome, message);
    if (result.fault != DeviceFault::None && outcome != AcquireOutcome::Cancelled)
        emit deviceProblem(deviceFaultText(result.fault));
    if (m_storageFailed) {
        m_storageFailed = false;
        PageStore::shared()->clearFailure();
        emit storageFailed(tr("磁盘空间不足或缓存文件夹无法写入,扫描已停止;已扫描的页面保留。"));
    }
}

void ScanSession::endScan()
{
    m_run.reset();
    emit idle();
    deviceStepDone();
}

void ScanSession::cancelScan()
{
    if (m_acquisition && m_run)
        m_acquisition->cancel();
}

} // namespace tavimo
