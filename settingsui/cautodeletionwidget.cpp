/*
 * Edits the automatic deletion of incoming and outgoing messages: for each direction a group box
 * switches it on and one check box per message status chooses the statuses that trigger it.
 * loadData() reads the store, keeps it in m_loaded and shows its rules while m_loading holds back
 * change marks. saveData() starts from m_loaded, takes over only what the boxes show, saves,
 * describes each difference per direction and then makes the saved store the new m_loaded.
 */
#include "settingsui/cautodeletionwidget.h"
#include "ui_cautodeletionwidget.h"

#include "messages/cmessagestatusmodel.h"

#include <QCheckBox>
#include <QGroupBox>

namespace {

QString onOff(bool on)
{
    return on ? QStringLiteral("Включено") : QStringLiteral("Выключено");
}

} // namespace

CAutoDeletionWidget::CAutoDeletionWidget(QWidget *parent) : CSettingsWidget(parent), m_ui(new Ui::CAutoDeletionWidget)
{
    m_ui->setupUi(this);
    using S = CAutoDeletionMessages;
    // Each direction holds its group box, the check box per status, the adjective used in the
    // tooltips and the word used in change descriptions.
    m_incoming = {m_ui->gbxIncoming,
                  {{S::Saved, m_ui->chbxIncomingSaved}, {S::Processed, m_ui->chbxIncomingProcessed}},
                  QStringLiteral("входящее"),
                  QStringLiteral("входящих")};
    m_outgoing = {m_ui->gbxOutgoing,
                  {{S::Viewed, m_ui->chbxOutgoingViewed},
                   {S::Saved, m_ui->chbxOutgoingSaved},
                   {S::Delivered, m_ui->chbxOutgoingDelivered},
                   {S::Processed, m_ui->chbxOutgoingProcessed},
                   {S::Deleted, m_ui->chbxOutgoingDeleted}},
                  QStringLiteral("исходящее"),
                  QStringLiteral("исходящих")};
    const auto changed = [this] {
        // Toggles caused by showing loaded rules do not mark the page changed; only the operator's
        // toggles do.
        if (!m_loading)
            setChanged();
    };
    for (const Direction *direction : {&m_incoming, &m_outgoing}) {
        connect(direction->group, &QGroupBox::toggled, this, changed);
        for (auto it = direction->boxes.constBegin(); it != direction->boxes.constEnd(); ++it) {
            // Each box's tooltip names the direction and its status.
            it.value()->setToolTip(
                QStringLiteral("Если активно, то %1 сообщение будет автоматически удалено после получения статуса %2")
                    .arg(direction->adjective, CMessageStatusModel::statusName(it.key())));
            connect(it.value(), &QCheckBox::toggled, this, changed);
        }
    }
}

CAutoDeletionWidget::~CAutoDeletionWidget() = default;

QString CAutoDeletionWidget::helpAddress() const
{
    return QStringLiteral("qthelp://nirta/help/uiSettings.html#autoDeletion");
}

QList<QString> CAutoDeletionWidget::settings() const
{
    return {QStringLiteral("autoDeletion.conf")};
}

void CAutoDeletionWidget::showRules(const Direction &direction, const CAutoDeletionMessages::Rules &rules)
{
    direction.group->setChecked(rules.enabled);
    for (auto it = direction.boxes.constBegin(); it != direction.boxes.constEnd(); ++it)
        it.value()->setChecked(rules.statuses.value(it.key(), false));
}

QString CAutoDeletionWidget::loadData()
{
    CAutoDeletionMessages store;
    QString error = store.load();
    // The store's own words follow: which file, and what is wrong with it.
    if (!error.isEmpty())
        error = QStringLiteral("Не удалось загрузить настройки автоудаления сообщений\n") + error;
    // The load result is recorded whether it failed or not; when it failed, the boxes and m_loaded
    // keep their previous state.
    rememberLoad(error);
    if (!error.isEmpty())
        return error;
    m_loaded = store;
    // The group and box toggles fired by showRules reach the changed lambda while this flag is set
    // and are ignored.
    m_loading = true;
    showRules(m_incoming, store.incoming);
    showRules(m_outgoing, store.outgoing);
    m_loading = false;
    return QString();
}

CAutoDeletionMessages::Rules CAutoDeletionWidget::edited(const Direction &direction,
                                                         const CAutoDeletionMessages::Rules &loaded) const
{
    // Statuses the page does not offer (written by a later version) are kept as they were.
    CAutoDeletionMessages::Rules rules = loaded;
    rules.enabled = direction.group->isChecked();
    // Only statuses that have a box are overwritten; every other entry of the loaded rules stays
    // as it was.
    for (auto it = direction.boxes.constBegin(); it != direction.boxes.constEnd(); ++it)
        rules.statuses.insert(it.key(), it.value()->isChecked());
    return rules;
}

void CAutoDeletionWidget::describe(const Direction &direction, const CAutoDeletionMessages::Rules &before,
                                   const CAutoDeletionMessages::Rules &after)
{
    // A change of the group's switch gives one line, with the new state first.
    if (before.enabled != after.enabled)
        describeChange(
            QStringLiteral("%1 автоудаление %2 сообщений \n").arg(onOff(after.enabled), direction.linesWord));
    for (auto it = direction.boxes.constBegin(); it != direction.boxes.constEnd(); ++it) {
        const bool on = after.statuses.value(it.key());
        // A status missing before counts as off: if before lacks Viewed and after has it false, no
        // line is written; if after has it true, an "on" line is.
        if (before.statuses.value(it.key(), false) != on)
            describeChange(QStringLiteral("%1 автоудаление %2 сообщений со статусом - %3 \n")
                               .arg(onOff(on), direction.linesWord, CMessageStatusModel::statusName(it.key())));
    }
}

QString CAutoDeletionWidget::saveData()
{
    const QString refusal = refusalToSave();
    if (!refusal.isEmpty())
        return refusal;
    // Copied from the loaded store, so anything outside the two directions is written back
    // unchanged.
    CAutoDeletionMessages store = m_loaded;
    store.incoming = edited(m_incoming, m_loaded.incoming);
    store.outgoing = edited(m_outgoing, m_loaded.outgoing);
    const QString error = store.save();
    // A failed save returns before anything is described, and m_loaded stays as it was.
    if (!error.isEmpty())
        return error;
    describe(m_incoming, m_loaded.incoming, store.incoming);
    describe(m_outgoing, m_loaded.outgoing, store.outgoing);
    // The next save then describes only changes made after this one.
    m_loaded = store;
    return QString();
}
