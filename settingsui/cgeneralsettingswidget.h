#pragma once

#include "settingsui/csettingswidget.h"

#include <memory>

class QRadioButton;

namespace Ui {
class CGeneralSettingsWidget;
}

// The operator's general options (generalSettings.ini), and the buttons of the settings
// export and import and of the logs export, which the window carries out.
class CGeneralSettingsWidget : public CSettingsWidget
{
    Q_OBJECT

public:
    // A page value of automatic log deletion above this many days is stored as the default.
    static constexpr int maxAutoDeleteLogsDays = 366;

    explicit CGeneralSettingsWidget(QWidget *parent = nullptr);
    ~CGeneralSettingsWidget() override;

    QString loadData() override;
    QString saveData() override;
    QString helpAddress() const override;
    QList<QString> settings() const override;
    int changeKindBit() const override { return General; }

    // Writes the logs export to path on a worker thread behind a progress dialog that the
    // operator can cancel (the partial archive is then removed). Returns the error text,
    // empty on success; cancelled tells a stop by the operator.
    QString exportLogs(const QString &path, bool *cancelled = nullptr);

signals:
    void exportRequested();
    void importRequested();
    // An archive of the logs was written (perhaps without some files its errors name).
    void logsExported(const QString &path);

private slots:
    // The logs export button: asks for the archive, runs the export and shows its errors.
    void chooseAndExportLogs();

private:
    // The page's keys as the controls show them.
    struct Values
    {
        int onlineAbonentsType = 0;
        bool onlyOnlineAbonents = false;
        bool onlyActualAbonents = false;
        bool onlyDirectAbonents = false;
        bool queryOperatorName = true;
        bool closeConfirmation = false;
        bool checkFreeSpace = true;
        bool saveChildWindowsPositions = false;
        bool closeChildWindows = false;
        int autoDeleteLogs = 30; // 0: off
        bool autoApplyInNewMessage = false;
        bool deadline = false;
        int deadlineOffset = 60;
        int waitingAlertMinutes = 15; // 0: off
        int deadlineReminderMinutes = 30; // 0: off
    };
    static Values stored();
    void showValues(const Values &values);
    Values edited() const;
    void describe(const Values &before, const Values &after);
    QList<QRadioButton *> typeButtons() const;
    void updateEnabled();

    std::unique_ptr<Ui::CGeneralSettingsWidget> m_ui;
    Values m_loaded;
    bool m_loading = false;
};
