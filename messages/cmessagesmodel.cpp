#include "messages/cmessagesmodel.h"

#include "abonents/cabonentsmodel.h"
#include "core/access.h"
#include "core/decoration.h"
#include "core/global.h"
#include "core/log.h"
#include "core/settingsfile.h"
#include "core/settingskeys.h"
#include "ipc/csecuritydaemonipc.h"
#include "ipc/ctransportipc.h"
#include "journals/cjournalsmanager.h"
#include "messages/cmessagedirreader.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/cmessagesloader.h"
#include "messages/ctasksmanager.h"
#include "messages/messagedirectories.h"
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
    qRegisterMetaType<const CMessagesModel::MessageNode *>();
    connect(&m_expiry, &CMessageExpiry::messageAutoDeleted, this, &CMessagesModel::messageAutoDeleted);
    connect(&m_expiry, &CMessageExpiry::inputDeadline, this, &CMessagesModel::inputDeadline);
    connect(&m_expiry, &CMessageExpiry::outputDeadline, this, &CMessagesModel::outputDeadline);
    connect(&m_expiry, &CMessageExpiry::warning, this, &CMessagesModel::warning);
    m_progressTimer.setSingleShot(true);
    m_progressTimer.setInterval(progressRefreshMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &CMessagesModel::flushProgress);
}

void CMessagesModel::setTasksManager(CTasksManager *tasks)
{
    m_tasks = tasks;
    m_expiry.setTasksManager(tasks);
}

CMessagesModel::~CMessagesModel()
{
    stopLoader();
    qDeleteAll(m_nodes);
}

// --- Item model ---------------------------------------------------------------------------

QModelIndex CMessagesModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column < 0 || column >= ColumnsCount || row < 0)
        return QModelIndex();
    if (!parent.isValid()) {
        if (row >= m_nodes.size())
            return QModelIndex();
        return createIndex(row, column, static_cast<Node *>(m_nodes.at(row)));
    }
    MessageNode *message = messageNode(parent);
    if (!message || parent.internalPointer() != static_cast<Node *>(message) || row >= message->receivers.size())
        return QModelIndex();
    return createIndex(row, column, static_cast<Node *>(message->receivers.at(row)));
}

QModelIndex CMessagesModel::parent(const QModelIndex &child) const
{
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
    if (role == NodeRole)
        return QVariant::fromValue(quintptr(n));
    if (role == IsMessageRole)
        return n->isMessage();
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
    if (dateTime.isNull())
        return QString();
    if (dateTime.date() == QDate::currentDate())
        return dateTime.toString(QStringLiteral("hh:mm"));
    return dateTime.toString(QStringLiteral("dd.MM.yyyy hh:mm"));
}

QVariant CMessagesModel::stateBackground(int state) const
{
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
    int least = -1;
    for (const AbonentNode *receiver : message->receivers) {
        if (receiver->state == Sending && (least < 0 || receiver->progress < least))
            least = receiver->progress;
    }
    return least < 0 ? n->progress : least;
}

