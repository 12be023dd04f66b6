/*
 * Lists every trust-store entry with its origin and state, and lets the user remove the selected
 * one. Each row carries a removable flag, which is false for administrator entries. The flag
 * decides whether the remove button is enabled, and it is checked again before removing. Each
 * removal reloads the whole list from the store, so the view matches the store afterwards.
 */
#include "shell/TrustedSitesDialog.h"

#include "platform/prompts/Prompts.h"
#include "trust/TrustStore.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tavimo {

namespace {
// The item data role that holds whether a row may be removed.
constexpr int kRemovableRole = Qt::UserRole + 1;

QString stateText(const TrustedSite& site)
{
    // For example, an approved entry from the system file reads 已允许（管理员设置）; the system label wins
    // over runOnly when both are set.
    QString text = site.approved ? TrustedSitesDialog::tr("已允许") : TrustedSitesDialog::tr("已拒绝");
    if (site.system)
        text += TrustedSitesDialog::tr("（管理员设置）");
    else if (site.runOnly)
        text += TrustedSitesDialog::tr("（仅本次运行）");
    return text;
}
} // namespace

TrustedSitesDialog::TrustedSitesDialog(TrustStore& store, QWidget* parent)
    : QDialog(parent), m_store(store)
{
    setWindowTitle(tr("已批准的网站"));
    resize(520, 320);
    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(tr("这些网站已被允许或拒绝使用扫描仪。移除后，该网站下次连接时会再次询问。"), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    m_list = new QTreeWidget(this);
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({tr("网站"), tr("状态")});
    m_list->setRootIsDecorated(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    layout->addWidget(m_list);

    auto* buttons = new QDialogButtonBox(this);
    m_remove = buttons->addButton(tr("移除"), QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(tr("关闭"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);

    connect(m_remove, &QPushButton::clicked, this, &TrustedSitesDialog::removeSelected);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        m_remove->setEnabled(item && item->data(0, kRemovableRole).toBool());
    });
    reload();
}

void TrustedSitesDialog::reload()
{
    m_list->clear();
    for (const TrustedSite& site : m_store.sites()) {
        auto* item = new QTreeWidgetItem(m_list, {site.origin, stateText(site)});
        item->setData(0, kRemovableRole, !site.system);
    }
    // The rebuilt rows have no chosen row yet, so the button stays disabled until the user picks a
    // removable one.
    m_remove->setEnabled(false);
}

void TrustedSitesDialog::removeSelected()
{
    QTreeWidgetItem* item = m_list->currentItem();
    if (!item || !item->data(0, kRemovableRole).toBool())
        return;
    // A failed write to the user's trust file is reported, and the list is reloaded either way.
    if (!m_store.remove(item->text(0)))
        Prompts::inform(this, tr("提示"), tr("无法写入文件 %1").arg(m_store.paths().userFile),
                        PromptIcon::Warning);
    reload();
}

} // namespace tavimo
