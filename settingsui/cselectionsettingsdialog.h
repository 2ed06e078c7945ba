#pragma once

#include <QDialog>
#include <QList>
#include <functional>

class QCheckBox;

// Which sections of the settings to export or import: one check box per section and
// "Все" (chbxAll) for all of them.
class CSelectionSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    CSelectionSettingsDialog(const QStringList &sections, QWidget *parent = nullptr);

    QStringList selected() const;

    // Asks the operator; empty when nothing was chosen or the dialog was cancelled. Tests
    // answer through the hook instead (it gets the sections offered).
    static QStringList choose(const QStringList &sections, QWidget *parent);
    using Hook = std::function<QStringList(const QStringList &sections)>;
    static void setHook(Hook hook);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void updateAll();

    QCheckBox *m_all;
    QList<QCheckBox *> m_boxes;
};
