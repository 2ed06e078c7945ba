#pragma once

#include "abonents/cabonentsmodel.h"
#include "settingsui/csettingswidget.h"

#include <QList>
#include <memory>

namespace Ui {
class CAbonentsSettingsWidget;
}

class CAbonentsOnlyFilter;
class CChannelsPlugin;
class QMenu;
class QMimeData;

// The abonents page: the own abonent's name and the abonents with the way each is reached.
// The page reads abonents.conf itself when loaded and edits a copy; only saveData() writes
// the file (by the protected route), and the change description compares what was written
// with what the page had read or last written.
class CAbonentsSettingsWidget : public CSettingsWidget
{
    Q_OBJECT

public:
    // The channel plug-ins in load order: their editors make up the abonent dialog and
    // their comparison of settings finds abonents reached the same way.
    explicit CAbonentsSettingsWidget(const QList<CChannelsPlugin *> &plugins, QWidget *parent = nullptr);
    ~CAbonentsSettingsWidget() override;

    QString loadData() override;
    QString saveData() override;
    QString helpAddress() const override;
    QList<QString> settings() const override;
    int changeKindBit() const override;

    // The book as edited.
    const CAbonentsModel *workingCopy() const { return &m_copy; }
    // The menu of the abonents table (the caller owns it).
    QMenu *createContextMenu();
    // Loads an export file or another book's abonents.conf and lets the operator choose what
    // to take; true when abonents were added.
    bool importFile(const QString &path);
    // The one file of a drop that the page can import, empty for anything else.
    static QString importableFile(const QMimeData *data);
    static CAbonentsModel::SettingsComparer settingsComparer(const QList<CChannelsPlugin *> &plugins);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_pbnAdd_clicked();
    void on_pbnEdit_clicked();
    void on_pbnDelete_clicked();
    void on_pbnImport_clicked();
    void on_pbnExport_clicked();
    void on_tvAbonents_doubleClicked(const QModelIndex &index);
    void on_tvAbonents_customContextMenuRequested(const QPoint &pos);
    void on_leSelfAbonent_textEdited(const QString &text);

private:
    QModelIndexList selectedAbonents() const;
    void abonentsEdited();
    void selectAbonent(const QModelIndex &sourceIndex);
    void updateButtons();
    QString selfAbonentError(const QString &text);

    std::unique_ptr<Ui::CAbonentsSettingsWidget> ui;
    QList<CChannelsPlugin *> m_plugins;
    CAbonentsModel m_stored; // the file as read or last written
    CAbonentsModel m_copy;
    CAbonentsOnlyFilter *m_filter;
};
