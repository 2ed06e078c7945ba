#include "ui/cviewmessagedialog.h"

#include "abonents/cabonentsmodel.h"
#include "app/cgod.h"
#include "core/global.h"
#include "core/log.h"
#include "gui/chelp.h"
#include "gui/messagebox.h"
#include "core/settingskeys.h"
#include "gui/cattachesmodel.h"
#include "gui/messagesaving.h"
#include "messages/cmessagesactions.h"

#include <QShowEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace {
const QString category = QStringLiteral("CViewMessageDialog");

QLineEdit *readOnlyLine(QWidget *parent, const char *name)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    return edit;
}

QLabel *warningLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->hide();
    return label;
}

} // namespace

CViewMessageDialog::CViewMessageDialog(const QPoint &position, const CMessagesModel::MessageNode *node, QWidget *parent)
    : QDialog(parent), m_model(CGod::instance()->messagesModel()), m_node(node), m_messageId(node->message.id),
      m_attaches(new CAttachesModel(this))
{
    NIRTA_TRACE;
    setObjectName(QStringLiteral("CViewMessageDialog"));
    m_model->lockMessage(m_node);
    buildUi();
    init();
    restoreGeometry(position);
    connect(m_model, &CMessagesModel::messageUpdated, this, &CViewMessageDialog::messageUpdated);
}

CViewMessageDialog::~CViewMessageDialog()
{
    // The node may already be gone (deleted while the dialog closed); unlock by id.
    if (m_model)
        m_model->unlockMessage(m_messageId);
}

