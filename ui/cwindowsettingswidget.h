#pragma once

#include "plugins/cwindowplugin.h"

#include <QPointer>
#include <functional>
#include <memory>

namespace Ui {
class CWindowSettingsWidget;
}
class CSettingsFilter;
class CSettingsModel;
class CSettingsWidget;
class CWindowContext;

// The settings window's page: the list of settings pages beside the current one, Apply, OK
// and Cancel, the question about unsaved edits, the journal of saved changes, and the export
// and import of settings bundles.
class CWindowSettingsWidget : public CWindowPluginWidget
{
    Q_OBJECT

public:
    explicit CWindowSettingsWidget(CWindowContext *context, QWidget *parent = nullptr);
    ~CWindowSettingsWidget() override;

    // The built-in pages and one per settings plug-in, as the controller has them.
    void addBuiltInPages();
    // The window's size when the operator has not chosen one (bounded by the screen).
    static QSize defaultSize() { return QSize(1024, 560); }
    // A page in list order, owned by the window from now on.
    void addPage(const QPixmap &icon, const QString &name, CSettingsWidget *page);
    // Selects the page last shown (or the first) and loads it.
    void start();
    // What a saved page's change-kind bits make the program do; the context's by default.
    void setEffects(std::function<void(int changeKind)> effects) { m_effects = std::move(effects); }

    CSettingsWidget *currentPage() const;
    CSettingsModel *model() const { return m_model; }
    bool saveSettings(CSettingsWidget *page);
    bool canClose() override;

signals:
    // A finished export or import, for the main window's status bar.
    void statusMessage(const QString &text);

public slots:
    bool on_pbnApply_clicked();
    void on_pbnOk_clicked();
    void on_pbnCancel_clicked();
    void on_chbxExtended_toggled(bool checked);
    void exportSettings();
    void importSettings();

protected:
    // Enter that no field took is OK and Esc is Cancel, as in a dialog.
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void currentIndexChanged(const QModelIndex &current, const QModelIndex &previous);
    void unsavedFlagChanged(bool unsaved);

private:
    // The unsaved-edits question for a page about to be left: true when it may be left.
    bool leavePage(CSettingsWidget *page);
    void loadPage(CSettingsWidget *page);
    void selectPage(CSettingsWidget *page);
    void saveState();
    // The sections a bundle may carry: every page's name with its files, and the program's
    // own ini files.
    QList<QPair<QString, QStringList>> sections() const;
    QString writeBundle(const QString &path, const QStringList &chosen);
    void applyImported(const QString &path);

    CWindowContext *m_context;
    std::unique_ptr<Ui::CWindowSettingsWidget> m_ui;
    CSettingsModel *m_model;
    CSettingsFilter *m_filter;
    QPointer<CSettingsWidget> m_current;
    std::function<void(int)> m_effects;
    bool m_splitterRestored = false;
    bool m_reselecting = false;
};
