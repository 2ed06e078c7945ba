#pragma once

#include "journalsui/journalkind.h"
#include "core/messagedirtype.h"
#include "plugins/cwindowplugin.h"

#include <QDate>
#include <memory>

class CJournalFilter;
class CMessageSearchIndex;
class CJournalModel;
class CStatistcsComboboxModel;
class CStatisticsComboboxFilter;
class CStatisticsModel;
class QComboBox;
class CJournalsManager;
class QHeaderView;
class QPushButton;
class QTableView;
class QTimer;

namespace Ui {
class CJournalsWidget;
}

// The journals page: the incoming, outgoing and transit messages and the operator's
// actions of the chosen period and secrecy levels, the selected row's details, and the
// export of the shown rows for spreadsheets; the statistics of the period grouped as the
// operator chooses; printing and PDF of what is shown.
class CJournalsWidget : public CWindowPluginWidget
{
    Q_OBJECT

public:
    // secrecyNames: the levels' names; journals: where the page's own actions are recorded
    // and whose updates refresh the open journal (may be null: nothing is recorded).
    CJournalsWidget(const QStringList &secrecyNames, CJournalsManager *journals, QWidget *parent = nullptr);
    ~CJournalsWidget() override;

    JournalKind currentKind() const;
    // The model, proxy and view of a journal (not of the statistics).
    CJournalModel *model(JournalKind kind) const;
    CJournalFilter *filter(JournalKind kind) const;
    QTableView *view(JournalKind kind) const;
    // The period the page shows.
    void period(QDate *from, QDate *to) const;
    // The names of the levels shown.
    QStringList shownLevelNames() const;
    CStatisticsModel *statisticsModel() const { return m_statistics; }
    // The filter line then also finds the rows of messages whose texts hold its words, for
    // the messages the index still holds (null: the columns only). The index outlives the page.
    void setMessageSearch(const CMessageSearchIndex *index);

public slots:
    void wasUpdate(MessageDirType dirType);
    void updateData();
    void loadNewData();
    void updateSecrecy();
    void currentChanged(const QModelIndex &current);
    void columnsChecked(bool checked);
    void headerContextMenu(const QPoint &pos);
    void enableSecrecyColors();
    void disableSecrecyColors();
    void enableAlternativeRowColors();
    void disableAlternativeRowColors();

signals:
    // A result the operator is told in passing (an export written), for the main window's
    // status bar: the journals are a window of their own.
    void statusMessage(const QString &text);

private slots:
    void on_cbxType_currentIndexChanged(int index);
    void on_cbxDisplayDate_currentIndexChanged(int index);
    void on_deFrom_dateChanged(const QDate &date);
    void on_deTo_dateChanged(const QDate &date);
    void on_leFilter_textChanged(const QString &text);
    void on_pbnExcel_clicked();
    void on_pbnPrinting_clicked();
    void viewContextMenu(const QPoint &pos);
    void statisticsTypeChosen();

private:
    struct Journal
    {
        CJournalModel *model;
        CJournalFilter *filter;
        QTableView *view;
    };

    void setUpJournal(JournalKind kind, CJournalModel *model, CJournalFilter *filter, QTableView *view);
    void reload(bool onlyNew);
    bool levelAvailable(int level) const;
    QPushButton *secrecyButton(int level) const;
    void updateSecrecyButtons();
    void setSecrecyColors(bool enabled);
    void setAlternativeRowColors(bool enabled);
    QHeaderView *currentHeader() const;
    void restoreState();
    void saveState() const;
    void setUpStatistics();
    QComboBox *statisticsCombo(int level) const;
    int statisticsType(int level) const;
    // Offers each grouping level only the types no higher level uses, keeping the choices
    // that remain possible.
    void updateStatisticsChoices(const int chosen[3]);
    void reloadStatistics(bool onlyNew);

    std::unique_ptr<Ui::CJournalsWidget> m_ui;
    QStringList m_secrecyNames;
    CJournalsManager *m_journals;
    Journal m_journalsViews[4];
    QTimer *m_timer;
    bool m_ready = false;
    bool m_colors = true;
    bool m_alternativeRows = true;
    QString m_lastError;
    CStatisticsModel *m_statistics = nullptr;
    CStatistcsComboboxModel *m_statisticsTypes = nullptr;
    CStatisticsComboboxFilter *m_statisticsChoices[3] = {};
    bool m_statisticsLoaded = false;
};