QString CMessagesModel::progressText(const Node *n) const
{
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

QString CMessagesModel::statusesToolTip(const QList<CMessageStatusModel::Row> &rows) const
{
    if (rows.isEmpty())
        return QString();
    QString tip = QStringLiteral("<table cellspacing='7'>");
    for (const CMessageStatusModel::Row &row : rows) {
        tip += QStringLiteral("<tr><td width='120'>%1</td><td width='190'>%2</td></tr>")
                   .arg(row.dateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")), row.displayText.toHtmlEscaped());
    }
    return tip + QStringLiteral("</table>");
}

QVariant CMessagesModel::messageData(const MessageNode *node, int column, int role) const
{
    const CNirtaMessage &m = node->message;
    const bool display = role == Qt::DisplayRole;
    const bool tip = role == Qt::ToolTipRole;
    const bool decoration = role == Qt::DecorationRole;
    if (role == Qt::FontRole)
        return node->unviewed() ? Decoration::boldFont() : QVariant();
    if (!display && !tip && !decoration)
        return QVariant();
    const auto warningPixmap = [] { return Decoration::pixmap(QStringLiteral(":/images/warning.png"), 16); };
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
            const int shown = qMin(m.receivers.size(), maxRows);
            for (int i = 0; i < shown; ++i)
                text += QStringLiteral("%1; ").arg(m.receivers.at(i).name);
            if (shown < m.receivers.size())
                text += QStringLiteral("... ");
            return text;
        }
        if (tip) {
            if (!node->receiversError.isEmpty())
                return node->receiversError;
            QString text = QStringLiteral("<table cellspacing='7'>");
            for (int i = 0; i < m.receivers.size() && i < maxRows; ++i)
                text += QStringLiteral("<tr><td>%1</td></tr>").arg(m.receivers.at(i).name.toHtmlEscaped());
            if (m.receivers.size() > maxRows)
                text += QStringLiteral("<tr><td><center>...</center></td></tr>");
            return text + QStringLiteral("</table>");
        }
        if (decoration && !node->receiversError.isEmpty())
            return warningPixmap();
        return QVariant();
    case ProgressColumn:
        if (display && node->dirType != Draft)
            return progressText(node);
        return QVariant();
    case StatusColumn:
        if (display)
            return newestStatus(node);
        if (tip) {
            if (node->receivers.isEmpty())
                return statusesToolTip(node->ownRows());
            // One line per receiver: its newest status.
            QString text = QStringLiteral("<table cellspacing='7'>");
            int rows = 0;
            for (const AbonentNode *receiver : node->receivers) {
                const QList<CMessageStatusModel::Row> &history = receiver->statusRows();
                if (history.isEmpty())
                    continue;
                if (++rows > maxRows) {
                    text += QStringLiteral("<tr><td colspan='2'><center>...</center></td></tr>");
                    break;
                }
                const CMessageStatusModel::Row &row = history.last();
                text += QStringLiteral("<tr><td width='120'>%1</td><td width='190'>%2</td></tr>")
                            .arg(row.dateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")),
                                 QStringLiteral("%1: %2").arg(receiver->name, row.displayText).toHtmlEscaped());
            }
            return rows ? text + QStringLiteral("</table>") : QVariant();
        }
        return QVariant();
    case AttachesColumn:
        if (display) {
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
            if (m.attaches.isEmpty())
                return QVariant();
            QString text = QStringLiteral("<table cellspacing='7'>");
            for (int i = 0; i < m.attaches.size() && i < maxRows; ++i) {
                text += QStringLiteral("<tr><td>%1</td><td width='90'>%2</td></tr>")
                            .arg(m.attaches.at(i).fileName.toHtmlEscaped(), Global::sizeText(m.attaches.at(i).size));
            }
            if (m.attaches.size() > maxRows)
                text += QStringLiteral("<tr><td colspan='2'><center>...</center></td></tr>");
            return text + QStringLiteral("</table>");
        }
        if (decoration && !node->attachesError.isEmpty())
            return warningPixmap();
        return QVariant();
    case SizeColumn:
        if (display)
            return Global::sizeText(m.size);
        if (tip && m.size >= 1024)
            return QStringLiteral("%1 байт").arg(m.size);
        return QVariant();
    case PriorityColumn:
        return display ? QVariant(CMessage::priorityName(m.priority)) : QVariant();
    case DeadlineColumn:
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
        return display ? QVariant(progressText(node)) : QVariant();
    case StatusColumn: {
        const QList<CMessageStatusModel::Row> &rows = node->statusRows();
        if (display)
            return rows.isEmpty() ? QString() : rows.last().displayText;
        return statusesToolTip(rows);
    }
    default:
        return QVariant();
    }
}

// --- Lookups ------------------------------------------------------------------------------

const CMessagesModel::Node *CMessagesModel::node(const QModelIndex &index)
{
    return index.isValid() ? static_cast<const Node *>(index.internalPointer()) : nullptr;
}

CMessagesModel::MessageNode *CMessagesModel::messageNode(const QModelIndex &index)
{
    Node *n = index.isValid() ? static_cast<Node *>(index.internalPointer()) : nullptr;
    if (!n)
        return nullptr;
    if (n->isMessage())
        return static_cast<MessageNode *>(n);
    return static_cast<AbonentNode *>(n)->parent;
}

