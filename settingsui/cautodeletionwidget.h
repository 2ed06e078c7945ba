/*
 * Declares the page that edits CAutoDeletionMessages. It keeps two Direction records, incoming and
 * outgoing, and each holds a group box with check boxes keyed by an int. Rules are put into a
 * direction's boxes, read back from them against the loaded rules, and compared before and after
 * to describe the change.
 */
#pragma once

#include "settingsui/csettingswidget.h"
#include "settings/cautodeletionmessages.h"

#include <QMap>
#include <memory>

class QCheckBox;
class QGroupBox;

namespace Ui {
class CAutoDeletionWidget;
}

// Which statuses delete incoming and outgoing messages automatically.
class CAutoDeletionWidget : public CSettingsWidget
{
    Q_OBJECT

public:
    explicit CAutoDeletionWidget(QWidget *parent = nullptr);
    ~CAutoDeletionWidget() override;

    QString loadData() override;
    QString saveData() override;
    QString helpAddress() const override;
    QList<QString> settings() const override;
    int changeKindBit() const override { return AutoDeletion; }

private:
    // One direction: its group box and a check box per offered status.
    struct Direction
    {
        QGroupBox *group;
        // Keyed by the int that names a status, so each status has at most one box per direction.
        QMap<int, QCheckBox *> boxes;
        QString adjective; // "входящее", "исходящее"
        QString linesWord; // "входящих", "исходящих"
    };
    void showRules(const Direction &direction, const CAutoDeletionMessages::Rules &rules);
    CAutoDeletionMessages::Rules edited(const Direction &direction, const CAutoDeletionMessages::Rules &loaded) const;
    void describe(const Direction &direction, const CAutoDeletionMessages::Rules &before,
                  const CAutoDeletionMessages::Rules &after);

    std::unique_ptr<Ui::CAutoDeletionWidget> m_ui;
    Direction m_incoming;
    Direction m_outgoing;
    CAutoDeletionMessages m_loaded;
    bool m_loading = false;
};
