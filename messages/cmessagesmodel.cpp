/*
 * Keeps every loaded message as a top-level row whose receivers hang beneath it as child rows, and
 * keeps each row up to date as the transport and the user change it. load() clears everything and
 * starts a _CMessagesLoader under a new generation number. Its batches arrive on this thread
 * through nodesLoaded(), which drops duplicate ids and appends the rest with addNode().
 * loaderFinished() then runs the load-time auto-deletion, the address-book check and the deadline
 * checks. Later changes come through newMessage(), updateMessage(), messageProgress(), pause and
 * lock calls. Each change keeps the counters, the id maps and each node's row field in step, and
 * announce() tells the views.
 */
#include "messages/cmessagesmodel.h"

#include "abonents/cabonentsmodel.h"
#include "core/decoration.h"
#include "core/global.h"
#include "core/log.h"
#include "core/settingsfile.h"
#include "core/settingskeys.h"
#include "messages/cmessagedirreader.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/cmessagesloader.h"
#include "messages/cwaitingreasons.h"
#include "messages/messagetooltips.h"
#include "settings/csecrecymodel.h"

#include <QEventLoop>
#include <QTimer>
#include <utility>

namespace {
const QString category = QStringLiteral("CMessagesModel");

// The backgrounds of receiving, sending and paused rows.
const CSetting<QString> *const stateColorKeys[] = {&Keys::messageReceivingColor, &Keys::messageSendingColor,
                                                   &Keys::messagePauseColor};

} // namespace

// --- Construction -------------------------------------------------------------------------

CMessagesModel::CMessagesModel(QObject *parent) : QAbstractItemModel(parent), m_expiry(this)
{
    // Registered so that signals carrying a node pointer can pass through queued connections.
    qRegisterMetaType<const CMessagesModel::MessageNode *>();
    // The expiry helper's signals are passed on as the model's own, so listeners connect only to
    // the model.
    connect(&m_expiry, &CMessageExpiry::messageAutoDeleted, this, &CMessagesModel::messageAutoDeleted);
    connect(&m_expiry, &CMessageExpiry::inputDeadline, this, &CMessagesModel::inputDeadline);
    connect(&m_expiry, &CMessageExpiry::outputDeadline, this, &CMessagesModel::outputDeadline);
    connect(&m_expiry, &CMessageExpiry::warning, this, &CMessagesModel::warning);
    // Single shot, and messageProgress() starts it only when it is idle. All progress reports
    // within one progressRefreshMs interval therefore reach the views in a single flushProgress().
    m_progressTimer.setSingleShot(true);
    m_progressTimer.setInterval(progressRefreshMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &CMessagesModel::flushProgress);
}

CMessagesModel::~CMessagesModel()
{
    // The loader is stopped and destroyed before the nodes go, so no batch can arrive while they
    // are being deleted.
    stopLoader();
    qDeleteAll(m_nodes);
}

// --- Item model ---------------------------------------------------------------------------

QModelIndex CMessagesModel::index(int row, int column, const QModelIndex &parent) const
{
    // Top-level indexes carry a MessageNode and child indexes an AbonentNode, both stored as Node
    // pointers. Negative rows and out-of-range columns give an invalid index.
    if (column < 0 || column >= ColumnsCount || row < 0)
        return QModelIndex();
    if (!parent.isValid()) {
        if (row >= m_nodes.size())
            return QModelIndex();
        return createIndex(row, column, static_cast<Node *>(m_nodes.at(row)));
    }
    MessageNode *message = messageNode(parent);
    // messageNode() maps a receiver index to its parent message, so that pointer differs from the
    // index's own. Only a message index can then act as a parent, and receiver rows never have
    // children.
    if (!message || parent.internalPointer() != static_cast<Node *>(message) || row >= message->receivers.size())
        return QModelIndex();
    return createIndex(row, column, static_cast<Node *>(message->receivers.at(row)));
}

QModelIndex CMessagesModel::parent(const QModelIndex &child) const
{
    // Messages are top level. A receiver finds its parent row through the message's stored row
    // number, which indexOf() checks.
    const Node *n = node(child);
    if (!n || n->isMessage())
        return QModelIndex();
    const MessageNode *message = static_cast<const AbonentNode *>(n)->parent;
    return indexOf(message);
}

int CMessagesModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_nodes.size();
    // Only column 0 has children, as tree views expect.
    if (parent.column() != 0)
        return 0;
    const Node *n = node(parent);
    return n && n->isMessage() ? static_cast<const MessageNode *>(n)->receivers.size() : 0;
}

int CMessagesModel::columnCount(const QModelIndex &) const
{
    return ColumnsCount;
}

QVariant CMessagesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnsCount)
        return QVariant();
    // The rows follow the column enumeration in order: display text first, then tooltip. Progress
    // has no tooltip, so that role gives an empty variant there.
    static const char *const headers[ColumnsCount][2] = {
        {"Дата/Время создания", "Дата/Время создания сообщения"},
        {"Дата/Время получения", "Дата/Время получения сообщения"},
        {"Секретность", "Уровень секретности сообщения"},
        {"Заголовок", "Заголовок сообщения"},
        {"Отправитель", "Отправитель сообщения"},
        {"Получатели", "Получатели сообщения"},
        {"Прогресс", nullptr},
        {"Статус", "Актуальный статус сообщения"},
        {"Вложения", "Файлы, прикрепленные к сообщению"},
        {"Размер", "Общий размер сообщения"},
        {"Приоритет", "Приоритет сообщения"},
        {"Крайний срок", "Крайний срок для обработки сообщения"},
        {"id", "Идентификатор сообщения"},
        {"Путь", "Путь до каталога сообщения"},
    };
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(headers[section][0]);
    if (role == Qt::ToolTipRole && headers[section][1])
        return QString::fromUtf8(headers[section][1]);
    return QVariant();
}