QModelIndex CMessagesModel::indexOf(const MessageNode *node, int column) const
{
    if (!node || node->row < 0 || node->row >= m_nodes.size() || m_nodes.at(node->row) != node)
        return QModelIndex();
    return createIndex(node->row, column, static_cast<Node *>(const_cast<MessageNode *>(node)));
}

CMessagesModel::MessageNode *CMessagesModel::find(const QString &messageId, bool transit) const
{
    return (transit ? m_transitIds : m_ids).value(messageId);
}

CMessagesModel::MessageNode *CMessagesModel::find(const QString &messageId) const
{
    MessageNode *n = m_ids.value(messageId);
    return n ? n : m_transitIds.value(messageId);
}

// --- Loading ------------------------------------------------------------------------------

void CMessagesModel::warn(const QString &title, const QString &text, const QString &messageId) const
{
    emit const_cast<CMessagesModel *>(this)->warning(title, text, messageId);
}

void CMessagesModel::warn(const QList<Report> &reports) const
{
    for (const Report &r : reports)
        warn(r.title, r.text, r.messageId);
}

void CMessagesModel::checkAbonents(MessageNode *node) const
{
    node->senderError.clear();
    node->receiversError.clear();
    if (!m_abonents)
        return;
    const CAbonentsModel *book = m_abonents;
    const CNirtaMessage &m = node->message;
    auto known = [book](const QString &key) { return book->isKnownAbonent(key) || book->group(key); };
    if (node->dirType == Input || node->dirType == Incomplete) {
        if (!book->isKnownAbonent(m.sender.nameKey))
            node->senderError = QStringLiteral("Отправитель не найден в списке абонентов");
        const QString own = book->ownAbonentKey();
        if (own.isEmpty())
            return;
        bool found = false;
        for (const MessageAbonent &receiver : m.receivers) {
            if (receiver.nameKey == own) {
                found = true;
                break;
            }
            if (const CAbonentsModel::Node *group = book->group(receiver.nameKey)) {
                for (const CAbonentsModel::Node *member : group->children)
                    found = found || member->key == own;
            }
        }
        if (!found)
            node->receiversError = QStringLiteral("Вы не найдены в списке получателей");
        return;
    }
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
    Global::log(category,
                QStringLiteral("Идентификатор сообщения %1 дублируется с сообщением %2").arg(first->dirPath, node->dirPath));
    warn(QStringLiteral("Ошибка загрузки %1").arg(CMessageDirReader::loadErrorTitle(node->dirType)),
         QStringLiteral("Идентификатор сообщения %1 дублируется").arg(node->message.id));
}

// Appends a node whose id is not taken yet; the caller announces the row.
void CMessagesModel::addNode(MessageNode *node)
{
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
    stopLoader();
    beginResetModel();
    m_locked.clear();
    m_expiry.clear();
    qDeleteAll(m_nodes);
    m_nodes.clear();
    m_ids.clear();
    m_transitIds.clear();
    m_loadedForAutoDeletion.clear();
    m_unviewed = m_unprocessed = m_untransmittedOutput = m_untransmittedTransit = 0;
    if (m_dirsModel)
        m_dirsModel->resetCount();
    endResetModel();

    int levels = m_secrecy ? m_secrecy->count() : 0;
    if (levels <= 0)
        levels = Global::secrecyLevelsCount;
    m_loader = new _CMessagesLoader(levels, ++m_loadGeneration, this);
    connect(m_loader, &_CMessagesLoader::batch, this, &CMessagesModel::nodesLoaded, Qt::QueuedConnection);
    connect(m_loader, &QThread::finished, this, &CMessagesModel::loaderFinished, Qt::QueuedConnection);
    m_loader->start();
}

bool CMessagesModel::waitForLoaded(int timeoutMs)
{
    if (!m_loader)
        return true;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &CMessagesModel::loaded, &loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    loop.exec();
    return !m_loader;
}

