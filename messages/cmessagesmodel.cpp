#include "messages/cmessagesmodel.h"

#include "abonents/cabonentsmodel.h"
#include "core/access.h"
#include "app/cgod.h"
#include "core/global.h"
#include "core/log.h"
#include "core/settingsfile.h"
#include "core/settingskeys.h"
#include "ipc/csecuritydaemonipc.h"
#include "ipc/ctransportipc.h"
#include "journals/cjournalsmanager.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/ctasksmanager.h"
#include "messages/messagefiles.h"
#include "notifications/cnotificationswidget.h"
#include "settings/cautodeletionmessages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFont>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace {
const QString category = QStringLiteral("CMessagesModel");

// Load order of the trees within a secrecy level.
const MessageDirType loadOrder[] = {Incomplete, Input, Output, Draft, Transit};

struct StateColor
{
    const char *key;
    const char *defaultValue;
};
const StateColor stateColorKeys[] = {
    {"Details/messageReceivingColor", "#aaaaaaff"},
    {"Details/messageSendingColor", "#aaaaffaa"},
    {"Details/messagePauseColor", "#aaffeeaa"},
};

QString dirTypeAdjective(MessageDirType type)
{
    return type == Transit ? QStringLiteral("транзитном") : QStringLiteral("исходящем");
}

bool hasReceiverRows(MessageDirType type)
{
    return type == Output || type == Transit;
}

// A string read from a stream keeps room to grow, up to as much again as its length; a
// node keeps its strings for the whole run. (Squeezing an empty string would allocate.)
void compact(QString &text)
{
    if (!text.isEmpty())
        text.squeeze();
}

void share(QString &text, QSet<QString> *pool)
{
    if (text.isEmpty())
        return;
    if (pool) {
        const auto known = pool->constFind(text);
        if (known != pool->constEnd()) {
            text = *known;
            return;
        }
    }
    text.squeeze();
    if (pool)
        pool->insert(text);
}

void compactMessage(CNirtaMessage &m, QSet<QString> *names)
{
    compact(m.id);
    compact(m.title);
    compact(m.text);
    share(m.sender.name, names);
    share(m.sender.nameKey, names);
    for (MessageAbonent &receiver : m.receivers) {
        share(receiver.name, names);
        share(receiver.nameKey, names);
    }
    for (MessageAttach &attach : m.attaches) {
        compact(attach.fileName);
        compact(attach.md5);
        compact(attach.storedMd5);
    }
}
} // namespace

// --- Nodes --------------------------------------------------------------------------------

const QList<CMessageStatusModel::Row> &CMessagesModel::AbonentNode::statusRows() const
{
    static const QList<CMessageStatusModel::Row> none;
    return parent ? parent->statuses.rows(nameKey) : none;
}

bool CMessagesModel::AbonentNode::hasStatuses() const
{
    return parent && parent->statuses.hasHistory(nameKey);
}

CMessageStatusModel *CMessagesModel::AbonentNode::statusModel() const
{
    return parent ? parent->statuses.model(nameKey) : nullptr;
}

CMessagesModel::MessageNode::~MessageNode()
{
    qDeleteAll(receivers);
}

// An own history that has the status or a final one; a message without one has reached nothing.
static bool ownHistoryReached(const CMessagesModel::MessageNode *node, int status)
{
    const QList<CMessageStatusModel::Row> &own = node->ownRows();
    return node->hasOwnStatuses()
           && (CMessageStatusModel::containsFinalStatus(own) || CMessageStatusModel::contains(own, status));
}

bool CMessagesModel::MessageNode::unviewed() const
{
    return dirType == Input && !ownHistoryReached(this, CMessageStatusModel::Viewed);
}

bool CMessagesModel::MessageNode::unprocessed() const
{
    return dirType == Input && !ownHistoryReached(this, CMessageStatusModel::Processed);
}

bool CMessagesModel::MessageNode::untransmitted() const
{
    return hasReceiverRows(dirType) && !transmitInfo.transmitted;
}

// --- Construction -------------------------------------------------------------------------

CMessagesModel::CMessagesModel(QObject *parent) : QAbstractItemModel(parent)
{
    qRegisterMetaType<const CMessagesModel::MessageNode *>();
    m_deadlineTimer.setInterval(Keys::messagesDeadlineCheckInterval.value());
    connect(&m_deadlineTimer, &QTimer::timeout, this, &CMessagesModel::checkDeadline);
    m_autodeleteTimer.setInterval(Keys::messagesAutodeleteCheckInterval.value());
    connect(&m_autodeleteTimer, &QTimer::timeout, this, &CMessagesModel::checkAutodelete);
}