QVariant CMessagesModel::data(const QModelIndex &index, int role) const
{
    const Node *n = node(index);
    if (!n)
        return QVariant();
    // The raw node address goes out as an integer. It stays valid only while the node is in the
    // model.
    if (role == NodeRole)
        return QVariant::fromValue(quintptr(n));
    if (role == IsMessageRole)
        return n->isMessage();
    // These roles answer for receiver rows from their parent message. A proxy filtering by id,
    // tree or secrecy therefore treats receiver rows the same as their message.
    const MessageNode *message = n->isMessage() ? static_cast<const MessageNode *>(n)
                                                : static_cast<const AbonentNode *>(n)->parent;
    switch (role) {
    case MessageIdRole:
        return message->message.id;
    case DirTypeRole:
        return int(message->dirType);
    case SecrecyRole:
        return message->message.secrecyLevel;
    case UnviewedRole:
        return message->unviewed();
    // Both message and receiver rows are coloured by their own transfer state.
    case Qt::BackgroundRole:
        return stateBackground(n->state);
    default:
        break;
    }
    if (n->isMessage())
        return messageData(message, index.column(), role);
    return receiverData(static_cast<const AbonentNode *>(n), index.column(), role);
}

QString CMessagesModel::dateText(const QDateTime &dateTime)
{
    // A date of today shows the time only. For example, today at 14:05 shows "14:05", while
    // yesterday shows the full date before "14:05". A null date gives empty text.
    if (dateTime.isNull())
        return QString();
    if (dateTime.date() == QDate::currentDate())
        return dateTime.toString(QStringLiteral("hh:mm"));
    return dateTime.toString(QStringLiteral("dd.MM.yyyy hh:mm"));
}

QVariant CMessagesModel::stateBackground(int state) const
{
    // Any state outside the Receiving to Paused range, such as Idle, gets no background. The
    // colours are built on the first call and reused. A setting that does not parse as a colour
    // falls back to its default value.
    if (state < Receiving || state > Paused)
        return QVariant();
    if (m_stateColors.isEmpty()) {
        for (const CSetting<QString> *key : stateColorKeys) {
            QVariant color = Decoration::color(key->value());
            if (!color.isValid())
                color = Decoration::color(key->defaultValue());
            m_stateColors << color;
        }
    }
    return m_stateColors.at(state - 1);
}

// A message sent to several receivers shows the one furthest behind.
int CMessagesModel::sendingProgress(const Node *n)
{
    if (!n->isMessage())
        return n->progress;
    const auto *message = static_cast<const MessageNode *>(n);
    // Only receivers in the Sending state count. Receivers sending at 40 and 70, plus an idle one
    // at 0, show 40. With none sending, the message's own progress is used.
    int least = -1;
    for (const AbonentNode *receiver : message->receivers) {
        if (receiver->state == Sending && (least < 0 || receiver->progress < least))
            least = receiver->progress;
    }
    return least < 0 ? n->progress : least;
}

QString CMessagesModel::progressText(const Node *n) const
{
    // Receiving rows show their own figure, Sending rows the figure from sendingProgress(), and
    // Paused rows a word with no figure.
    switch (n->state) {
    case Receiving:
        return QStringLiteral("Получение %1%").arg(n->progress);
    case Sending:
        return QStringLiteral("Отправка %1%").arg(sendingProgress(n));
    case Paused:
        return QStringLiteral("Пауза");
    default:
        return QStringLiteral("%1%").arg(n->progress);
    }
}

QString CMessagesModel::newestStatus(const MessageNode *node) const
{
    // A message with no receiver rows shows the last row of its own history. Otherwise the last
    // rows of all receivers are compared by UTC time. With ">=", a tie goes to the later receiver
    // in the list.
    if (node->receivers.isEmpty()) {
        const QList<CMessageStatusModel::Row> &own = node->ownRows();
        return own.isEmpty() ? QString() : own.last().displayText;
    }
    const CMessageStatusModel::Row *newest = nullptr;
    for (const AbonentNode *receiver : node->receivers) {
        const QList<CMessageStatusModel::Row> &rows = receiver->statusRows();
        if (rows.isEmpty())
            continue;
        const CMessageStatusModel::Row &row = rows.last();
        if (!newest || row.dateTimeUtc >= newest->dateTimeUtc)
            newest = &row;
    }
    return newest ? newest->displayText : QString();
}

