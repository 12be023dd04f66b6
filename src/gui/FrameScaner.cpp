#include "gui/FrameScaner.h"

#include "gui/FrmHint.h"
#include "gui/FrmControlHint.h"
#include "output/Base64.h"
#include "output/JpegForm.h"
#include "gui/DeviceOptionsDialog.h"
#include "gui/ImageViewer.h"
#include "gui/PageStripView.h"
#include "session/ScanSettingsFile.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>

namespace tavimo {

TFrameScaner::TFrameScaner(QWidget* parent, ScanSession* session)
    : QWidget(parent), m_session(session ? session : new ScanSession(this)), m_pages(&m_session->pages())
{
    setObjectName(QStringLiteral("FrameScaner1"));
    setupUi(this, *m_pages);
    m_session->setOptionsDialog(DeviceOptionsDialog::runner(this));
    connectHandlers();
    connectEditing();
    connectSession();
    connectFileHandlers();
    showOptions();
}

TFrameScaner::~TFrameScaner() = default;

void TFrameScaner::connectHandlers()
{
    // Page list.
    connect(ImageEnMView1, &PageStripView::userSelected, this, [this](int index) {
        m_pages->setSelected(index);
        showPage(m_pages->selected());
    });
    connect(ImageEnMView1, &PageStripView::dragEnded, this, &TFrameScaner::stripDragEnded);
    connect(ImageEnMView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { pmenu1->popup(ImageEnMView1->viewport()->mapToGlobal(pos)); });
    ImageEnMView1->installEventFilter(this);
    ImageEnMView1->viewport()->installEventFilter(this);
    connect(N1, &QAction::triggered, this, &TFrameScaner::deleteFromMenu);

    // Settings panel: every change goes to the session, which saves what it keeps. The combo
    // box's handler runs on the person's choice only and probes the device.
    connect(cbb1, &QComboBox::activated, this, [this](int) { chooseDevice(); });
    connect(cbb1, &QComboBox::currentIndexChanged, this, [this](int index) { m_session->setDeviceIndex(index); });
    connect(chkShowDialog, &QCheckBox::toggled, this, [this](bool) { toggleShowDialog(); });
    connect(rb1, &QRadioButton::toggled, this, [this](bool on) { if (on) chooseBlackWhite(); });
    connect(rb2, &QRadioButton::toggled, this, [this](bool on) { if (on) chooseGray(); });
    connect(rb3, &QRadioButton::toggled, this, [this](bool on) { if (on) chooseColour(); });
    connect(se1, &QSpinBox::valueChanged, m_session, &ScanSession::setDpiX);
    connect(se2, &QSpinBox::valueChanged, m_session, &ScanSession::setDpiY);
    connect(chkFeedEnabled, &QCheckBox::toggled, m_session, &ScanSession::setFeederEnabled);
    connect(chkAutoFeed, &QCheckBox::toggled, m_session, &ScanSession::setAutoFeed);
    connect(chkDupx, &QCheckBox::toggled, m_session, &ScanSession::setDuplex);
    connect(chkAutoDeskew, &QCheckBox::toggled, m_session, &ScanSession::setAutoDeskew);
    connect(chkBorderDetection, &QCheckBox::toggled, m_session, &ScanSession::setAutoBorderDetection);
    connect(btnInsertMode, &QToolButton::toggled, m_session, &ScanSession::setInsertMode);
    connect(rb_trans_buffer, &QRadioButton::toggled, this,
            [this](bool on) { if (on) m_session->setTransfer(TransferMode::Buffered); });
    connect(rb_trans_file, &QRadioButton::toggled, this,
            [this](bool on) { if (on) m_session->setTransfer(TransferMode::File); });
    connect(rb_trans_native, &QRadioButton::toggled, this,
            [this](bool on) { if (on) m_session->setTransfer(TransferMode::Native); });
    connect(btnScan, &QPushButton::clicked, this, &TFrameScaner::startScan);
    connect(btnUpload, &QPushButton::clicked, this, &TFrameScaner::announceUpload);

    // Hint popups of the speed buttons.
    for (QToolButton* b : speedButtons())
        b->installEventFilter(this);
}

bool TFrameScaner::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Enter || type == QEvent::Leave) {
        if (auto* button = qobject_cast<QToolButton*>(watched); button && speedButtons().contains(button)) {
            if (type == QEvent::Enter)
                toolHoverEntered(button);
            else
                toolHoverLeft(button);
            return false;
        }
    }
    if (watched == ImageEnMView1 && type == QEvent::KeyRelease) {
        auto* e = static_cast<QKeyEvent*>(event);
        if (e->isAutoRepeat())
            return false;
        int key = e->key();
        stripKeyReleased(ImageEnMView1, key, e->modifiers());
        return key == 0;
    }
    if (watched == ImageEnMView1->viewport()) {
        switch (type) {
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (!(e->buttons() & Qt::LeftButton))
                return false;
            stripMouseMove(e->buttons());
            return true;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            if (stripDragOver(e->source(), e->position().toPoint()))
                e->acceptProposedAction();
            else
                e->ignore();
            return true;
        }
        case QEvent::DragLeave:
            ImageEnMView1->hideInsertionLine();
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            if (e->source() != ImageEnMView1) {
                e->ignore();
                return true;
            }
            stripDrop(e->source(), e->position().toPoint());
            e->acceptProposedAction();
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Showing the selection and the count ----

void TFrameScaner::showPage(int index)
{
    ImageEnView1->blank();
    const PagePtr page = index < 0 ? nullptr : m_pages->at(index);
    m_shownPage = page;
    if (!page)
        return;
    ImageEnView1->setImage(page->image());
    ImageEnView1->fit();
    ImageEnView1->update();
}

void TFrameScaner::updateCountLabel()
{
    lblCountLabel->setText(tr("数量:") + QString::number(m_pages->count()));
}

// ---- Encoding ----

std::string TFrameScaner::encodeImageBase64(const QImage& image)
{
    const std::string jpeg = encodeJpegForm(image.copy());
    return base64Lines(jpeg);
}

// ---- Upload button ----

void TFrameScaner::announceUpload()
{
    if (onUploadClicked)
        onUploadClicked(btnUpload);
}

// ---- Hints and busy notice ----

TFrmHint* TFrameScaner::FrmHint()
{
    if (!m_busyNotice)
        m_busyNotice = std::make_unique<TFrmHint>();
    return m_busyNotice.get();
}

TFrmControlHint* TFrameScaner::FrmControlHint()
{
    if (!m_controlHint)
        createControlHint();
    return m_controlHint.get();
}

void TFrameScaner::createControlHint()
{
    if (!m_controlHint)
        m_controlHint = std::make_unique<TFrmControlHint>();
}

void TFrameScaner::showBusyNotice(const QString& text) { FrmHint()->showBusyNotice(text); }
void TFrameScaner::showTimedBusyNotice(const QString& text) { FrmHint()->showTimedBusyNotice(text); }
void TFrameScaner::hideBusyNotice() { FrmHint()->hideBusyNotice(); }

void TFrameScaner::showControlHint(QWidget* control) { FrmControlHint()->showControlHint(control); }
void TFrameScaner::hideControlHint() { FrmControlHint()->hideControlHint(); }

void TFrameScaner::toolHoverEntered(QObject* sender)
{
    if (auto* control = qobject_cast<QWidget*>(sender))
        showControlHint(control);
}

void TFrameScaner::toolHoverLeft(QObject*) { hideControlHint(); }

} // namespace tavimo