void CMessagesModel::stopLoader()
{
    if (!m_loader)
        return;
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
        qDeleteAll(nodes);
        return;
    }
    warn(reports);
    QList<MessageNode *> accepted;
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
    beginInsertRows(QModelIndex(), m_nodes.size(), m_nodes.size() + accepted.size() - 1);
    for (MessageNode *node : qAsConst(accepted)) {
        addNode(node);
        checkAbonents(node);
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
    m_loader->wait();
    m_loader->deleteLater();
    m_loader = nullptr;
    const QList<MessageNode *> autoDelete = m_loadedForAutoDeletion;
    m_loadedForAutoDeletion.clear();
    for (MessageNode *node : autoDelete)
        m_expiry.autoDeleteAtLoad(node);
    checkForAbonentsError();
    m_expiry.startDeadlineChecks();
    emitStatistics();
    emit loaded();
}

// --- Counters -----------------------------------------------------------------------------

void CMessagesModel::count(const MessageNode *node, int sign)
{
    if (node->unviewed())
        m_unviewed += sign;
    if (node->unprocessed())
        m_unprocessed += sign;
    if (node->untransmitted()) {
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
    if (!node->receivers.isEmpty() && firstColumn <= StatusColumn && lastColumn >= ProgressColumn) {
        const QModelIndex parentIndex = indexOf(node);
        emit dataChanged(index(0, firstColumn, parentIndex), index(node->receivers.size() - 1, lastColumn, parentIndex));
    }
}

// --- New and updated messages -------------------------------------------------------------

void CMessagesModel::newMessage(int dirType, const QDir &messageDir)
{
    NIRTA_TRACE;
    if (!isMessageDirType(dirType) || !messageDir.exists())
        return;
    QList<Report> reports;
    QString leftover;
    MessageNode *node =
        CMessageDirReader::read(MessageDirType(dirType), messageDir, LoadMode::Load, &reports, nullptr, false, &leftover);
    if (!leftover.isEmpty())
        CMessageDirReader::removeLeftover(messageDir.absolutePath(), leftover);
    warn(reports);
    if (!node)
        return;
    checkAbonents(node);
    if (const MessageNode *known = find(node->message.id, node->isTransit())) {
        // The same directory announced twice is one message, not a duplicate.
        const bool same = QDir(known->dirPath) == QDir(node->dirPath);
        if (!same)
            reportDuplicate(known, node);
        delete node;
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
    if (!QDir(node->dirPath).exists()) {
        emit messageDeleting(messageId);
        dropNode(node);
        emitStatistics();
        return;
    }
    QList<Report> reports;
    MessageNode *fresh = CMessageDirReader::read(node->dirType, node->dir(), LoadMode::Update, &reports);
    warn(reports);
    if (!fresh)
        return;
    checkAbonents(fresh);
    if (fresh->message.id != node->message.id) {
        const QString text = QStringLiteral("Не удалось обновить сообщение из каталога %1. У сообщения изменился "
                                            "идентификатор с '%2' на '%3'")
                                 .arg(node->dirPath, node->message.id, fresh->message.id);
        Global::log(category, text);
        warn(QStringLiteral("Ошибка обновления %1").arg(CMessageDirReader::loadErrorTitle(node->dirType)), text, messageId);
        delete fresh;
        return;
    }
    count(node, -1);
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
    progress = qBound(0, progress, 100);
    bool stateChanged = false;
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
        node->progress = progress;
        if (node->state == Idle) {
            node->state = Receiving;
            stateChanged = true;
        }
    }
    bool &wholeRow = m_progressPending[transit ? 1 : 0][messageId];
    wholeRow = wholeRow || stateChanged;
    if (!m_progressTimer.isActive())
        m_progressTimer.start();
}

void CMessagesModel::flushProgress()
{
    for (int transit = 0; transit < 2; ++transit) {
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

void CMessagesModel::pause(const QModelIndex &index)
{
    NIRTA_TRACE;
    setPaused(messageNode(index), true);
}

void CMessagesModel::unpause(const QModelIndex &index)
{
    NIRTA_TRACE;
    setPaused(messageNode(index), false);
}

void CMessagesModel::setPaused(MessageNode *node, bool paused)
{
    if (!node || !hasReceiverRows(node->dirType) || node->transmitInfo.paused == paused)
        return;
    if (paused && node->transmitInfo.transmitted)
        return;
    node->transmitInfo.paused = paused;
    const QString error = node->transmitInfo.save(node->dir());
    if (!error.isEmpty()) {
        node->transmitInfo.paused = !paused;
        const QString action = paused ? QStringLiteral("поставить на паузу") : QStringLiteral("снять с паузы");
        Global::log(category, QStringLiteral("Не удалось удалить %1 сообщение %2 (id: %3). %4")
                                  .arg(action, node->dirPath, node->message.id, error));
        const QString title = paused ? QStringLiteral("Не удалось поставить сообщение на паузу")
                                     : QStringLiteral("Не удалось снять с паузы сообщение");
        warn(title,
             QStringLiteral("%1 т.к. не удалось сохранить информацию о передаче сообщения. %2").arg(title, error),
             node->message.id);
        return;
    }
    node->state = paused ? Paused : Idle;
    for (AbonentNode *receiver : qAsConst(node->receivers))
        receiver->state = node->state;
    announce(node);
    emit _CTransportIpcProxy::instance()->transmitInfoChanged(node->message.id);
    CJournalsManager::instance()->addUserActionMessagePause(&node->message, node->dirType,
                                                           QDateTime::currentDateTime(), paused);
}

// --- Locking ------------------------------------------------------------------------------

void CMessagesModel::lockMessage(const MessageNode *node)
{
    if (!node)
        return;
    Global::log(category,
                QStringLiteral("Блокировка сообщения '%1' (id %2)").arg(node->message.filePath, node->message.id));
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
    for (const MessageNode *node : qAsConst(m_locked)) {
        if (node->message.id == messageId) {
            unlockMessage(node);
            return;
        }
    }
}

// --- Automatic deletion -------------------------------------------------------------------

void CMessagesModel::autoDeletionRequest(const QString &messageId)
{
    NIRTA_TRACE;
    bool locked = false;
    for (const MessageNode *node : qAsConst(m_locked))
        locked = locked || node->message.id == messageId;
    if (locked) {
        Global::log(category,
                    QStringLiteral("Отвечаем транспорту что сообщение с id '%1' пока нельзя автоматически удалить").arg(messageId));
    } else {
        Global::log(category,
                    QStringLiteral("Отвечаем транспорту что сообщение с id '%1' можно автоматически удалить").arg(messageId));
    }
    emit _CTransportIpcProxy::instance()->autoDeletionResponse(messageId, !locked);
}

// --- Statuses -----------------------------------------------------------------------------

void CMessagesModel::journalInputStatus(const MessageNode *node, const QDateTime &dateTime,
                                        CMessageStatusModel::Status status, const QString &comment)
{
    if (!Access::writesLevel(node->message.secrecyLevel)) {
        CSecurityDaemonIpc::instance()->journalMessageStatus(QStringLiteral("inputMessages"), node->message.secrecyLevel,
                                                             node->message.id,
                                                             CMessageStatusModel::displayText(status, comment), QString());
        return;
    }
    CJournalsManager::instance()->addInputMessageStatus({&node->message}, dateTime, status, comment);
}

QString CMessagesModel::addInputMessageStatus(const MessageNode *constNode, const QDateTime &dateTime,
                                              CMessageStatusModel::Status status, const QString &comment)
{
    NIRTA_TRACE;
    // Nodes belong to this model; callers only hold them read-only.
    MessageNode *node = const_cast<MessageNode *>(constNode);
    if (!node || !node->hasOwnStatuses()) {
        const QString text = QStringLiteral("Не удалось изменить статус сообщения '%1' (id: %2). Не удалось найти модель "
                                            "статусов входящего сообщения.")
                                 .arg(node ? node->dirPath : QString(), node ? node->message.id : QString());
        Global::log(QStringLiteral("CMessagesWidget"), text);
        return text;
    }
    if (CMessageStatusModel::contains(node->ownRows(), status))
        return QString();
    count(node, -1);
    node->statuses.addStatus(QString(), dateTime, status, comment);
    const QString error = node->statuses.save(node->dir());
    if (!error.isEmpty()) {
        node->statuses.removeLastStatus(QString());
        count(node, 1);
        const QString text = QStringLiteral("Не удалось сохранить статусы сообщения '%1' (id: %2). %3")
                                 .arg(node->dirPath, node->message.id, error);
        Global::log(category, text);
        return text;
    }
    journalInputStatus(node, dateTime, status, comment);
    if (m_tasks)
        m_tasks->inputMessageStateChanged(&node->message, dateTime, status, comment);
    count(node, 1);
    emitStatistics();
    if (node->dirType == Input && m_expiry.deletesIncoming(status))
        m_expiry.autoDeleteMessage(node);
    announce(node);
    // An open view of the message shows its history as it grows.
    emit messageUpdated(node->message.id);
    return QString();
}

void CMessagesModel::journalInputMessageAction(const MessageNode *node, const QDateTime &dateTime,
                                               CMessageStatusModel::Status status)
{
    if (!node)
        return;
    CJournalsManager::instance()->addActionWithMessages({&node->message}, node->dirType, dateTime, status, QString());
}

// --- Removal ------------------------------------------------------------------------------

void CMessagesModel::renumber(int fromRow)
{
    for (int row = fromRow; row < m_nodes.size(); ++row)
        m_nodes[row]->row = row;
}

// Takes the node out of the model and deletes it; the directory is left alone.
void CMessagesModel::dropNode(MessageNode *node)
{
    const int row = node->row;
    if (row < 0 || row >= m_nodes.size() || m_nodes.at(row) != node)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_nodes.removeAt(row);
    renumber(row);
    QHash<QString, MessageNode *> &ids = node->isTransit() ? m_transitIds : m_ids;
    if (ids.value(node->message.id) == node)
        ids.remove(node->message.id);
    m_locked.removeAll(node);
    m_expiry.forget(node);
    if (m_dirsModel)
        m_dirsModel->addCount(node->dirType, node->message.secrecyLevel, -1);
    count(node, -1);
    endRemoveRows();
    delete node;
}

QString CMessagesModel::removeMessage(MessageNode *node)
{
    const QString id = node->message.id;
    const QString path = node->dirPath;
    emit messageDeleting(id);
    emit _CTransportIpcProxy::instance()->messageDeleted(node->dirType, id);
    const QString error = MessageDirectories::removeMessageDir(path, node->message.secrecyLevel);
    if (!error.isEmpty()) {
        const QString text = QStringLiteral("Не удалось удалить сообщение %1. %2").arg(path, error);
        Global::log(category, text);
        return text;
    }
    if (QDir(path).exists()) {
        const QString text = QStringLiteral("Не удалось удалить сообщение %1").arg(path);
        Global::log(category, text);
        return text;
    }
    dropNode(node);
    emitStatistics();
    return QString();
}

void CMessagesModel::remove(QModelIndexList &indexes)
{
    NIRTA_TRACE;
    QList<MessageNode *> nodes;
    for (const QModelIndex &index : qAsConst(indexes)) {
        MessageNode *node = messageNode(index);
        if (node && !nodes.contains(node))
            nodes << node;
    }
    QStringList errors;
    for (MessageNode *node : qAsConst(nodes)) {
        const QString error = removeMessage(node);
        if (!error.isEmpty())
            errors << error;
    }
    if (!errors.isEmpty())
        warn(QStringLiteral("Ошибка удаления сообщения"), errors.join(QLatin1Char('\n')));
}

void CMessagesModel::remove(const QString &messageId)
{
    MessageNode *node = find(messageId);
    if (!node)
        return;
    const QString error = removeMessage(node);
    if (!error.isEmpty())
        warn(QStringLiteral("Ошибка удаления сообщения"), error, messageId);
}

// --- Address book -------------------------------------------------------------------------

void CMessagesModel::secrecyNamesChanged()
{
    if (!m_nodes.isEmpty())
        emit dataChanged(index(0, SecrecyColumn), index(m_nodes.size() - 1, SecrecyColumn));
}

void CMessagesModel::checkForAbonentsError()
{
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
    const QString name = m_secrecy ? m_secrecy->name(level) : QString();
    return name.isEmpty() ? QString::number(level) : name;
}