QVariant CMessagesModel::messageData(const MessageNode *node, int column, int role) const
{
    const CNirtaMessage &m = node->message;
    const bool display = role == Qt::DisplayRole;
    const bool tip = role == Qt::ToolTipRole;
    const bool decoration = role == Qt::DecorationRole;
    // Bold marks an unviewed message. This is checked before the role filter below, which would
    // otherwise drop the font role.
    if (role == Qt::FontRole)
        return node->unviewed() ? Decoration::boldFont() : QVariant();
    if (!display && !tip && !decoration)
        return QVariant();
    const auto warningPixmap = [] { return Decoration::pixmap(QStringLiteral(":/images/warning.png"), 16); };
    // Read on every call, so a changed setting applies on the next repaint.
    const int maxRows = Keys::maxTooltipRowsCount.value();

    switch (column) {
    case CreatedColumn:
    case ReceivedColumn: {
        const QDateTime &when = column == CreatedColumn ? m.created : node->received;
        if (display)
            return dateText(when);
        if (tip && !when.isNull())
            return when.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        return QVariant();
    }
    case SecrecyColumn: {
        if (display || tip)
            return secrecyName(m.secrecyLevel);
        // Icons exist only for levels 0 to 3. Other levels show the name alone.
        if (decoration && m.secrecyLevel >= 0 && m.secrecyLevel <= 3)
            return Decoration::pixmap(QStringLiteral(":/images/secrecyLevel%1.png").arg(m.secrecyLevel), 24);
        return QVariant();
    }
    case TitleColumn:
        // A high priority is seen where the eye already is, not only in its own column.
        if (tip && m.priority == CMessage::High)
            return QStringLiteral("%1\nПриоритет: %2").arg(m.title, CMessage::priorityName(m.priority));
        if (decoration && m.priority == CMessage::High)
            return Decoration::pixmap(QStringLiteral(":/images/priorityHigh.png"), 16);
        return display || tip ? QVariant(m.title) : QVariant();
    case SenderColumn:
        if (display)
            return m.sender.name;
        if (tip)
            return node->senderError.isEmpty() ? m.sender.name : node->senderError;
        if (decoration && !node->senderError.isEmpty())
            return warningPixmap();
        return QVariant();
    case ReceiversColumn:
        if (display) {
            QString text;
            // With maxRows 3 and five receivers, the text is "A; B; C; ... ". Each name keeps its
            // trailing separator.
            const int shown = qMin(m.receivers.size(), maxRows);
            for (int i = 0; i < shown; ++i)
                text += QStringLiteral("%1; ").arg(m.receivers.at(i).name);
            if (shown < m.receivers.size())
                text += QStringLiteral("... ");
            return text;
        }
        if (tip)
            return node->receiversError.isEmpty() ? MessageToolTips::receivers(m.receivers, maxRows) : node->receiversError;
        if (decoration && !node->receiversError.isEmpty())
            return warningPixmap();
        return QVariant();
    case ProgressColumn:
        // Drafts are never transferred, so they show no progress.
        if (display && node->dirType != Draft)
            return progressText(node);
        return QVariant();
    case StatusColumn:
        if (display)
            return newestStatus(node);
        if (tip) {
            // With receiver rows, each receiver's history is listed together with the reason it is
            // waiting, if a waiting-reasons object is set. The lambda captures the node and that
            // object by pointer for the duration of this call.
            if (node->receivers.isEmpty())
                return MessageToolTips::statuses(node->ownRows());
            const CWaitingReasons *waiting = m_waiting;
            const QString text = MessageToolTips::receiversStatuses(
                node->receivers, maxRows,
                waiting ? MessageToolTips::WaitingReason([waiting, node](const AbonentNode *receiver) {
                    return waiting->reason(node, receiver);
                })
                        : MessageToolTips::WaitingReason());
            return text.isEmpty() ? QVariant() : QVariant(text);
        }
        return QVariant();
    case AttachesColumn:
        if (display) {
            // An attachment error replaces the file list in both display and tooltip.
            if (!node->attachesError.isEmpty())
                return QStringLiteral("Некоторые вложения отсутствуют или повреждены");
            QStringList names;
            for (const MessageAttach &attach : m.attaches)
                names << attach.fileName;
            return names.join(QStringLiteral("; "));
        }
        if (tip) {
            if (!node->attachesError.isEmpty())
                return node->attachesError;
            const QString text = MessageToolTips::attaches(m.attaches, maxRows);
            return text.isEmpty() ? QVariant() : QVariant(text);
        }
        if (decoration && !node->attachesError.isEmpty())
            return warningPixmap();
        return QVariant();
    case SizeColumn:
        if (display)
            return Global::sizeText(m.size);
        // The exact byte count is shown as a tooltip only from 1024 bytes up.
        if (tip && m.size >= 1024)
            return QStringLiteral("%1 байт").arg(m.size);
        return QVariant();
    case PriorityColumn:
        return display ? QVariant(CMessage::priorityName(m.priority)) : QVariant();
    case DeadlineColumn:
        // A message without a deadline shows nothing in this column for any role.
        if (m.deadline.isNull())
            return QVariant();
        if (display)
            return m.deadline.toString(QStringLiteral("dd.MM.yyyy hh:mm"));
        if (tip)
            return m.deadline.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        return QVariant();
    case IdColumn:
        return display || tip ? QVariant(m.id) : QVariant();
    case PathColumn:
        return display || tip ? QVariant(QDir::toNativeSeparators(node->dirPath)) : QVariant();
    default:
        return QVariant();
    }
}