void CViewMessageDialog::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_leId = readOnlyLine(this, "leId");
    m_leSender = readOnlyLine(this, "leSender");
    m_lbSenderWarning = warningLabel(this, "lbSenderWarning");
    m_leReceivers = readOnlyLine(this, "leReceivers");
    m_lbReceiversWarning = warningLabel(this, "lbReceiversWarning");
    m_lePriority = readOnlyLine(this, "lePriority");
    m_leSecrecy = readOnlyLine(this, "leSecrecy");
    m_leDeadline = readOnlyLine(this, "leDeadline");
    m_leTitle = readOnlyLine(this, "leTitle");
    form->addRow(QStringLiteral("Идентификатор:"), m_leId);
    form->addRow(QStringLiteral("Отправитель:"), m_leSender);
    form->addRow(QString(), m_lbSenderWarning);
    form->addRow(QStringLiteral("Получатели:"), m_leReceivers);
    form->addRow(QString(), m_lbReceiversWarning);
    auto *line = new QHBoxLayout;
    line->addWidget(new QLabel(QStringLiteral("Приоритет:"), this));
    line->addWidget(m_lePriority);
    line->addWidget(new QLabel(QStringLiteral("Секретность:"), this));
    line->addWidget(m_leSecrecy);
    line->addWidget(new QLabel(QStringLiteral("Крайний срок:"), this));
    line->addWidget(m_leDeadline);
    form->addRow(line);
    form->addRow(QStringLiteral("Заголовок:"), m_leTitle);
    layout->addLayout(form);

    m_tabWidget = new QTabWidget(this);
    m_tabWidget->setObjectName(QStringLiteral("tabWidget"));
    m_teText = new QPlainTextEdit(this);
    m_teText->setObjectName(QStringLiteral("teText"));
    m_teText->setReadOnly(true);
    m_tabWidget->addTab(m_teText, QStringLiteral("Текст"));

    auto *attachesPage = new QWidget(this);
    auto *attachesLayout = new QVBoxLayout(attachesPage);
    m_tvAttaches = new QTableView(attachesPage);
    m_tvAttaches->setObjectName(QStringLiteral("tvAttaches"));
    m_tvAttaches->setModel(m_attaches);
    m_tvAttaches->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tvAttaches->horizontalHeader()->setSectionResizeMode(CAttachesModel::NameColumn, QHeaderView::Stretch);
    m_tvAttaches->horizontalHeader()->setSectionResizeMode(CAttachesModel::SizeColumn, QHeaderView::ResizeToContents);
    m_tvAttaches->verticalHeader()->hide();
    m_lbAttaches = new QLabel(attachesPage);
    m_lbAttaches->setObjectName(QStringLiteral("lbAttaches"));
    m_lbAttachesWarning = warningLabel(attachesPage, "lbAttachesWarning");
    attachesLayout->addWidget(m_tvAttaches);
    attachesLayout->addWidget(m_lbAttaches);
    attachesLayout->addWidget(m_lbAttachesWarning);
    m_tabWidget->addTab(attachesPage, QIcon(QStringLiteral(":/images/attach.png")), QStringLiteral("Вложения"));

    auto *statusesPage = new QWidget(this);
    auto *statusesLayout = new QVBoxLayout(statusesPage);
    m_cbxReceiver = new QComboBox(statusesPage);
    m_cbxReceiver->setObjectName(QStringLiteral("cbxReceiver"));
    m_tvStatuses = new QTableView(statusesPage);
    m_tvStatuses->setObjectName(QStringLiteral("tvStatuses"));
    m_tvStatuses->horizontalHeader()->setStretchLastSection(true);
    m_tvStatuses->verticalHeader()->hide();
    // Tab leaves the tables for the next field instead of walking their cells.
    m_tvStatuses->setTabKeyNavigation(false);
    m_tvAttaches->setTabKeyNavigation(false);
    statusesLayout->addWidget(m_cbxReceiver);
    statusesLayout->addWidget(m_tvStatuses);
    m_statusesTab = m_tabWidget->addTab(statusesPage, QString());
    layout->addWidget(m_tabWidget, 1);

    auto *buttons = new QHBoxLayout;
    auto makeButton = [&](const char *name, const QString &text, const char *icon) {
        auto *button = new QPushButton(QIcon(QString::fromLatin1(icon)), text, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoDefault(false);
        buttons->addWidget(button);
        return button;
    };
    m_pbnReply = makeButton("pbnReply", QStringLiteral("Ответить"), ":/images/leftArrow.png");
    m_pbnResend = makeButton("pbnResend", QStringLiteral("Переслать"), ":/images/rightArrow.png");
    makeButton("pbnDelete", QStringLiteral("Удалить"), ":/images/delete.png");
    makeButton("pbnSave", QStringLiteral("Сохранить"), ":/images/save.png");
    buttons->addStretch();
    QPushButton *close = makeButton("pbnClose", QStringLiteral("Закрыть"), ":/images/close.png");
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addLayout(buttons);

    const int modifier = Keys::messagesFontSizeModifier.value();
    if (modifier != 0) {
        for (QWidget *field : {static_cast<QWidget *>(m_leTitle), static_cast<QWidget *>(m_teText)}) {
            QFont font = field->font();
            font.setPointSize(qMax(1, font.pointSize() + modifier));
            field->setFont(font);
        }
    }
    auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [] {
        CGod::instance()->help()->showHelpSlot(QStringLiteral("qthelp://nirta/help/uiViewMessage.html"));
    });
    QMetaObject::connectSlotsByName(this);
}

void CViewMessageDialog::init()
{
    NIRTA_TRACE;
    // A message still being received is incoming too; it is viewed once it is complete.
    const bool input = m_node->dirType == Input;
    const bool incoming = input || m_node->dirType == Incomplete;
    setWindowTitle((incoming ? QStringLiteral("Входящее сообщение ") : QStringLiteral("Исходящее сообщение "))
                   + QStringLiteral("\"%1\"").arg(m_node->message.title));
    setWindowIcon(QIcon(incoming ? QStringLiteral(":/images/input.png") : QStringLiteral(":/images/output.png")));
    m_pbnReply->setVisible(input);
    fillFields();
    if (input) {
        const QDateTime now = QDateTime::currentDateTime();
        CMessagesActions *actions = CGod::instance()->messagesActions();
        actions->journalInputMessageAction(m_node, now, CMessageStatusModel::Viewed);
        const QString error = actions->addInputMessageStatus(m_node, now, CMessageStatusModel::Viewed, QString());
        if (!error.isEmpty())
            Global::warningBox(this, error);
        m_statuses = m_node->statuses;
        showStatuses();
    }
}

