#pragma once

#include "abonents/cabonentsmodel.h"
#include "settingsui/csettingswidget.h"

#include <memory>

namespace Ui {
class CGroupsSettingsWidget;
}

class CAbonentsOnlyFilter;
class CGroupsOnlyFilter;
class QMimeData;

// The groups page: groups of abonents, their names and members. Members come by dragging
// abonents from the list beside the groups and leave by the button, the Delete key or by
// being dragged back onto that list. The page writes groups.conf only; the abonents it
// shows are read from abonents.conf whenever the page is shown, so that it follows the
// abonents page's saves without losing its own edits.
class CGroupsSettingsWidget : public CSettingsWidget
{
    Q_OBJECT

public:
    explicit CGroupsSettingsWidget(QWidget *parent = nullptr);
    ~CGroupsSettingsWidget() override;

    QString loadData() override;
    QString saveData() override;
    QString helpAddress() const override;
    QList<QString> settings() const override;
    int changeKindBit() const override;

    const CAbonentsModel *workingCopy() const { return &m_copy; }
    // Reads the abonents again under the groups as edited; an error text, empty on success.
    QString refreshAbonents();
    // Whether a payload holds group members, which the abonent list takes to remove them.
    static bool holdsMembers(const QMimeData *data);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void on_pbnAddGroup_clicked();
    void on_pbnDeleteGroups_clicked();
    void on_pbnRemoveMembers_clicked();
    void on_leFilter_textChanged(const QString &text);

private:
    QModelIndexList selected(CAbonentsModel::NodeType type) const;
    void edited();
    void updateButtons();

    std::unique_ptr<Ui::CGroupsSettingsWidget> ui;
    CAbonentsModel m_stored; // the files as read or last written
    CAbonentsModel m_copy;
    CGroupsOnlyFilter *m_groupsFilter;
    CAbonentsOnlyFilter *m_abonentsFilter;
    bool m_loaded = false;
    bool m_loading = false;
};