QVariant CMessagesModel::receiverData(const AbonentNode *node, int column, int role) const
{
    // Receiver rows answer only display and tooltip roles, and only in the name, progress and
    // status columns.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    const bool display = role == Qt::DisplayRole;
    switch (column) {
    case ReceiversColumn:
        return node->name;
    case TitleColumn:
        // The list opens with the title: a receiver row is named there as well, beside its
        // progress and status.
        return node->name;
    case ProgressColumn:
        // Progress has no tooltip on receiver rows.
        return display ? QVariant(progressText(node)) : QVariant();
    case StatusColumn: {
        const QList<CMessageStatusModel::Row> &rows = node->statusRows();
        if (display)
            return rows.isEmpty() ? QString() : rows.last().displayText;
        // The tooltip lists the receiver's whole history plus its waiting reason, or an empty
        // reason when there is no waiting-reasons object.
        return MessageToolTips::receiverStatuses(rows, m_waiting ? m_waiting->reason(node->parent, node) : QString());
    }
    default:
        return QVariant();
    }
}

// --- Lookups ------------------------------------------------------------------------------

const CMessagesModel::Node *CMessagesModel::node(const QModelIndex &index)
{
    // Static: the node comes straight from the index's internal pointer, with no check that it
    // still belongs to the model.
    return index.isValid() ? static_cast<const Node *>(index.internalPointer()) : nullptr;
}

CMessagesModel::MessageNode *CMessagesModel::messageNode(const QModelIndex &index)
{
    // Resolves either kind of row to the message it belongs to. This is how actions on a receiver
    // row reach the whole message.
    Node *n = index.isValid() ? static_cast<Node *>(index.internalPointer()) : nullptr;
    if (!n)
        return nullptr;
    if (n->isMessage())
        return static_cast<MessageNode *>(n);
    return static_cast<AbonentNode *>(n)->parent;
}

QModelIndex CMessagesModel::indexOf(const MessageNode *node, int column) const
{
    // The node's stored row must still point back to the node in m_nodes. A removed node, or one
    // not yet added, gets an invalid index instead of one to a wrong row.
    if (!node || node->row < 0 || node->row >= m_nodes.size() || m_nodes.at(node->row) != node)
        return QModelIndex();
    return createIndex(node->row, column, static_cast<Node *>(const_cast<MessageNode *>(node)));
}

CMessagesModel::MessageNode *CMessagesModel::find(const QString &messageId, bool transit) const
{
    // Transit and other messages sit in separate maps, so the same id can exist once in each.
    return (transit ? m_transitIds : m_ids).value(messageId);
}

CMessagesModel::MessageNode *CMessagesModel::find(const QString &messageId) const
{
    // Without the transit flag, a non-transit message is preferred over a transit one with the
    // same id.
    MessageNode *n = m_ids.value(messageId);
    return n ? n : m_transitIds.value(messageId);
}

// --- Loading ------------------------------------------------------------------------------

void CMessagesModel::warn(const QString &title, const QString &text, const QString &messageId) const
{
    // Lets const lookups and checks report warnings; emitting a signal needs a non-const object.
    emit const_cast<CMessagesModel *>(this)->warning(title, text, messageId);
}

void CMessagesModel::warn(const QList<Report> &reports) const
{
    for (const Report &r : reports)
        warn(r.title, r.text, r.messageId);
}

void CMessagesModel::checkAbonents(MessageNode *node) const
{
    // Both errors are cleared first, so a re-check reflects the current address book. Without a
    // book, nothing is flagged.
    node->senderError.clear();
    node->receiversError.clear();
    if (!m_abonents)
        return;
    const CAbonentsModel *book = m_abonents;
    const CNirtaMessage &m = node->message;
    // A group key counts as known as well as a single abonent. The sender check below accepts
    // single abonents only.
    auto known = [book](const QString &key) { return book->isKnownAbonent(key) || book->group(key); };
    if (node->dirType == Input || node->dirType == Incomplete) {
        if (!book->isKnownAbonent(m.sender.nameKey))
            node->senderError = QStringLiteral("Отправитель не найден в списке абонентов");
        const QString own = book->ownAbonentKey();
        // With no own abonent set, the receivers of an incoming message are not checked at all.
        if (own.isEmpty())
            return;
        bool found = false;
        for (const MessageAbonent &receiver : m.receivers) {
            if (receiver.nameKey == own) {
                found = true;
                break;
            }
            // A group listed as a receiver counts when the own abonent is one of its members.
            if (const CAbonentsModel::Node *group = book->group(receiver.nameKey)) {
                for (const CAbonentsModel::Node *member : group->children)
                    found = found || member->key == own;
            }
        }
        if (!found)
            node->receiversError = QStringLiteral("Вы не найдены в списке получателей");
        return;
    }
    // For outgoing trees, every receiver must be a known abonent or group. The names of those that
    // are not are listed in the error.
    QStringList missing;
    for (const MessageAbonent &receiver : m.receivers) {
        if (!known(receiver.nameKey))
            missing << receiver.name;
    }
    if (!missing.isEmpty())
        node->receiversError = QStringLiteral("Не удалось найти следующих получателей: %1").arg(missing.join(QStringLiteral(", ")));
}

void CMessagesModel::reportDuplicate(const MessageNode *first, const MessageNode *node) const
{
    // The log names both directories. The warning names the id and the tree of the message that
    // was turned away.
    Global::log(category,
                QStringLiteral("Идентификатор сообщения %1 дублируется с сообщением %2").arg(first->dirPath, node->dirPath));
    warn(QStringLiteral("Ошибка загрузки %1").arg(CMessageDirReader::loadErrorTitle(node->dirType)),
         QStringLiteral("Идентификатор сообщения %1 дублируется").arg(node->message.id));
}