CMessagesModel::~CMessagesModel()
{
    stopLoader();
    qDeleteAll(m_nodes);
}

// --- Loader ---------------------------------------------------------------------------------

_CMessagesLoader::_CMessagesLoader(int levels, int generation, QObject *parent)
    : QThread(parent), m_levels(levels), m_generation(generation)
{
    qRegisterMetaType<QList<CMessagesModel::MessageNode *>>();
    qRegisterMetaType<QList<CMessagesModel::Report>>();
}

void _CMessagesLoader::run()
{
    static const QRegularExpression namePattern(QStringLiteral("^\\d{8,8}$"));
    QThread *guiThread = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
    QList<CMessagesModel::MessageNode *> nodes;
    QList<CMessagesModel::Report> reports;
    QSet<QString> sharedNames;
    QElapsedTimer sinceBatch;
    sinceBatch.start();
    auto flush = [&] {
        if (nodes.isEmpty() && reports.isEmpty())
            return;
        emit batch(m_generation, nodes, reports);
        nodes.clear();
        reports.clear();
        sinceBatch.restart();
    };
    for (int level = 0; level < m_levels && !m_stop; ++level) {
        for (MessageDirType type : loadOrder) {
            const QDir tree = CMessageDirsModel::dir(type, level);
            const QStringList names = tree.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
            for (const QString &name : names) {
                if (m_stop)
                    break;
                if (!namePattern.match(name).hasMatch()) {
                    Global::log(category,
                                QStringLiteral("Каталог %1 пропускается из-за имени").arg(tree.absoluteFilePath(name)));
                    continue;
                }
                CMessagesModel::MessageNode *node = CMessagesModel::readNode(
                    type, QDir(tree.absoluteFilePath(name)), CMessagesModel::LoadMode::Load, &reports, &sharedNames);
                if (!node)
                    continue;
                // Models of histories live on the GUI thread like their views. Reading makes
                // none, but whatever a history holds of them must not stay behind here.
                if (guiThread)
                    node->statuses.moveToThread(guiThread);
                nodes << node;
                // Small batches at first so the newest trees show at once, larger ones later.
                if (nodes.size() >= 2000 || sinceBatch.elapsed() >= 100)
                    flush();
            }
        }
    }
    if (m_stop) {
        qDeleteAll(nodes);
        return;
    }
    flush();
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
        for (const StateColor &entry : stateColorKeys) {
            QColor color;
            color.setNamedColor(Global::settings()
                                    .valueOrDefault(QString::fromLatin1(entry.key), QString::fromLatin1(entry.defaultValue))
                                    .toString());
            if (!color.isValid())
                color.setNamedColor(QString::fromLatin1(entry.defaultValue));
            m_stateColors << color;
        }
    }
    return m_stateColors.at(state - 1);
}

QString CMessagesModel::progressText(const Node *n) const
{
    switch (n->state) {
    case Receiving:
        return QStringLiteral("Получение");
    case Sending:
        return QStringLiteral("Отправка");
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
                   .arg(row.dateTime.toString(QStringLiteral("dd.MM.yyyy hh:mm")), row.displayText.toHtmlEscaped());
    }
    return tip + QStringLiteral("</table>");
}

