// zarvo-updater: a stand-in for the installer's maintenance tool. It answers the studio's
// update check from two manifest files and reports what the other commands would do.
#include "manifest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace {

void print(FILE* stream, const QString& text)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fflush(stream);
}

// The manifests sit in "updates" beside the path the tool was started by. The link is not
// followed, so a link to the tool in another tree (a test's, say) reads that tree's files.
QString manifestFolder(const char* argv0)
{
    const QString started = QString::fromLocal8Bit(argv0);
    const QString folder = started.contains(QLatin1Char('/')) ? QFileInfo(started).absolutePath()
                                                              : QCoreApplication::applicationDirPath();
    return QDir(folder).filePath(QStringLiteral("updates"));
}

int checkUpdates(const QString& folder)
{
    QList<Component> installed;
    QList<Component> offered;
    QString error;
    if (!readManifest(QDir(folder).filePath(QStringLiteral("installed.txt")), false, installed, error)
        || !readManifest(QDir(folder).filePath(QStringLiteral("offered.txt")), true, offered, error)) {
        print(stderr, QStringLiteral("zarvo-updater: %1\n").arg(error));
        return 1;
    }
    const QList<Component> updates = pendingUpdates(installed, offered);
    print(stdout, updatesFragment(updates));
    return 0;
}

int usage()
{
    print(stderr, QStringLiteral("usage: zarvo-updater --checkupdates | --updater [skipPrompt=true] | "
                                 "--silentUpdate | --manage-packages\n"));
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString folder = manifestFolder(argv[0]);
    const QString command = args.first();

    if (command == QLatin1String("--checkupdates") && args.size() == 1)
        return checkUpdates(folder);
    // There is no repository to install from: say what would happen, honestly, and succeed.
    if (command == QLatin1String("--updater")
        && (args.size() == 1 || (args.size() == 2 && args.at(1) == QLatin1String("skipPrompt=true")))) {
        print(stdout, QStringLiteral("zarvo-updater: would install the updates listed by --checkupdates (%1)%2\n")
                          .arg(folder, args.size() == 2 ? QStringLiteral(" without asking") : QString()));
        return 0;
    }
    if (command == QLatin1String("--silentUpdate") && args.size() == 1) {
        print(stdout, QStringLiteral("zarvo-updater: would install the updates listed by --checkupdates (%1) "
                                     "without a window\n")
                          .arg(folder));
        return 0;
    }
    if (command == QLatin1String("--manage-packages") && args.size() == 1) {
        print(stdout, QStringLiteral("zarvo-updater: would let you add or remove the components in %1\n").arg(folder));
        return 0;
    }
    return usage();
}