// Appends a node whose id is not taken yet; the caller announces the row.
void CMessagesModel::addNode(MessageNode *node)
{
    // The row number is taken before appending, so it equals the node's index. The id must not yet
    // be in its map: insert would replace the older entry while both nodes stay listed.
    node->row = m_nodes.size();
    m_nodes << node;
    (node->isTransit() ? m_transitIds : m_ids).insert(node->message.id, node);
    if (m_dirsModel)
        m_dirsModel->addCount(node->dirType, node->message.secrecyLevel, 1);
    count(node, 1);
}

void CMessagesModel::load()
{
    NIRTA_TRACE;
    // Stopping the old loader first means none of its work is still running when the model is
    // cleared.
    stopLoader();
    beginResetModel();
    m_locked.clear();
    m_expiry.clear();
    qDeleteAll(m_nodes);
    m_nodes.clear();
    m_ids.clear();
    m_transitIds.clear();
    m_loadedForAutoDeletion.clear();
    // The counters restart from zero because each node is counted again as addNode() appends it.
    m_unviewed = m_unprocessed = m_untransmittedOutput = m_untransmittedTransit = 0;
    if (m_dirsModel)
        m_dirsModel->resetCount();
    endResetModel();

    // Uses the secrecy model's level count when it has one, else the global number of levels.
    int levels = m_secrecy ? m_secrecy->count() : 0;
    if (levels <= 0)
        levels = Global::secrecyLevelsCount;
    // The new generation number travels with every batch, so batches from a given-up load can be
    // recognised in nodesLoaded().
    m_loader = new _CMessagesLoader(levels, ++m_loadGeneration, this);
    // Queued, because the loader emits from its own thread and the nodes must be added on this
    // one.
    connect(m_loader, &_CMessagesLoader::batch, this, &CMessagesModel::nodesLoaded, Qt::QueuedConnection);
    connect(m_loader, &QThread::finished, this, &CMessagesModel::loaderFinished, Qt::QueuedConnection);
    m_loader->start();
}

bool CMessagesModel::waitForLoaded(int timeoutMs)
{
    // With no load running, there is nothing to wait for.
    if (!m_loader)
        return true;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &CMessagesModel::loaded, &loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    // A local event loop delivers the queued batches and the finished signal while the caller
    // waits. It returns false if the timeout came before loaderFinished() cleared the loader.
    loop.exec();
    return !m_loader;
}

void CMessagesModel::stopLoader()
{
    if (!m_loader)
        return;
    // Disconnecting first keeps its finished signal from reaching loaderFinished(). Batches
    // already queued are dropped in nodesLoaded(), because m_loader is null or the generation
    // differs.
    m_loader->disconnect(this);
    m_loader->stop();
    m_loader->wait();
    delete m_loader;
    m_loader = nullptr;
}

void CMessagesModel::nodesLoaded(int generation, const QList<MessageNode *> &nodes, const QList<Report> &reports)
{
    // Batches still queued from a load that was given up.
    if (!m_loader || generation != m_loadGeneration) {
        // The batch owns its nodes, so unused ones are deleted here rather than leaked.
        qDeleteAll(nodes);
        return;
    }
    warn(reports);
    QList<MessageNode *> accepted;
    // Ids are checked against the model and against earlier nodes of the same batch, because nodes
    // enter the model's maps only in addNode().
    QHash<QString, const MessageNode *> batchIds, batchTransitIds;
    for (MessageNode *node : nodes) {
        QHash<QString, const MessageNode *> &ids = node->isTransit() ? batchTransitIds : batchIds;
        const MessageNode *first = find(node->message.id, node->isTransit());
        if (!first)
            first = ids.value(node->message.id);
        if (first) {
            // The same directory announced by the transport while it was being read is
            // one message, not a duplicate.
            if (QDir(first->dirPath) != QDir(node->dirPath))
                reportDuplicate(first, node);
            delete node;
            continue;
        }
        ids.insert(node->message.id, node);
        accepted << node;
    }
    if (accepted.isEmpty())
        return;
    // All accepted nodes go in as one insertion at the end of the list.
    beginInsertRows(QModelIndex(), m_nodes.size(), m_nodes.size() + accepted.size() - 1);
    for (MessageNode *node : qAsConst(accepted)) {
        addNode(node);
        checkAbonents(node);
        // Auto-deletion waits until the whole load is done; the matching nodes are only collected
        // here.
        if (m_expiry.meetsAutoDeletion(node))
            m_loadedForAutoDeletion << node;
    }
    endInsertRows();
    emitStatistics();
}

void CMessagesModel::loaderFinished()
{
    if (!m_loader)
        return;
    // The wait makes sure run() has returned. deleteLater is used because this slot was reached
    // from the thread's own finished signal.
    m_loader->wait();
    m_loader->deleteLater();
    m_loader = nullptr;
    // The list is copied and cleared before the deletions run.
    const QList<MessageNode *> autoDelete = m_loadedForAutoDeletion;
    m_loadedForAutoDeletion.clear();
    for (MessageNode *node : autoDelete)
        m_expiry.autoDeleteAtLoad(node);
    checkForAbonentsError();
    // Deadline checks start only once every tree is in, so they see every message.
    m_expiry.startDeadlineChecks();
    emitStatistics();
    emit loaded();
}