void CViewMessageDialog::fillFields()
{
    const CNirtaMessage &m = m_node->message;
    const CAbonentsModel *book = CGod::instance()->abonentsModel();
    m_leId->setText(m.id);
    m_leSender->setText(m.sender.name.isEmpty() ? QStringLiteral("Не задан") : m.sender.name);
    const bool senderMissing = !m.sender.name.isEmpty() && !book->isKnownAbonent(m.sender.nameKey);
    m_lbSenderWarning->setVisible(senderMissing);
    if (senderMissing)
        m_lbSenderWarning->setText(QStringLiteral("Отправитель не найден в списке абонентов: %1").arg(m.sender.name));
    m_leSender->setToolTip(senderMissing ? m_lbSenderWarning->text() : QString());
    if (senderMissing)
        m_leSender->addAction(QIcon(QStringLiteral(":/images/warning.png")), QLineEdit::TrailingPosition);

    QStringList names;
    QStringList missing;
    for (const MessageAbonent &receiver : m.receivers) {
        names << receiver.name;
        if (!book->isKnownAbonent(receiver.nameKey) && !book->group(receiver.nameKey))
            missing << receiver.name;
    }
    m_leReceivers->setText(names.join(QStringLiteral("; ")));
    m_lbReceiversWarning->setVisible(!missing.isEmpty());
    m_lbReceiversWarning->setText(
        QStringLiteral("Не удалось найти следующих получателей: %1").arg(missing.join(QStringLiteral(", "))));
    m_lePriority->setText(CMessage::priorityName(m.priority));
    m_leSecrecy->setText(CGod::instance()->secrecyLevelName(m.secrecyLevel));
    m_leDeadline->setText(m.deadline.isNull() ? QString() : m.deadline.toString(QStringLiteral("dd.MM.yyyy hh:mm")));
    m_leTitle->setText(m.title);
    if (m_teText->toPlainText() != m.text)
        m_teText->setPlainText(m.text);

    m_attaches->setMessage(m, m_node->dir());
    m_lbAttaches->setText(m_attaches->summaryText());
    QStringList broken;
    for (const CAttachesModel::Entry &entry : m_attaches->entries()) {
        if (!entry.error.isEmpty())
            broken << entry.attach.fileName;
    }
    m_lbAttachesWarning->setVisible(!broken.isEmpty());
    m_lbAttachesWarning->setText(QStringLiteral("Следующие вложения не найдены в списке вложений: %1")
                                     .arg(broken.join(QStringLiteral(", "))));

    // The receivers of an output message pick the history shown.
    const QString selected = m_cbxReceiver->currentData().toString();
    m_cbxReceiver->blockSignals(true);
    m_cbxReceiver->clear();
    const bool output = m_node->dirType != Input && m_node->dirType != Incomplete;
    m_cbxReceiver->setVisible(output);
    if (output) {
        for (const MessageAbonent &receiver : m.receivers)
            m_cbxReceiver->addItem(receiver.name, receiver.nameKey);
        const int index = m_cbxReceiver->findData(selected);
        m_cbxReceiver->setCurrentIndex(index < 0 ? 0 : index);
    }
    m_cbxReceiver->blockSignals(false);
    m_statuses = m_node->statuses;
    showStatuses();
}

void CViewMessageDialog::showStatuses()
{
    m_tvStatuses->setModel(nullptr);
    if (m_node->dirType == Input || m_node->dirType == Incomplete) {
        m_tabWidget->setTabText(m_statusesTab, QStringLiteral("Статусы входящего сообщения"));
        m_tvStatuses->setModel(m_statuses.model(QString()));
        return;
    }
    const QString key = m_cbxReceiver->currentData().toString();
    m_tabWidget->setTabText(m_statusesTab, QStringLiteral("Статусы '%1'").arg(m_cbxReceiver->currentText()));
    m_tvStatuses->setModel(m_statuses.model(key));
}

