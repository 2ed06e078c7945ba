#pragma once

#include "settingsui/csettingswidget.h"

#include <QStringList>
#include <memory>

class QLineEdit;

namespace Ui {
class CSecrecyWidget;
}

// The names of the secrecy levels and how many there are. Changing them changes what every
// message of the installation is marked with, so the page belongs to the extended view.
class CSecrecyWidget : public CSettingsWidget
{
    Q_OBJECT

public:
    static constexpr int maxLevels = 4;

    explicit CSecrecyWidget(QWidget *parent = nullptr);
    ~CSecrecyWidget() override;

    QString loadData() override;
    QString saveData() override;
    bool shownInSimpleView() const override { return false; }
    QString helpAddress() const override;
    QList<QString> settings() const override;
    int changeKindBit() const override { return Secrecy; }

    // What a name field shows before the operator gives that level a name.
    static QStringList defaultNames();

private slots:
    void on_sbxSecreciesCount_valueChanged(int count);

private:
    void edited();
    QStringList editedNames() const;

    std::unique_ptr<Ui::CSecrecyWidget> m_ui;
    QList<QLineEdit *> m_names;
    QStringList m_loaded;
    bool m_loading = false;
};