// --- Counters -----------------------------------------------------------------------------

void CMessagesModel::count(const MessageNode *node, int sign)
{
    // Called with -1 before a node changes or leaves and +1 after it changes or arrives. The same
    // tests on both sides keep the totals balanced.
    if (node->unviewed())
        m_unviewed += sign;
    if (node->unprocessed())
        m_unprocessed += sign;
    if (node->untransmitted()) {
        // Untransmitted transit messages and other untransmitted messages are counted apart.
        if (node->dirType == Transit)
            m_untransmittedTransit += sign;
        else
            m_untransmittedOutput += sign;
    }
}

void CMessagesModel::emitStatistics()
{
    emit statisticsChanged(m_unviewed, m_unprocessed, m_untransmittedOutput, m_untransmittedTransit);
}

void CMessagesModel::announce(const MessageNode *node, int firstColumn, int lastColumn)
{
    const QModelIndex first = indexOf(node, firstColumn);
    if (!first.isValid())
        return;
    emit dataChanged(first, indexOf(node, lastColumn));
    // Receiver rows show only progress and status among the changed columns. They are refreshed
    // only when the range overlaps those columns; a sender-only announce touches the message row
    // alone.
    if (!node->receivers.isEmpty() && firstColumn <= StatusColumn && lastColumn >= ProgressColumn) {
        const QModelIndex parentIndex = indexOf(node);
        emit dataChanged(index(0, firstColumn, parentIndex), index(node->receivers.size() - 1, lastColumn, parentIndex));
    }
}

// --- New and updated messages -------------------------------------------------------------

void CMessagesModel::newMessage(int dirType, const QDir &messageDir)
{
    NIRTA_TRACE;
    // Unknown tree types and directories that are already gone are ignored.
    if (!isMessageDirType(dirType) || !messageDir.exists())
        return;
    QList<Report> reports;
    QString leftover;
    // A single directory is read with no shared name pool and without the tree-level check.
    MessageNode *node =
        CMessageDirReader::read(MessageDirType(dirType), messageDir, LoadMode::Load, &reports, nullptr, false, &leftover);
    if (!leftover.isEmpty())
        CMessageDirReader::removeLeftover(messageDir.absolutePath(), leftover);
    warn(reports);
    if (!node)
        return;
    checkAbonents(node);
    // Abonents are checked before the duplicate test, though a duplicate node is then deleted
    // anyway.
    if (const MessageNode *known = find(node->message.id, node->isTransit())) {
        // The same directory announced twice is one message, not a duplicate.
        const bool same = QDir(known->dirPath) == QDir(node->dirPath);
        if (!same)
            reportDuplicate(known, node);
        delete node;
        // A repeated announcement of a known directory rereads that message in place instead.
        if (same)
            updateMessage(known->message.id, known->isTransit());
        return;
    }
    const int row = m_nodes.size();
    beginInsertRows(QModelIndex(), row, row);
    addNode(node);
    endInsertRows();
    emitStatistics();
}

void CMessagesModel::updateMessage(const QString &messageId)
{
    updateMessage(messageId, false);
}