void CViewMessageDialog::selectReceiver(const QString &receiverName)
{
    const int index = m_cbxReceiver->findText(receiverName);
    if (index < 0)
        return;
    m_cbxReceiver->setCurrentIndex(index);
    m_tabWidget->setCurrentIndex(m_statusesTab);
}

void CViewMessageDialog::on_cbxReceiver_currentIndexChanged(int)
{
    showStatuses();
}

void CViewMessageDialog::messageUpdated(const QString &messageId)
{
    if (messageId == m_messageId && m_model->find(m_messageId, m_node->isTransit()) == m_node)
        fillFields();
}

void CViewMessageDialog::on_tvAttaches_doubleClicked(const QModelIndex &)
{
    Global::warningBox(this, QStringLiteral("Для доступа к вложениям сохраните сообщение"));
}

QPoint CViewMessageDialog::center() const
{
    return mapToGlobal(rect().center());
}

void CViewMessageDialog::on_pbnReply_clicked()
{
    emit replyClicked(center(), &m_node->message);
}

void CViewMessageDialog::on_pbnResend_clicked()
{
    emit resendClicked(center(), &m_node->message);
}

void CViewMessageDialog::on_pbnDelete_clicked()
{
    if (Global::questionBox(this, QStringLiteral("Вы действительно хотите удалить сообщение?")) != QMessageBox::Yes)
        return;
    emit deleteClicked(m_messageId);
}

void CViewMessageDialog::on_pbnSave_clicked()
{
    if (m_savingBusy && m_savingBusy()) {
        Global::warningBox(this, QStringLiteral("Дождитесь сохранения другого сообщения"));
        return;
    }
    const QString folder = MessageSaving::chooseFolder(
        this, QStringLiteral("Укажите куда сохранить сообщение (подкаталог будет создан автоматически)"));
    if (!folder.isEmpty())
        emit saveClicked(m_messageId, folder);
}

// --- Geometry --------------------------------------------------------------------------------

void CViewMessageDialog::restoreGeometry(const QPoint &position)
{
    const bool restore = Keys::saveChildWindowsPositions.value();
    const QSize size = Keys::viewMessageSize.value().toSize();
    resize(Global::fitOnScreen(restore && size.isValid() ? size : QSize(760, 560), position));
    const QVariant pos = Keys::viewMessagePos.value();
    if (restore && pos.isValid() && QGuiApplication::screenAt(pos.toPoint())) {
        move(pos.toPoint());
        Global::keepOnScreen(this);
    } else {
        Global::moveCentered(this, position);
    }
    m_tabWidget->setCurrentIndex(restore ? Keys::viewMessageTab.value() : 0);
    if (restore && Keys::viewMessageMaximized.value())
        setWindowState(windowState() | Qt::WindowMaximized);
}

void CViewMessageDialog::saveGeometry()
{
    if (!Keys::saveChildWindowsPositions.value())
        return;
    Keys::viewMessageMaximized.set(isMaximized());
    if (!isMaximized()) {
        Keys::viewMessagePos.set(pos());
        Keys::viewMessageSize.set(size());
    }
    Keys::viewMessageTab.set(m_tabWidget->currentIndex());
}

void CViewMessageDialog::done(int result)
{
    saveGeometry();
    if (m_model)
        m_model->unlockMessage(m_messageId);
    QDialog::done(result);
}

void CViewMessageDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Now the window has its frame, which may push it over the edge it was kept from.
    if (!event->spontaneous() && !isMaximized() && !isFullScreen())
        Global::keepOnScreen(this);
}

void CViewMessageDialog::keyPressEvent(QKeyEvent *event)
{
    // Esc closes the dialog only when the operator has chosen so.
    if (Global::isPlainEscape(event) && !Global::escapeClosesWindow(event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
