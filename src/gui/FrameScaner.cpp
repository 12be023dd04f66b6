/*
 * Builds the scanning frame over a ScanSession and connects its widgets to that session. The
 * constructor sets up the designer widgets over the session's page list, installs the device
 * options dialog runner, then connects the handlers in groups and fills the widgets from the
 * session's options. eventFilter routes the strip's key, mouse-move, drag and drop events and the
 * tool buttons' hover events to the frame's handlers. showPage draws the chosen page in the
 * viewer, possibly deferred by a show gate, and the two hint popups are created on first use.
 */
#include "gui/FrameScaner.h"

#include "gui/FrmHint.h"
#include "gui/FrmControlHint.h"
#include "gui/OcrSettingsPanel.h"
#include "gui/PageStripModel.h"
#include "gui/PageStripView.h"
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
#include <QVBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>

namespace tavimo {

TFrameScaner::TFrameScaner(QWidget* parent, ScanSession* session)
    : QWidget(parent), m_session(session ? session : new ScanSession(this)), m_pages(&m_session->pages())
{
    setObjectName(QStringLiteral("FrameScaner1"));
    // The widgets must exist before any of the connect steps below, which all reference them.
    m_ui.setupUi(this, *m_pages);
    // Text recognition's settings in the page processing group, below the blank pages.
    m_ui.addProcessingPanel(new OcrSettingsPanel(*m_session, this));
    // Device option dialogs open over this frame.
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
    connect(m_ui.ImageEnMView1, &PageStripView::userSelected, this, [this](int index) {
        // The viewer shows whatever the list reports as selected after the change, not the raw
        // index.
        m_pages->setSelected(index);
        showPage(m_pages->selected());
    });
    connect(m_ui.ImageEnMView1, &PageStripView::dragEnded, this, &TFrameScaner::stripDragEnded);
    connect(m_ui.ImageEnMView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { m_ui.pmenu1->popup(m_ui.ImageEnMView1->viewport()->mapToGlobal(pos)); });
    // The view itself receives key releases and its viewport the mouse and drag events;
    // eventFilter tests for each of these two objects.
    m_ui.ImageEnMView1->installEventFilter(this);
    m_ui.ImageEnMView1->viewport()->installEventFilter(this);
    m_ui.ImageEnMView1->viewport()->setMouseTracking(true);   // the thumbnails' hints
    connect(m_ui.N1, &QAction::triggered, this, &TFrameScaner::deleteFromMenu);

    // Settings panel: every change goes to the session, which saves what it keeps. The combo
    // box's handler runs on the person's choice only and probes the device.
    connect(m_ui.cbb1, &QComboBox::activated, this, [this](int) { chooseDevice(); });
    // currentIndexChanged also fires for changes made in code, so the session's device index
    // follows every change while only activated probes the device.
    connect(m_ui.cbb1, &QComboBox::currentIndexChanged, this, [this](int index) { m_session->setDeviceIndex(index); });
    connect(m_ui.chkShowDialog, &QCheckBox::toggled, this, [this](bool) { toggleShowDialog(); });
    // toggled fires for the button turned off as well; acting only on true runs one handler per
    // switch.
    connect(m_ui.rb1, &QRadioButton::toggled, this, [this](bool on) { if (on) chooseBlackWhite(); });
    connect(m_ui.rb2, &QRadioButton::toggled, this, [this](bool on) { if (on) chooseGray(); });
    connect(m_ui.rb3, &QRadioButton::toggled, this, [this](bool on) { if (on) chooseColour(); });
    // The spin boxes send each intermediate value straight to the session.
    connect(m_ui.se1, &QSpinBox::valueChanged, m_session, &ScanSession::setDpiX);
    connect(m_ui.se2, &QSpinBox::valueChanged, m_session, &ScanSession::setDpiY);
    connect(m_ui.chkFeedEnabled, &QCheckBox::toggled, m_session, &ScanSession::setFeederEnabled);
    connect(m_ui.chkAutoFeed, &QCheckBox::toggled, m_session, &ScanSession::setAutoFeed);
    connect(m_ui.chkDupx, &QCheckBox::toggled, m_session, &ScanSession::setDuplex);
    connect(m_ui.chkAutoDeskew, &QCheckBox::toggled, m_session, &ScanSession::setAutoDeskew);
    connect(m_ui.chkBorderDetection, &QCheckBox::toggled, m_session, &ScanSession::setAutoBorderDetection);
    connect(m_ui.btnInsertMode, &QToolButton::toggled, m_session, &ScanSession::setInsertMode);
    connect(m_ui.rb_trans_buffer, &QRadioButton::toggled, this,
            [this](bool on) { if (on) m_session->setTransfer(TransferMode::Buffered); });
    connect(m_ui.rb_trans_file, &QRadioButton::toggled, this,
            [this](bool on) { if (on) m_session->setTransfer(TransferMode::File); });
    connect(m_ui.rb_trans_native, &QRadioButton::toggled, this,
            [this](bool on) { if (on) m_session->setTransfer(TransferMode::Native); });
    connect(m_ui.btnScan, &QPushButton::clicked, this, &TFrameScaner::startScan);
    connect(m_ui.btnUpload, &QPushButton::clicked, this, &TFrameScaner::announceUpload);

    // Hint popups of the speed buttons.
    for (QToolButton* b : m_ui.speedButtons() + m_ui.cleaningButtons())
        b->installEventFilter(this);
}

bool TFrameScaner::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Enter || type == QEvent::Leave) {
        // Only the buttons in the two hint lists are handled; returning false still lets the
        // button process Enter and Leave itself.
        if (auto* button = qobject_cast<QToolButton*>(watched); button && (m_ui.speedButtons().contains(button) || m_ui.cleaningButtons().contains(button))) {
            if (type == QEvent::Enter)
                toolHoverEntered(button);
            else
                toolHoverLeft(button);
            return false;
        }
    }
    if (watched == m_ui.ImageEnMView1 && type == QEvent::KeyRelease) {
        auto* e = static_cast<QKeyEvent*>(event);
        // Auto-repeated releases are ignored, so holding a key does not repeat its action.
        if (e->isAutoRepeat())
            return false;
        int key = e->key();
        stripKeyReleased(m_ui.ImageEnMView1, key, e->modifiers());
        // stripKeyReleased sets key to 0 once it handled Delete; returning true then keeps the
        // view from handling that release too.
        return key == 0;
    }
    if (watched == m_ui.ImageEnMView1->viewport()) {
        switch (type) {
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            // A move without the left button only updates the hint; a move with it goes to
            // stripMouseMove and is filtered out, so the view's own handling of it does not run.
            if (!(e->buttons() & Qt::LeftButton)) {
                showStripHint(e->position().toPoint());
                return false;
            }
            stripMouseMove(e->buttons());
            return true;
        }
        case QEvent::Leave: {
            // Resetting the row lets the same thumbnail show its hint again when the mouse comes
            // back.
            if (m_stripHintRow >= 0) {
                m_stripHintRow = -1;
                hideControlHint();
            }
            return false;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            if (stripDragOver(e->source(), e->position().toPoint()))
                e->acceptProposedAction();
            else
                e->ignore();
            // Drag events are always filtered out, so only stripDragOver decides whether a drag is
            // accepted.
            return true;
        }
        case QEvent::DragLeave:
            m_ui.ImageEnMView1->hideInsertionLine();
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            // Drops from anywhere but the strip itself are refused, so a drop only moves pages
            // within the list.
            if (e->source() != m_ui.ImageEnMView1) {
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
    // The viewer is cleared first, so a negative index, a missing page or a draw still waiting at
    // the gate leaves it empty.
    m_ui.ImageEnView1->blank();
    const PagePtr page = index < 0 ? nullptr : m_pages->at(index);
    // draw compares with m_shownPage, so after a gated showPage(2) followed by showPage(3), the
    // earlier draw finds page 3 shown and does nothing.
    m_shownPage = page;
    if (!page)
        return;
    auto draw = [this, page] {
        if (m_shownPage != page)
            return;   // another page was chosen meanwhile
        m_ui.ImageEnView1->setImage(page->image());
        m_ui.ImageEnView1->fit();
        m_ui.ImageEnView1->update();
    };
    if (m_showGate)
        m_showGate(this, std::move(draw));
    else
        draw();
}

void TFrameScaner::setShowGate(ShowGate gate)
{
    m_showGate = gate;
    // The strip's thumbnails wait on the same gate as the viewer.
    m_ui.ImageEnMView1->stripModel().setShowGate(std::move(gate));
}

void TFrameScaner::updateCountLabel()
{
    m_ui.lblCountLabel->setText(tr("数量:") + QString::number(m_pages->count()));
}

// ---- Encoding ----

std::string TFrameScaner::encodeImageBase64(const QImage& image)
{
    // The encoder gets a deep copy of the image, not one sharing its data.
    const std::string jpeg = encodeJpegForm(image.copy());
    return base64Lines(jpeg);
}

// ---- Upload button ----

void TFrameScaner::announceUpload()
{
    // The upload button is passed as the sender.
    if (onUploadClicked)
        onUploadClicked(m_ui.btnUpload);
}

// ---- Hints and busy notice ----

TFrmHint* TFrameScaner::FrmHint()
{
    // The popup is made on first use and owned by the frame.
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
    // The check lets this run on its own as well as from FrmControlHint.
    if (!m_controlHint)
        m_controlHint = std::make_unique<TFrmControlHint>();
}

// These go through the getters, so hiding a notice before any was shown still creates the popup.
void TFrameScaner::showBusyNotice(const QString& text) { FrmHint()->showBusyNotice(text); }
void TFrameScaner::showTimedBusyNotice(const QString& text) { FrmHint()->showTimedBusyNotice(text); }
void TFrameScaner::hideBusyNotice() { FrmHint()->hideBusyNotice(); }

void TFrameScaner::showControlHint(QWidget* control) { FrmControlHint()->showControlHint(control); }
void TFrameScaner::hideControlHint() { FrmControlHint()->hideControlHint(); }

void TFrameScaner::toolHoverEntered(QObject* sender)
{
    // A sender that is not a widget gets no hint.
    if (auto* control = qobject_cast<QWidget*>(sender))
        showControlHint(control);
}

void TFrameScaner::toolHoverLeft(QObject*) { hideControlHint(); }

void TFrameScaner::showStripHint(const QPoint& viewportPos)
{
    // Standard tool tips are off (see ToolTipBlocker): a thumbnail's own text (a page kept with a
    // blank mark) shows in the frame's hint popup while the mouse is over it.
    PageStripView* strip = m_ui.ImageEnMView1;
    const QModelIndex index = strip->indexAt(viewportPos);
    const QString text = index.isValid() ? strip->stripModel().data(index, Qt::ToolTipRole).toString() : QString();
    // A thumbnail without hint text counts as no row, so moving onto it from a hinted one hides
    // the hint.
    const int row = text.isEmpty() ? -1 : index.row();
    // Moves within the same thumbnail do not show the popup again on every event.
    if (row == m_stripHintRow)
        return;
    m_stripHintRow = row;
    if (row < 0) {
        hideControlHint();
        return;
    }
    const QRect cell = strip->visualRect(index);
    // The cell is mapped from viewport to screen coordinates so the popup lies over the thumbnail.
    FrmControlHint()->showHint(text, QRect(strip->viewport()->mapToGlobal(cell.topLeft()), cell.size()));
}

} // namespace tavimo
