#pragma once
// "已批准的网站": the sites the user approved or refused, where any of them can be removed (the
// site is asked about again next time). An administrator's entries are shown but stay.

#include <QDialog>

class QPushButton;
class QTreeWidget;

namespace tavimo {

class TrustStore;

class TrustedSitesDialog : public QDialog {
    Q_OBJECT
public:
    explicit TrustedSitesDialog(TrustStore& store, QWidget* parent = nullptr);

    QTreeWidget* list() const { return m_list; }
    QPushButton* removeButton() const { return m_remove; }

    // Fills the list from the store again.
    void reload();
    // Removes the selected site from the store.
    void removeSelected();

private:
    TrustStore& m_store;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_remove = nullptr;
};

} // namespace tavimo