void CMessagesModel::updateMessage(const QString &messageId, bool transit)
{
    NIRTA_TRACE;
    MessageNode *node = find(messageId, transit);
    if (!node) {
        Global::log(category, QStringLiteral("Получен сигнал обновления несуществующего сообщения с идентификатором %1")
                                  .arg(messageId));
        return;
    }
    // The directory has gone: listeners hear messageDeleting while the node still exists, then the
    // node is dropped.
    if (!QDir(node->dirPath).exists()) {
        emit messageDeleting(messageId);
        dropNode(node);
        emitStatistics();
        return;
    }
    QList<Report> reports;
    // Update mode rereads into a fresh node, whose fields are then copied into the existing one.
    MessageNode *fresh = CMessageDirReader::read(node->dirType, node->dir(), LoadMode::Update, &reports);
    warn(reports);
    if (!fresh)
        return;
    checkAbonents(fresh);
    // A message whose id changed on disk is refused; the old node stays as it was.
    if (fresh->message.id != node->message.id) {
        const QString text = QStringLiteral("Не удалось обновить сообщение из каталога %1. У сообщения изменился "
                                            "идентификатор с '%2' на '%3'")
                                 .arg(node->dirPath, node->message.id, fresh->message.id);
        Global::log(category, text);
        warn(QStringLiteral("Ошибка обновления %1").arg(CMessageDirReader::loadErrorTitle(node->dirType)), text, messageId);
        delete fresh;
        return;
    }
    // The node is uncounted here and counted again after the changes.
    count(node, -1);
    // Receivers are matched by count only. If the count is equal, they are refreshed in place by
    // position; otherwise all child rows are removed and inserted anew.
    const bool receiversChanged = fresh->receivers.size() != node->receivers.size();
    const QModelIndex parentIndex = indexOf(node);
    if (receiversChanged) {
        Global::log(category, QStringLiteral("После обновления сообщения %1 (id: %2) изменилось число получателей")
                                  .arg(node->dirPath, messageId));
        if (!node->receivers.isEmpty()) {
            beginRemoveRows(parentIndex, 0, node->receivers.size() - 1);
            qDeleteAll(node->receivers);
            node->receivers.clear();
            endRemoveRows();
        }
    }
    // The node object stays: dialogs and the queues hold it. Transfer states the transport
    // reported but the files do not keep.
    const int state = node->state;
    QHash<QString, QPair<int, int>> receiverStates;
    for (const AbonentNode *receiver : node->receivers)
        receiverStates.insert(receiver->nameKey, {receiver->state, receiver->progress});
    node->message = fresh->message;
    node->statuses = fresh->statuses;
    node->transmitInfo = fresh->transmitInfo;
    node->received = fresh->received;
    node->senderError = fresh->senderError;
    node->receiversError = fresh->receiversError;
    node->attachesError = fresh->attachesError;
    node->progress = fresh->progress;
    // A pause in the files always wins, and a kept pause that the files no longer show becomes
    // Idle. Otherwise the state the transport last reported stays, unless the message is now
    // marked as transmitted while Sending.
    node->state = fresh->state == Paused ? Paused : (state == Paused ? Idle : state);
    if (node->transmitInfo.transmitted && node->state == Sending)
        node->state = Idle;
    if (receiversChanged) {
        if (!fresh->receivers.isEmpty()) {
            beginInsertRows(parentIndex, 0, fresh->receivers.size() - 1);
            node->receivers = fresh->receivers;
            fresh->receivers.clear();
            for (AbonentNode *receiver : qAsConst(node->receivers))
                receiver->parent = node;
            endInsertRows();
        }
    } else {
        for (int i = 0; i < node->receivers.size(); ++i) {
            AbonentNode *receiver = node->receivers[i];
            const AbonentNode *loaded = fresh->receivers.at(i);
            receiver->name = loaded->name;
            receiver->nameKey = loaded->nameKey;
            // Old states are looked up by name key, and an unknown key starts at Idle and 0. A
            // receiver finished in the files gets 100 and Idle. Otherwise, a receiver that was
            // Sending at 40 keeps 40 and Sending, whatever the files say.
            const auto kept = receiverStates.value(receiver->nameKey, {Idle, 0});
            const bool done = loaded->progress == 100;
            receiver->progress = done ? 100 : kept.second;
            receiver->state = node->state == Paused ? Paused : (done || kept.first == Paused ? Idle : kept.first);
        }
    }
    delete fresh;
    count(node, 1);
    announce(node);
    emit messageUpdated(messageId);
    emitStatistics();
}

void CMessagesModel::messageProgress(const QString &messageId, const QStringList &filteredAbonentNames, int progress,
                                     bool transit)
{
    MessageNode *node = find(messageId, transit);
    if (!node)
        return;
    // Out-of-range figures are clamped: 130 becomes 100 and -5 becomes 0.
    progress = qBound(0, progress, 100);
    bool stateChanged = false;
    // In trees with receiver rows, only the named receivers move. Idle ones and the message itself
    // become Sending, while Paused stays Paused.
    if (hasReceiverRows(node->dirType)) {
        for (AbonentNode *receiver : qAsConst(node->receivers)) {
            if (!filteredAbonentNames.contains(receiver->nameKey))
                continue;
            receiver->progress = progress;
            if (receiver->state == Idle) {
                receiver->state = Sending;
                stateChanged = true;
            }
        }
        if (node->state == Idle) {
            node->state = Sending;
            stateChanged = true;
        }
    } else {
        // Other trees track one figure on the message, which becomes Receiving if it was Idle.
        node->progress = progress;
        if (node->state == Idle) {
            node->state = Receiving;
            stateChanged = true;
        }
    }
    // Pending updates are kept per transit flag and message id. The flag stays true once any
    // report since the last flush changed a state.
    bool &wholeRow = m_progressPending[transit ? 1 : 0][messageId];
    wholeRow = wholeRow || stateChanged;
    if (!m_progressTimer.isActive())
        m_progressTimer.start();
}

void CMessagesModel::flushProgress()
{
    for (int transit = 0; transit < 2; ++transit) {
        // The map is taken and emptied first, so reports arriving later go into the next round.
        // Messages removed in the meantime are skipped by the lookup.
        const QHash<QString, bool> pending = std::exchange(m_progressPending[transit], {});
        for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
            const MessageNode *node = find(it.key(), transit == 1);
            if (!node)
                continue;
            // A new state colours the whole row; a new figure changes the progress only.
            if (it.value())
                announce(node);
            else
                announce(node, ProgressColumn, ProgressColumn);
        }
    }
}

void CMessagesModel::clearActiveTransmitStates()
{
    // Active transfers fall back to Idle. Paused rows stay paused, and only rows that changed are
    // announced.
    for (MessageNode *node : qAsConst(m_nodes)) {
        bool changed = false;
        if (node->state == Receiving || node->state == Sending) {
            node->state = Idle;
            changed = true;
        }
        for (AbonentNode *receiver : qAsConst(node->receivers)) {
            if (receiver->state == Receiving || receiver->state == Sending) {
                receiver->state = Idle;
                changed = true;
            }
        }
        if (changed)
            announce(node);
    }
}

// --- Pause --------------------------------------------------------------------------------

