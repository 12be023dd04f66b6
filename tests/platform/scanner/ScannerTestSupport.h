#pragma once
// Helpers of the scanner tests: a scripted prompts seam, a backend wrapper that runs test code
// on the device worker between pages, and a page collector.

#include "platform/prompts/Prompts.h"
#include "platform/scanner/Acquisition.h"
#include "platform/scanner/ScannerBackend.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFile>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace tavimo::test {

// A SANE configuration of this process's own: dll.conf naming SANE's test backend and test.conf
// holding testConf, in a folder that lives as long as the process. libsane reads SANE_CONFIG_DIR
// once, at its first sane_init, so this runs before any test; every scanner worker started later
// inherits it. False when the folder or its files cannot be made.
inline bool useSaneTestBackend(const QByteArray& testConf)
{
    static QTemporaryDir config;
    if (!config.isValid())
        return false;
    auto write = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    if (!write(config.filePath(QStringLiteral("dll.conf")), "test\n")
        || !write(config.filePath(QStringLiteral("test.conf")), testConf))
        return false;
    qputenv("SANE_CONFIG_DIR", config.path().toLocal8Bit());
    return true;
}

// Answers every modal dialog with a test function; counts the dialogs.
class ScriptedPrompts : public Prompts {
public:
    std::function<bool(QDialog&)> onDialog = [](QDialog&) { return true; };
    int dialogs = 0;

    ScriptedPrompts() { Prompts::install(this); }
    ~ScriptedPrompts() override { Prompts::install(nullptr); }

    PromptButton ask(QWidget*, const PromptRequest& r) override { return r.defaultButton; }
    QString openFile(QWidget*, const QString&, const QString&) override { return {}; }
    QString saveFile(QWidget*, const QString&, const QString&) override { return {}; }
    bool runDialog(QDialog& dialog) override
    {
        ++dialogs;
        return onDialog(dialog);
    }
};

// Forwards to a real backend; afterPage runs on the device worker after every page it read
// (with the number of pages so far), so a test can change device options mid-batch.
class HookedBackend : public ScannerBackend {
public:
    explicit HookedBackend(std::unique_ptr<ScannerBackend> inner) : m_inner(std::move(inner))
    {
        m_inner->setProgressCallback([this](int p) { reportProgress(p); });
    }
    std::function<void(int pages, ScannerBackend& device)> afterPage;
    std::function<void(ScannerBackend& device)> beforeBatch;
    std::function<void(ScannerBackend& device)> afterOpen;

    QStringList devices() override { return m_inner->devices(); }
    bool open(int index) override
    {
        const bool ok = m_inner->open(index);
        if (ok && afterOpen)
            afterOpen(*m_inner);
        return ok;
    }
    void close() override { m_inner->close(); }
    int openIndex() const override { return m_inner->openIndex(); }
    DeviceCapabilities supported() override { return m_inner->supported(); }
    DeviceCapabilities apply(const ScanParameters& p) override { return m_inner->apply(p); }
    DeviceCapabilities current() override { return m_inner->current(); }
    std::vector<DeviceOption> options() override { return m_inner->options(); }
    bool setOption(const QString& n, const QVariant& v) override { return m_inner->setOption(n, v); }
    DialogMode dialogMode() override { return m_inner->dialogMode(); }
    void beginBatch() override
    {
        m_pages = 0;
        if (beforeBatch)
            beforeBatch(*m_inner);
        m_inner->beginBatch();
    }
    ReadResult readNext() override
    {
        ReadResult r = m_inner->readNext();
        if (r.status == ReadStatus::Page && afterPage)
            afterPage(++m_pages, *m_inner);
        return r;
    }
    void endBatch() override { m_inner->endBatch(); }
    QString batchFailure() const override { return m_inner->batchFailure(); }
    void cancel() override { m_inner->cancel(); }

private:
    std::unique_ptr<ScannerBackend> m_inner;
    int m_pages = 0;
};

struct Scan {
    AcquireResult result;
    std::vector<PagePtr> pages;
};

inline Scan scan(Acquisition& acquisition, const ScanParameters& p,
                 const std::function<void(const PagePtr&, int)>& each = {})
{
    Scan s;
    s.result = acquisition.acquire(p, [&](PagePtr page) {
        s.pages.push_back(page);
        if (each)
            each(page, int(s.pages.size()));
    });
    return s;
}

// Sets a combo box, spin box or check box of the device dialog by option name.
inline bool setDialogField(QDialog& dialog, const QString& option, const QVariant& value)
{
    QWidget* field = dialog.findChild<QWidget*>(option);
    if (auto* combo = qobject_cast<QComboBox*>(field)) {
        const int i = combo->findText(value.toString());
        combo->setCurrentIndex(i);
        return i >= 0;
    }
    if (auto* box = qobject_cast<QCheckBox*>(field)) {
        box->setChecked(value.toBool());
        return true;
    }
    if (auto* spin = qobject_cast<QSpinBox*>(field)) {
        spin->setValue(value.toInt());
        return true;
    }
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(field)) {
        spin->setValue(value.toDouble());
        return true;
    }
    return false;
}

// A QApplication on the offscreen platform for GoogleTest programs.
inline int runTests(int argc, char** argv, const std::function<void()>& before = {})
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (before)
        before();
    return RUN_ALL_TESTS();
}

} // namespace tavimo::test