QVariant CMessagesModel::messageData(const MessageNode *node, int column, int role) const
{
    const CNirtaMessage &m = node->message;
    const bool display = role == Qt::DisplayRole;
    const bool tip = role == Qt::ToolTipRole;
    const bool decoration = role == Qt::DecorationRole;
    if (role == Qt::FontRole) {
        if (!node->unviewed())
            return QVariant();
        QFont font;
        font.setBold(true);
        return font;
    }
    if (!display && !tip && !decoration)
        return QVariant();
    if (decoration && m_warningPixmap.isNull())
        m_warningPixmap = QPixmap(QStringLiteral(":/images/warning.png"))
                              .scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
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
            return CGod::exists() ? CGod::instance()->secrecyLevelName(m.secrecyLevel) : QString::number(m.secrecyLevel);
        if (decoration && m.secrecyLevel >= 0 && m.secrecyLevel <= 3) {
            if (m_secrecyPixmaps.isEmpty()) {
                for (int level = 0; level <= 3; ++level)
                    m_secrecyPixmaps << QPixmap(QStringLiteral(":/images/secrecyLevel%1.png").arg(level))
                                            .scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            }
            return m_secrecyPixmaps.at(m.secrecyLevel);
        }
        return QVariant();
    }
    case TitleColumn:
        return display || tip ? QVariant(m.title) : QVariant();
    case SenderColumn:
        if (display)
            return m.sender.name;
        if (tip)
            return node->senderError.isEmpty() ? m.sender.name : node->senderError;
        if (decoration && !node->senderError.isEmpty())
            return m_warningPixmap;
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
            return m_warningPixmap;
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
                            .arg(row.dateTime.toString(QStringLiteral("dd.MM.yyyy hh:mm")),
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
            return m_warningPixmap;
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

QString CMessagesModel::loadErrorTitle(MessageDirType dirType)
{
    switch (dirType) {
    case Transit:
        return QStringLiteral("транзитного сообщения");
    case Incomplete:
        return QStringLiteral("принимаемого сообщения");
    case Input:
        return QStringLiteral("входящего сообщения");
    case Output:
        return QStringLiteral("исходящего сообщения");
    default:
        return QStringLiteral("черновика");
    }
}

void CMessagesModel::warn(const QString &title, const QString &text, const QString &messageId) const
{
    if (CGod::exists() && CGod::instance()->notificationsWidget())
        CGod::instance()->notificationsWidget()->warning(title, text, messageId);
}

void CMessagesModel::warn(const QList<Report> &reports) const
{
    for (const Report &r : reports)
        warn(r.title, r.text, r.messageId);
}

bool CMessagesModel::foreignLevel(const CMessage &message) const
{
    return message.secrecyLevel != Access::currentSecrecyLevel() && !Access::directWrite();
}

// The secrecy level of a directory of our installation: the digit after its data/
// directory; -1 for a path outside it. Only the part below the base directory is looked at,
// so a base directory that itself lies under some "data/1" does not count.
static int dataLevelOf(const QString &path)
{
    static const QRegularExpression levelPattern(QStringLiteral("^[\\\\/]data[\\\\/](\\d)"));
    const QString base = Global::baseDir().absolutePath();
    if (!path.startsWith(base))
        return -1;
    const QRegularExpressionMatch match = levelPattern.match(path.mid(base.size()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Whether path names a directory entry directly inside one of the message trees, by its
// text: nothing is removed anywhere else.
static bool isTreeEntry(const QString &path)
{
    const QFileInfo info(QDir::cleanPath(path));
    const QString parent = info.absolutePath();
    if (info.fileName().isEmpty() || info.fileName() == QLatin1String(".") || info.fileName() == QLatin1String(".."))
        return false;
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        for (int type = 0; type < messageDirTypesCount; ++type) {
            if (QDir::cleanPath(CMessageDirsModel::dir(MessageDirType(type), level).absolutePath()) == parent)
                return true;
        }
    }
    return false;
}

static QString removeMessageDir(const QString &path, int level)
{
    if (!isTreeEntry(path))
        return QStringLiteral("Каталог %1 не находится в дереве сообщений").arg(path);
    const QFileInfo info(path);
    if (info.isSymLink())
        return QStringLiteral("%1 является символьной ссылкой").arg(path);
    if (!info.exists())
        return QString();
    if (level == Access::currentSecrecyLevel() || Access::directWrite()) {
        // Never through a link, on the way to the directory or inside it.
        if (Global::removeTree(path).isEmpty())
            return QString();
        if (!QFileInfo::exists(path))
            return QString();
    }
    return CSecurityDaemonIpc::instance()->removeDir(path);
}

// Reads the three files of a message directory and cross-checks them. Returns nullptr when
// the message cannot be shown at all; damaged statuses or transmission records are reported
// and the message is shown without them, so the operator can still open or delete it.
CMessagesModel::MessageNode *CMessagesModel::readNode(MessageDirType dirType, const QDir &dir, LoadMode mode,
                                                      QList<Report> *reports, QSet<QString> *sharedNames)
{
    const QString path = dir.absolutePath();
    const QString title = (mode == LoadMode::Load ? QStringLiteral("Ошибка загрузки %1")
                                                  : QStringLiteral("Ошибка обновления %1"))
                              .arg(loadErrorTitle(dirType));
    auto report = [reports](const QString &reportTitle, const QString &text, const QString &messageId) {
        if (reports)
            reports->append({reportTitle, text, messageId});
    };
    auto fail = [&](const QString &logText, const QString &warnText) -> MessageNode * {
        Global::log(category, logText);
        if (!warnText.isEmpty())
            report(title, warnText, QString());
        return nullptr;
    };

    // A link in a tree may lead anywhere: it is not read, not removed, only reported.
    if (QFileInfo(path).isSymLink())
        return fail(QStringLiteral("Каталог %1 является символьной ссылкой и пропускается").arg(path), QString());
    if (!isTreeEntry(path) && !Global::isInside(path, Global::dataDir())) {
        const QString text = QStringLiteral("Попытка загрузки сообщения из другого каталога данных %1. Наш каталог данных %2")
                                 .arg(path, Global::dataDir().absolutePath());
        return fail(text, text);
    }

    auto node = std::make_unique<MessageNode>();
    node->dirType = dirType;
    node->dirPath = path;
    CNirtaMessage &m = node->message;
    const QString loadError = m.load(dir);
    if (!loadError.isEmpty()) {
        if (mode == LoadMode::Update) {
            const QString text = QStringLiteral("Не удалось обновить сообщение из каталога %1. %2").arg(path, loadError);
            return fail(text, text);
        }
        if (!dir.exists()) {
            if (dirType == Incomplete)
                return nullptr;
            const QString text = QStringLiteral("Не удалось загрузить сообщение из каталога %1. %2").arg(path, loadError);
            return fail(text, text);
        }
        const bool fileMissing = !QFileInfo::exists(dir.absoluteFilePath(MessageFiles::messageInfoName()));
        // A message being received gets its message file last: the directory is the
        // transport's until then.
        if (fileMissing && dirType == Incomplete)
            return nullptr;
        if (fileMissing) {
            Global::log(category, QStringLiteral("Не удалось загрузить сообщение из каталога %1. %2. Каталог будет удален.")
                                      .arg(path, loadError));
            const int level = dataLevelOf(path);
            if (!removeMessageDir(path, level < 0 ? Access::currentSecrecyLevel() : level).isEmpty())
                Global::log(category, QStringLiteral("Не удалось очистить каталог сообщения %1").arg(path));
            return nullptr;
        }
        const QString text = QStringLiteral("Не удалось загрузить сообщение из каталога %1. %2").arg(path, loadError);
        return fail(text, text);
    }

    if (!Global::isInside(path, Global::dataDir())) {
        const QString text = QStringLiteral("Попытка загрузки сообщения из другого каталога данных %1. Наш каталог данных %2")
                                 .arg(path, Global::dataDir().absolutePath());
        return fail(text, text);
    }
    const int dirLevel = dataLevelOf(path);
    if (dirLevel < 0) {
        const QString text = QStringLiteral("Не удалось определить секретность сообщения %1. %2")
                                 .arg(path, QStringLiteral("В пути нет каталога данных уровня секретности"));
        return fail(text, text);
    }
    if (m.secrecyLevel != dirLevel) {
        return fail(QStringLiteral("Секретность сообщения %1 не совпадает с секретностью %2 каталога сообщения %3")
                        .arg(m.secrecyLevel)
                        .arg(dirLevel)
                        .arg(path),
                    QStringLiteral("Секретность сообщения не совпадает с секретностью каталога сообщения %1").arg(path));
    }

    compactMessage(m, sharedNames);

    // Status histories, keyed by the receivers' keys the message already holds.
    QSet<QString> receiverKeys;
    for (const MessageAbonent &receiver : qAsConst(m.receivers))
        receiverKeys.insert(receiver.nameKey);
    const QString statusesTitle = QStringLiteral("Ошибка загрузки статусов %1").arg(loadErrorTitle(dirType));
    const QString statusesError = node->statuses.load(dir, receiverKeys);
    QString statusesProblem;
    if (!statusesError.isEmpty()) {
        statusesProblem =
            QStringLiteral("Не удалось загрузить статусы сообщения %1 (id: %2). %3").arg(path, m.id, statusesError);
    } else if (!node->statuses.messageId.isEmpty() && node->statuses.messageId != m.id) {
        statusesProblem = QStringLiteral("Не удалось загрузить статусы сообщения %1 т.к. идентификатор сообщения %2 не "
                                         "совпадает с идентификатором сообщения в статусах %3")
                              .arg(path, m.id, node->statuses.messageId);
    } else if (dirType == Input && node->statuses.isEmpty()) {
        statusesProblem = QStringLiteral("Не удалось загрузить статусы сообщения %1. Список статусов пуст.").arg(path);
    } else if (dirType == Input && !node->hasOwnStatuses()) {
        statusesProblem = QStringLiteral("Не удалось загрузить статусы сообщения %1. Список статусов не содержит "
                                         "идентификатор собственного абонента.")
                              .arg(path);
    }
    if (!statusesProblem.isEmpty()) {
        node->statuses.clear();
        // Histories of a message still being received may simply not be written yet.
        if (dirType != Incomplete) {
            Global::log(category, statusesProblem);
            report(statusesTitle, statusesProblem, m.id);
        }
    }
    node->statuses.messageId = m.id;

    // Transmission record of messages that go out.
    if (hasReceiverRows(dirType)) {
        const QString progressTitle = QStringLiteral("Ошибка загрузки прогресса %1").arg(loadErrorTitle(dirType));
        const QString transmitError = node->transmitInfo.load(dir);
        QString problem;
        if (!transmitError.isEmpty()) {
            problem = QStringLiteral("Не удалось загрузить transmit.info сообщения %1 (id: %2). %3").arg(path, m.id, transmitError);
        } else if (node->transmitInfo.messageId != m.id) {
            problem = QStringLiteral("Не удалось загрузить прогресс сообщения %1 т.к. идентификатор сообщения %2 не "
                                     "совпадает с идентификатором в файле прогресса сообщения %3")
                          .arg(path, m.id, node->transmitInfo.messageId);
        }
        if (!problem.isEmpty()) {
            Global::log(category, problem);
            report(progressTitle, problem, m.id);
            node->transmitInfo.clear();
            node->transmitInfo.messageId = m.id;
        } else {
            node->transmitInfo.messageId = m.id; // the same text: one copy
            node->transmitInfo.updateTransmited();
            bool broken = false;
            for (const MessageAbonent &receiver : m.receivers) {
                if (!node->transmitInfo.entry(receiver.nameKey)) {
                    Global::log(category, QStringLiteral("Ошибка в логике сообщения '%1' (id: %2). Не удалось найти "
                                                         "транспортную информацию для получателя '%3'")
                                              .arg(path, m.id, receiver.name));
                    broken = true;
                }
            }
            if (broken) {
                // Counted as not transmitted: the transport cannot finish with it either.
                node->transmitInfo.transmitted = false;
                report(QStringLiteral("Ошибка в сообщении"),
                       QStringLiteral("В %1 сообщении '%2' (id: %3) ошибка в транспортной информации. Удалите это сообщение.")
                           .arg(dirTypeAdjective(dirType), m.title, m.id),
                       m.id);
            }
            if (node->transmitInfo.paused && !node->transmitInfo.transmitted)
                node->state = Paused;
        }
    }

    if (dirType == Input || dirType == Transit || dirType == Incomplete) {
        QDateTime received;
        for (const CMessageStatusModel::Row &row : node->ownRows()) {
            if (row.status == CMessageStatusModel::Received) {
                received = row.dateTime;
                break;
            }
        }
        node->received = received.isValid() ? received : QFileInfo(path).lastModified();
    }
    if (dirType == Input)
        node->progress = 100;
    else if (hasReceiverRows(dirType))
        node->progress = node->transmitInfo.transmitted ? 100 : 0;

    buildReceivers(node.get());
    checkAttaches(node.get());
    return node.release();
}

void CMessagesModel::buildReceivers(MessageNode *node)
{
    qDeleteAll(node->receivers);
    node->receivers.clear();
    if (!hasReceiverRows(node->dirType))
        return;
    QSet<QString> keys;
    for (const MessageAbonent &receiver : node->message.receivers) {
        if (keys.contains(receiver.nameKey))
            continue;
        keys.insert(receiver.nameKey);
        auto *row = new AbonentNode;
        row->parent = node;
        row->name = receiver.name;
        row->nameKey = receiver.nameKey;
        const CTransmitInfo::Entry *entry = node->transmitInfo.entry(receiver.nameKey);
        row->progress = entry && entry->done ? 100 : 0;
        row->state = node->state == Paused ? Paused : Idle;
        node->receivers << row;
    }
    if (node->receivers.size() != node->message.receivers.size()) {
        Global::log(category, QStringLiteral("Ошибка в логике сообщения '%1' (id: %2). Количество получателей %3, "
                                             "количество отображаемых получателей %4")
                                  .arg(node->dirPath, node->message.id)
                                  .arg(node->message.receivers.size())
                                  .arg(node->receivers.size()));
    }
}

void CMessagesModel::checkAttaches(MessageNode *node)
{
    node->attachesError.clear();
    if (node->dirType == Incomplete)
        return;
    QStringList problems;
    for (const MessageAttach &attach : node->message.attaches) {
        const QFileInfo info(attach.storedPath(node->dir()));
        if (!info.exists())
            problems << QStringLiteral("%1: Файл не найден").arg(attach.fileName);
        else if (info.size() != attach.storedSize)
            problems << QStringLiteral("%1: Файл изменен либо поврежден").arg(attach.fileName);
    }
    node->attachesError = problems.join(QLatin1Char('\n'));
}

void CMessagesModel::checkAbonents(MessageNode *node) const
{
    node->senderError.clear();
    node->receiversError.clear();
    if (!CGod::exists())
        return;
    const CAbonentsModel *book = CGod::instance()->abonentsModel();
    const CNirtaMessage &m = node->message;
    auto known = [book](const QString &key) { return book->abonent(key) || book->group(key); };
    if (node->dirType == Input || node->dirType == Incomplete) {
        if (!book->abonent(m.sender.nameKey))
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

bool CMessagesModel::meetsAutoDeletion(const MessageNode *node) const
{
    if (!CGod::exists())
        return false;
    const CAutoDeletionMessages *rules = CGod::instance()->autoDeletion();
    auto anyOf = [](const QList<CMessageStatusModel::Row> &rows, const std::function<bool(int)> &deletes) {
        for (const CMessageStatusModel::Row &row : rows) {
            if (deletes(row.status))
                return true;
        }
        return false;
    };
    if (node->dirType == Input && rules->incoming.enabled)
        return anyOf(node->ownRows(), [rules](int s) { return rules->deletesIncoming(s); });
    if (node->dirType == Output && rules->outgoing.enabled && !node->receivers.isEmpty()) {
        for (const AbonentNode *receiver : node->receivers) {
            if (!anyOf(receiver->statusRows(), [rules](int s) { return rules->deletesOutgoing(s); }))
                return false;
        }
        return true;
    }
    return false;
}

void CMessagesModel::reportDuplicate(const MessageNode *first, const MessageNode *node) const
{
    Global::log(category,
                QStringLiteral("Идентификатор сообщения %1 дублируется с сообщением %2").arg(first->dirPath, node->dirPath));
    warn(QStringLiteral("Ошибка загрузки %1").arg(loadErrorTitle(node->dirType)),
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
    m_autoDeleteQueue.clear();
    m_autodeleteTimer.stop();
    qDeleteAll(m_nodes);
    m_nodes.clear();
    m_ids.clear();
    m_transitIds.clear();
    m_loadedForAutoDeletion.clear();
    m_unviewed = m_unprocessed = m_untransmittedOutput = m_untransmittedTransit = 0;
    if (m_dirsModel)
        m_dirsModel->resetCount();
    endResetModel();

    int levels = CGod::exists() ? CGod::instance()->secrecyLevelNames().size() : 0;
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
        if (meetsAutoDeletion(node))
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
        autoDeleteAtLoad(node);
    checkForAbonentsError();
    m_deadlineTimer.start();
    checkDeadline();
    emitStatistics();
    emit loaded();
}

void CMessagesModel::autoDeleteAtLoad(MessageNode *node)
{
    const QString id = node->message.id;
    const QString error = removeNode(node);
    if (error.isEmpty()) {
        Global::log(category, QStringLiteral("При загрузке сообщения с id '%1' было обнаружено совпадение условий для "
                                             "автоудаления. Сообщение удалено автоматически.")
                                  .arg(id));
        return;
    }
    Global::log(category,
                QStringLiteral("Не удалось автоматически удалить каталога сообщения '%1' (id: %2)").arg(node->dirPath, id));
    warn(QStringLiteral("Ошибка автоудаления сообщения"),
         QStringLiteral("При загрузке сообщения с id '%1' было обнаружено совпадение условий для автоудаления. %2.")
             .arg(id, error),
         id);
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
    MessageNode *node = readNode(MessageDirType(dirType), messageDir, LoadMode::Load, &reports);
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
    MessageNode *fresh = readNode(node->dirType, node->dir(), LoadMode::Update, &reports);
    warn(reports);
    if (!fresh)
        return;
    checkAbonents(fresh);
    if (fresh->message.id != node->message.id) {
        const QString text = QStringLiteral("Не удалось обновить сообщение из каталога %1. У сообщения изменился "
                                            "идентификатор с '%2' на '%3'")
                                 .arg(node->dirPath, node->message.id, fresh->message.id);
        Global::log(category, text);
        warn(QStringLiteral("Ошибка обновления %1").arg(loadErrorTitle(node->dirType)), text, messageId);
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
    if (hasReceiverRows(node->dirType)) {
        const QModelIndex parentIndex = indexOf(node);
        for (int i = 0; i < node->receivers.size(); ++i) {
            AbonentNode *receiver = node->receivers[i];
            if (!filteredAbonentNames.contains(receiver->nameKey))
                continue;
            receiver->progress = progress;
            if (receiver->state == Idle)
                receiver->state = Sending;
            emit dataChanged(index(i, 0, parentIndex), index(i, ColumnsCount - 1, parentIndex));
        }
        if (node->state == Idle)
            node->state = Sending;
    } else {
        node->progress = progress;
        if (node->state == Idle)
            node->state = Receiving;
    }
    announce(node, 0, ColumnsCount - 1);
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

void CMessagesModel::autoDeleteMessage(MessageNode *node)
{
    if (!node)
        return;
    Global::log(category,
                QStringLiteral("Помечено сообщение для автоудаления '%1' (id %2)").arg(node->dirPath, node->message.id));
    if (m_autoDeleteQueue.contains(node))
        return;
    m_autoDeleteQueue << node;
    if (m_autoDeleteQueue.size() == 1)
        m_autodeleteTimer.start();
}

void CMessagesModel::checkAutodelete()
{
    const QList<MessageNode *> queue = m_autoDeleteQueue;
    for (MessageNode *node : queue) {
        if (m_locked.contains(node))
            continue;
        Global::log(category, QStringLiteral("Автоудаление сообщения '%1' (id %2)").arg(node->dirPath, node->message.id));
        const QString id = node->message.id;
        const int level = node->message.secrecyLevel;
        const int dirType = node->dirType;
        if (node->dirType == Input && node->hasOwnStatuses()
            && !CMessageStatusModel::containsFinalStatus(node->ownRows())) {
            const QDateTime now = QDateTime::currentDateTime();
            if (CGod::exists())
                CGod::instance()->tasksManager()->inputMessageStateChanged(&node->message, now,
                                                                           CMessageStatusModel::Deleted, QString());
            CJournalsManager::instance()->addInputMessageStatus({&node->message}, now, CMessageStatusModel::Deleted,
                                                                QStringLiteral("<i>автоудаление</i>"));
        }
        emit messageAutoDeleted(id, level, dirType);
        m_autoDeleteQueue.removeOne(node);
        const QString error = removeNode(node);
        if (!error.isEmpty())
            warn(QStringLiteral("Ошибка удаления сообщения"), error, id);
    }
    if (m_autoDeleteQueue.isEmpty())
        m_autodeleteTimer.stop();
}

// --- Statuses -----------------------------------------------------------------------------

void CMessagesModel::journalStatus(const MessageNode *node, const QDateTime &dateTime,
                                   CMessageStatusModel::Status status, const QString &comment)
{
    if (foreignLevel(node->message)) {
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
    journalStatus(node, dateTime, status, comment);
    if (CGod::exists())
        CGod::instance()->tasksManager()->inputMessageStateChanged(&node->message, dateTime, status, comment);
    count(node, 1);
    emitStatistics();
    if (CGod::exists() && node->dirType == Input && CGod::instance()->autoDeletion()->deletesIncoming(status))
        autoDeleteMessage(node);
    announce(node);
    return QString();
}

void CMessagesModel::journalInputMessageAction(const MessageNode *node, const QDateTime &dateTime,
                                               CMessageStatusModel::Status status)
{
    if (!node)
        return;
    CJournalsManager::instance()->addActionWithMessages({&node->message}, node->dirType, dateTime, status, QString());
}

// --- Deadlines ----------------------------------------------------------------------------

void CMessagesModel::checkDeadline()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QList<MessageNode *> nodes = m_nodes;
    for (MessageNode *node : nodes) {
        const QDateTime &deadline = node->message.deadline;
        if (deadline.isNull() || deadline >= now)
            continue;
        if (node->dirType == Input)
            checkInputDeadline(node, now);
        else if (node->dirType == Output)
            checkOutputDeadline(node, now);
    }
}

void CMessagesModel::checkInputDeadline(MessageNode *node, const QDateTime &)
{
    const QList<CMessageStatusModel::Row> &own = node->ownRows();
    if (!node->hasOwnStatuses() || CMessageStatusModel::containsFinalStatus(own)
        || CMessageStatusModel::contains(own, CMessageStatusModel::DeadlineExceeded))
        return;
    const CNirtaMessage &m = node->message;
    const QString error =
        addInputMessageStatus(node, m.deadline.addSecs(1), CMessageStatusModel::DeadlineExceeded, QString());
    if (!error.isEmpty())
        return;
    announce(node, StatusColumn, StatusColumn);
    if (CGod::exists()) {
        CGod::instance()->notificationsWidget()->inputDeadline(
            QStringLiteral("Заголовок сообщения '%1', дата создания '%2', отправитель '%3', id '%4'")
                .arg(m.title, m.created.toString(QStringLiteral("dd.MM.yyyy hh:mm")), m.sender.name, m.id),
            m.id);
    }
}

void CMessagesModel::checkOutputDeadline(MessageNode *node, const QDateTime &now)
{
    QList<const AbonentNode *> added;
    for (const AbonentNode *receiver : qAsConst(node->receivers)) {
        const QList<CMessageStatusModel::Row> &rows = receiver->statusRows();
        if (!receiver->hasStatuses() || CMessageStatusModel::containsFinalStatus(rows)
            || CMessageStatusModel::contains(rows, CMessageStatusModel::DeadlineExceeded))
            continue;
        node->statuses.addStatus(receiver->nameKey, now, CMessageStatusModel::DeadlineExceeded);
        added << receiver;
    }
    if (added.isEmpty())
        return;
    const CNirtaMessage &m = node->message;
    const QString error = node->statuses.save(node->dir());
    if (!error.isEmpty()) {
        Global::log(category,
                    QStringLiteral("Не удалось сохранить статусы исходящего сообщения '%1' (id: %2). %3").arg(node->dirPath, m.id, error));
    }
    for (const AbonentNode *receiver : qAsConst(added)) {
        if (foreignLevel(m)) {
            CSecurityDaemonIpc::instance()->journalOutputMessageStatus(
                m.secrecyLevel, m.id, receiver->nameKey,
                CMessageStatusModel::statusName(CMessageStatusModel::DeadlineExceeded), QString());
        } else {
            CJournalsManager::instance()->addOutputMessageStatus(m.id, m.secrecyLevel, receiver->nameKey, now,
                                                                 CMessageStatusModel::DeadlineExceeded, QString());
        }
    }
    announce(node, StatusColumn, StatusColumn);
    if (CGod::exists()) {
        CGod::instance()->notificationsWidget()->outputDeadline(
            QStringLiteral("Заголовок сообщения '%1', дата создания '%2', id '%3'")
                .arg(m.title, m.created.toString(QStringLiteral("dd.MM.yyyy hh:mm")), m.id),
            m.id);
    }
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
    m_autoDeleteQueue.removeAll(node);
    if (m_dirsModel)
        m_dirsModel->addCount(node->dirType, node->message.secrecyLevel, -1);
    count(node, -1);
    endRemoveRows();
    delete node;
}

QString CMessagesModel::removeNode(MessageNode *node)
{
    const QString id = node->message.id;
    const QString path = node->dirPath;
    emit messageDeleting(id);
    emit _CTransportIpcProxy::instance()->messageDeleted(node->dirType, id);
    const QString error = removeMessageDir(path, node->message.secrecyLevel);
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
        const QString error = removeNode(node);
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
    const QString error = removeNode(node);
    if (!error.isEmpty())
        warn(QStringLiteral("Ошибка удаления сообщения"), error, messageId);
}

// --- Address book -------------------------------------------------------------------------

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