void CMessagesModel::setPausedState(const MessageNode *constNode, bool paused)
{
    // Receivers always take the message's new state; unpausing sets Idle everywhere.
    MessageNode *node = const_cast<MessageNode *>(constNode);
    node->state = paused ? Paused : Idle;
    for (AbonentNode *receiver : qAsConst(node->receivers))
        receiver->state = node->state;
    announce(node);
}

// --- Locking ------------------------------------------------------------------------------

void CMessagesModel::lockMessage(const MessageNode *node)
{
    if (!node)
        return;
    Global::log(category,
                QStringLiteral("Блокировка сообщения '%1' (id %2)").arg(node->message.filePath, node->message.id));
    // The list can hold the same node twice. Each lock then needs its own unlock, since one unlock
    // removes a single entry.
    m_locked << node;
}

void CMessagesModel::lockMessage(const QModelIndex &index)
{
    lockMessage(messageNode(index));
}

void CMessagesModel::lockMessage(const QString &messageId)
{
    lockMessage(find(messageId));
}

void CMessagesModel::unlockMessage(const MessageNode *node)
{
    if (!node || !m_locked.contains(node))
        return;
    Global::log(category,
                QStringLiteral("Разблокировка сообщения '%1' (id %2)").arg(node->message.filePath, node->message.id));
    m_locked.removeOne(node);
}

void CMessagesModel::unlockMessage(const QModelIndex &index)
{
    unlockMessage(messageNode(index));
}

void CMessagesModel::unlockMessage(const QString &messageId)
{
    // Searches the locked list rather than the id maps, so it finds transit and other messages
    // alike.
    for (const MessageNode *node : qAsConst(m_locked)) {
        if (node->message.id == messageId) {
            unlockMessage(node);
            return;
        }
    }
}

// --- Statuses -----------------------------------------------------------------------------

bool CMessagesModel::isLocked(const QString &messageId) const
{
    // Matches by id alone, so a transit message and another message with the same id are not told
    // apart.
    for (const MessageNode *node : qAsConst(m_locked)) {
        if (node->message.id == messageId)
            return true;
    }
    return false;
}

void CMessagesModel::changeCounted(const MessageNode *node, const std::function<void()> &change)
{
    // A change that can alter the unviewed, unprocessed or untransmitted tests must run between
    // these two counts, or the totals drift.
    count(node, -1);
    change();
    count(node, 1);
}

void CMessagesModel::messageChanged(const MessageNode *node)
{
    // Used after a change already counted: the statistics and the row go out together.
    emitStatistics();
    announce(node);
    // An open view of the message shows its history as it grows.
    emit messageUpdated(node->message.id);
}

// --- Removal ------------------------------------------------------------------------------

void CMessagesModel::renumber(int fromRow)
{
    // Rows after a removal shift up by one; their stored numbers must follow for indexOf() to find
    // them.
    for (int row = fromRow; row < m_nodes.size(); ++row)
        m_nodes[row]->row = row;
}

// Takes the node out of the model and deletes it; the directory is left alone.
void CMessagesModel::dropNode(MessageNode *node)
{
    const int row = node->row;
    // A node that is not at its stored row is ignored, so dropping the same node twice does
    // nothing.
    if (row < 0 || row >= m_nodes.size() || m_nodes.at(row) != node)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_nodes.removeAt(row);
    renumber(row);
    QHash<QString, MessageNode *> &ids = node->isTransit() ? m_transitIds : m_ids;
    // The id entry goes only if it points to this node.
    if (ids.value(node->message.id) == node)
        ids.remove(node->message.id);
    m_locked.removeAll(node);
    m_expiry.forget(node);
    if (m_dirsModel)
        m_dirsModel->addCount(node->dirType, node->message.secrecyLevel, -1);
    count(node, -1);
    endRemoveRows();
    // Deleted only after the views have been told the row is gone.
    delete node;
}

void CMessagesModel::removeNode(MessageNode *node)
{
    // dropNode() emits no statistics, so callers that do more afterwards emit them once
    // themselves.
    dropNode(node);
    emitStatistics();
}

void CMessagesModel::announceDeleting(const MessageNode *node)
{
    emit messageDeleting(node->message.id);
}

// --- Address book -------------------------------------------------------------------------

void CMessagesModel::secrecyNamesChanged()
{
    // Only top-level rows show secrecy; receiver rows have nothing in that column.
    if (!m_nodes.isEmpty())
        emit dataChanged(index(0, SecrecyColumn), index(m_nodes.size() - 1, SecrecyColumn));
}

void CMessagesModel::checkForAbonentsError()
{
    // Every node is checked again, but a column is announced only when its error text actually
    // changed.
    for (MessageNode *node : qAsConst(m_nodes)) {
        const QString sender = node->senderError;
        const QString receivers = node->receiversError;
        checkAbonents(node);
        if (sender != node->senderError)
            announce(node, SenderColumn, SenderColumn);
        if (receivers != node->receiversError)
            announce(node, ReceiversColumn, ReceiversColumn);
    }
}

void CMessagesModel::statusesChanged(const MessageNode *node)
{
    announce(node, StatusColumn, StatusColumn);
    emit messageUpdated(node->message.id);
}

QString CMessagesModel::secrecyName(int level) const
{
    // A level without a name shows its number: with no name for level 2, the text is "2".
    const QString name = m_secrecy ? m_secrecy->name(level) : QString();
    return name.isEmpty() ? QString::number(level) : name;
}
