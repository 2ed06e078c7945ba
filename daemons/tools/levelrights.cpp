// Lays out a secrecy level's data directory and puts its rights back; the package's
// postinst runs it as root for every level on each install and upgrade. The level's
// operators write inside it, so it works on descriptors only and never follows a link.
// Usage:
//   nirta-levelrights LEVEL_DIR GROUP [FORMER_GROUP]
//       LEVEL_DIR (its parent only root writes) gets GROUP; what lies in FORMER_GROUP (the
//       group every level had in an earlier layout) moves to GROUP. Each error and each
//       thing left as it is goes to stderr; the exit status is 1 after an error.
#include "daemons/tools/clevelrights.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <cstdio>
#include <grp.h>
#include <unistd.h>

namespace {

void print(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toUtf8().constData());
}

bool groupId(const QString &name, gid_t *gid)
{
    const struct group *entry = ::getgrnam(name.toLocal8Bit().constData());
    if (!entry)
        return false;
    *gid = entry->gr_gid;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    Platform::restrictFileCreationMask();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nirta-levelrights"));
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2 || args.size() > 3) {
        print(stderr, QStringLiteral("Использование: nirta-levelrights КАТАЛОГ_УРОВНЯ ГРУППА [ПРЕЖНЯЯ_ГРУППА]"));
        return 2;
    }
    if (::geteuid() != 0) {
        print(stderr, QStringLiteral("nirta-levelrights отдаёт каталог уровня root и работает только от имени root"));
        return 1;
    }
    gid_t group = 0;
    if (!groupId(args.at(1), &group)) {
        print(stderr, QStringLiteral("Группа '%1' не существует").arg(args.at(1)));
        return 1;
    }
    // A former group that is gone left nothing to move.
    gid_t former = gid_t(-1);
    if (args.size() == 3)
        groupId(args.at(2), &former);
    CLevelRights rights(group, former);
    const QString errors = rights.apply(args.at(0));
    for (const QString &note : rights.notes())
        print(stderr, note);
    if (!errors.isEmpty()) {
        print(stderr, errors);
        return 1;
    }
    return 0;
}
