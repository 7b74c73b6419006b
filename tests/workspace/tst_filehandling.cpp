/*
 * Checks FileHandling against real files: opening, reading, saving, the file dialogs, and what
 * stays unchanged when one of these fails or is cancelled. Qt Test runs init() before and
 * cleanup() after every test and every data row, so a row starts with emptied settings and a fresh
 * temporary folder. A typical test writes bytes to disk itself, drives a FileHandling object, then
 * compares the object's name, folder and lines with the raw bytes on disk and the folders
 * remembered in the settings. Where a dialog is due, a DialogScript is created and its answers
 * queued before the call that opens it.
 */
#include "csettings.h"
#include "dialogscript.h"
#include "fileHandling.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

class TestFileHandling : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _tmp;
    // The same settings object that FileHandling uses, so tests both seed the remembered folders
    // here (call with an argument) and check them afterwards (call without one).
    CSettings& ctl() { return Controllers::SettingsController; }
    QString tmp() { return _tmp->path(); }

    // Makes missing parent folders first and replaces whatever the file held. The file is closed
    // when f goes out of scope, so the bytes are on disk before the caller opens the path again.
    static bool writeBytes(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }
    // Returns a marker instead of an empty array when the file cannot be opened. Otherwise a
    // missing file would pass for an empty one, for example in the "empty" row of saveThenRead.
    static QByteArray readBytes(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    // Lies under the tree root rather than in the temporary folder, because isExample() is tested
    // against this very location. cleanup() therefore has to remove it separately.
    static QString examples() { return TestSupport::treeRoot() + "/User Guide Examples"; }

private slots:
    void init()
    {
        // Emptied before each row, since the last open and save folders would otherwise carry over
        // from one test to the next.
        TestSupport::resetSettings();
        _tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(_tmp->isValid());
    }
    void cleanup()
    {
        // Folders a test made read-only must be removable again.
        ::chmod(QFile::encodeName(tmp() + "/locked").constData(), 0755);
        // Destroying the QTemporaryDir deletes its whole tree, which is why the permissions have
        // to be restored first.
        _tmp.reset();
        // Deletes the entire examples folder after every test, whether or not the test made it, so
        // nothing worth keeping may be stored under that path.
        QDir(examples()).removeRecursively();
    }

    // A failed open() drops the name and validity of the file opened before, yet the folder still
    // reads as docs, and did_open is not emitted a second time.
    void openMissingPathForgetsTheFile()
    {
        const QString path = tmp() + "/docs/model.imp";
        QVERIFY(writeBytes(path, "MODEL: y ~ x;"));
        FileHandling fh;
        QSignalSpy opened(&fh, &FileHandling::did_open);
        // Also an expectation: Qt Test fails the test if this exact debug message does not appear
        // before the test function ends.
        QTest::ignoreMessage(QtDebugMsg, " ~ did_open ~ ");
        QVERIFY(fh.open(path));
        QVERIFY(fh.hasFileName());
        QCOMPARE(fh._folder, tmp() + "/docs");

        QVERIFY(!fh.open(tmp() + "/docs/missing.imp"));
        QVERIFY(!fh._valid);
        QVERIFY(!fh.hasFileName());
        QCOMPARE(fh.getFileName(), QString());
        QCOMPARE(fh._folder, tmp() + "/docs");
        QCOMPARE(opened.count(), 1);
    }

    // Each row gives the text passed to save(), the exact bytes expected on disk, and the lines a
    // fresh object gets when reading them back.
    void saveThenRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::addColumn<QStringList>("readBack");

        QTest::newRow("no final line feed") << "DATA: a.dat;\nMODEL: y ~ x;" << QByteArray("DATA: a.dat;\nMODEL: y ~ x;")
                                            << QStringList{"DATA: a.dat;", "MODEL: y ~ x;"};
        // A final line feed yields an extra empty line: "a\nb\n" splits into "a", "b" and "".
        // Joining the lines with line feeds gives the original text again.
        QTest::newRow("final line feed") << "a\nb\n" << QByteArray("a\nb\n") << QStringList{"a", "b", ""};
        // Empty text counts as one empty line, not as an empty list.
        QTest::newRow("empty") << "" << QByteArray() << QStringList{""};
        // The last character takes four bytes in UTF-8 and a surrogate pair in a QString. In the
        // expected bytes the literal is broken before "e", because a hex escape would otherwise
        // swallow that letter as a further digit.
        QTest::newRow("non-ASCII") << QString::fromUtf8("Größe €\n\xF0\x9D\x84\x9E")
                                   << QByteArray("Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC\n\xF0\x9D\x84\x9E")
                                   << QStringList{QString::fromUtf8("Größe €"), QString::fromUtf8("\xF0\x9D\x84\x9E")};
        // Text mode drops the carriage returns on reading.
        QTest::newRow("carriage returns") << "a\r\nb" << QByteArray("a\r\nb") << QStringList{"a", "b"};
    }
    void saveThenRead()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, onDisk);
        QFETCH(QStringList, readBack);

        const QString path = tmp() + "/model.imp";
        // Longer than some of the new texts, so a save that overwrote without truncating would
        // leave a visible tail.
        QVERIFY(writeBytes(path, "old content that is longer than some of the new texts\n"));
        FileHandling writer;
        QSignalSpy saved(&writer, &FileHandling::did_save);
        QVERIFY(writer.open(path));
        QTest::ignoreMessage(QtDebugMsg, " ~ did_save ~ ");
        QVERIFY(writer.save(text));
        QCOMPARE(saved.count(), 1);
        // The writer keeps the text as given, split at line feeds only: "a\r\nb" becomes "a\r" and
        // "b" here, while the reader below gets "a" and "b".
        QCOMPARE(writer._lines, text.split('\n'));
        QCOMPARE(readBytes(path), onDisk);

        // A second object is used so that the lines must come from the disk and not from what the
        // writer still holds in memory.
        FileHandling reader;
        QSignalSpy read(&reader, &FileHandling::did_read);
        QVERIFY(reader.open(path));
        QTest::ignoreMessage(QtDebugMsg, " ~ did_read ~ ");
        bool ok = false;
        QCOMPARE(reader.read(ok), readBack.join('\n'));
        QVERIFY(ok);
        QCOMPARE(reader._lines, readBack);
        QCOMPARE(read.count(), 1);
    }

    // Without a valid file, read() and save() each show one warning, return false, emit no signal
    // and leave the lines empty.
    void noValidFileWarns()
    {
        // Seeded with a folder different from that of the opened file, so the check after clear()
        // shows that the folder falls back to the last save folder.
        ctl().lastSaveFolder(tmp() + "/saves");
        FileHandling fh;
        QVERIFY(writeBytes(tmp() + "/model.imp", "x"));
        QVERIFY(fh.open(tmp() + "/model.imp"));
        fh.content(QStringLiteral("stale"));
        fh.clear();
        QVERIFY(!fh.hasFileName());
        QCOMPARE(fh._folder, tmp() + "/saves");
        QVERIFY(fh._lines.isEmpty());

        DialogScript script;
        // With false, isValid() only reports the state; no dialog may appear, and none has been
        // queued.
        QVERIFY(!fh.isValid(false));
        QCOMPARE(script.seen.size(), 0);

        // One answer for the read() and one for the save() below.
        script.press(QMessageBox::Ok);
        script.press(QMessageBox::Ok);
        QSignalSpy read(&fh, &FileHandling::did_read);
        QSignalSpy saved(&fh, &FileHandling::did_save);
        QVERIFY(!fh.read());
        QVERIFY(!fh.save(QStringLiteral("text")));
        QCOMPARE(script.seen.size(), 2);
        for (const DialogScript::Seen& seen : script.seen) {
            QCOMPARE(seen.kind, QStringLiteral("message"));
            QCOMPARE(seen.title, QStringLiteral("Warning"));
            QCOMPARE(seen.text, QStringLiteral("Error : isValid"));
            QCOMPARE(seen.buttons, QStringList{"OK"});
            QVERIFY(!seen.hasIcon);
            QVERIFY(seen.parent.isNull());
            QVERIFY(seen.answered);
        }
        QCOMPARE(read.count() + saved.count(), 0);
        QVERIFY(fh._lines.isEmpty());
    }

    // Only a file exactly one folder below the examples folder counts as an example. EX, APP and
    // TMP in the paths are placeholders that the test replaces, since the real locations are known
    // only at run time.
    void isExample_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("example");

        QTest::newRow("direct subfolder") << "EX/Chapter 3/ex1.imp" << true;
        QTest::newRow("the examples folder itself") << "EX/ex1.imp" << false;
        QTest::newRow("two folders below") << "EX/Chapter 3/data/ex1.imp" << false;
        // Names the same place through "..", so comparing the raw path strings would not be
        // enough.
        QTest::newRow("reached through the executable's folder")
            << "APP/../../../User Guide Examples/Chapter 3/ex1.imp" << true;
        QTest::newRow("a folder of the same name elsewhere") << "TMP/User Guide Examples/Chapter 3/ex1.imp" << false;
        QTest::newRow("no file") << "" << false;
    }
    void isExample()
    {
        QFETCH(QString, path);
        QFETCH(bool, example);

        // The match is case-sensitive: "EX/Chapter 3/ex1.imp" has its leading EX replaced, while
        // the file name "ex1.imp" stays as it is.
        path.replace("EX", examples()).replace("APP", QCoreApplication::applicationDirPath()).replace("TMP", tmp());
        FileHandling fh;
        if (!path.isEmpty()) {
            QVERIFY(writeBytes(path, "x"));
            QVERIFY(fh.open(path));
        }
        QCOMPARE(fh.isExample(), example);
    }

    // textDialog selects saveDialogText() over saveDialog(). The suggestion is the path the dialog
    // must start with, relative to the temporary folder. Given an empty name, "save as" proposes
    // the current file, whereas the text dialog proposes only the folder.
    void saveDialogs_data()
    {
        QTest::addColumn<bool>("textDialog");
        QTest::addColumn<QString>("suggestedName");
        QTest::addColumn<QString>("suggestion");
        QTest::addColumn<QString>("filter");

        const QString files = "Files (*.dat *.csv *.data *.txt *.zarvo-out *.inp *.out *imp)";
        const QString text = "Text files (*.txt)";
        QTest::newRow("save as, new name") << false << "Untitled3" << "/docs/Untitled3" << files;
        QTest::newRow("save as, current name") << false << "" << "/docs/current.imp" << files;
        QTest::newRow("text, name") << true << "output1.txt" << "/docs/output1.txt" << text;
        QTest::newRow("text, empty name") << true << "" << "/docs/" << text;
    }
    void saveDialogs()
    {
        QFETCH(bool, textDialog);
        QFETCH(QString, suggestedName);
        QFETCH(QString, suggestion);
        QFETCH(QString, filter);

        QVERIFY(writeBytes(tmp() + "/docs/current.imp", "old"));
        QDir().mkpath(tmp() + "/chosen");
        const QString chosen = tmp() + "/chosen/new.imp";
        FileHandling fh;
        QVERIFY(fh.open(tmp() + "/docs/current.imp"));

        DialogScript script;
        script.chooseFile(chosen);
        const QString text = "MODEL: y ~ x;";
        // The two methods take their arguments in opposite order: name then text for
        // saveDialogText(), text then name for saveDialog().
        QVERIFY(textDialog ? fh.saveDialogText(suggestedName, text) : fh.saveDialog(text, suggestedName));

        const DialogScript::Seen seen = script.last();
        QCOMPARE(seen.kind, QStringLiteral("save"));
        QCOMPARE(seen.title, QStringLiteral("Enter file name to save"));
        QCOMPARE(seen.dir, tmp() + suggestion);
        QCOMPARE(seen.filter, filter);
        QVERIFY(seen.parent.isNull());
        QVERIFY(fh._valid);
        // After a confirmed save the object stands for the chosen file and the settings remember
        // its folder, but _folder keeps the folder of the file opened earlier. The earlier file
        // itself is not touched.
        QCOMPARE(fh.getFileName(), chosen);
        QCOMPARE(ctl().lastSaveFolder(), tmp() + "/chosen");
        QCOMPARE(fh._folder, tmp() + "/docs");
        QCOMPARE(readBytes(chosen), text.toUtf8());
        QCOMPARE(readBytes(tmp() + "/docs/current.imp"), QByteArray("old"));
    }

    void openDialog()
    {
        QVERIFY(writeBytes(tmp() + "/docs/current.imp", "a"));
        QVERIFY(writeBytes(tmp() + "/other/picked.imp", "b"));
        FileHandling fh;
        QVERIFY(fh.open(tmp() + "/docs/current.imp"));

        DialogScript script;
        script.chooseFile(tmp() + "/other/picked.imp");
        bool ok = false;
        // This overload of open() shows the file dialog, returns the resulting file name and
        // reports through ok whether a file was opened.
        QCOMPARE(fh.open(ok), tmp() + "/other/picked.imp");
        QVERIFY(ok);
        QCOMPARE(fh._folder, tmp() + "/other");
        QCOMPARE(ctl().lastOpenFolder(), tmp() + "/other");
        QCOMPARE(script.last().title, QStringLiteral("Select file to open"));
        QCOMPARE(script.last().dir, tmp() + "/docs");
        QCOMPARE(script.last().filter, QStringLiteral("Files (*.dat *.csv *.data *.txt *.zarvo-out *.inp *.out *imp)"));

        // A chosen name that does not exist: the folder is remembered, the file is not.
        script.chooseFile(tmp() + "/docs/gone.imp");
        QVERIFY(!fh.openDialog());
        QVERIFY(!fh.hasFileName());
        QCOMPARE(ctl().lastOpenFolder(), tmp() + "/docs");
    }

    // Cancelling must leave name, folder, settings and disk alone. The remembered folders are
    // seeded with values unlike the docs folder, so an unwanted update of either would show.
    void cancelledDialogsChangeNothing()
    {
        QVERIFY(writeBytes(tmp() + "/docs/current.imp", "keep"));
        ctl().lastOpenFolder(tmp() + "/opened");
        ctl().lastSaveFolder(tmp() + "/saved");
        FileHandling fh;
        QVERIFY(fh.open(tmp() + "/docs/current.imp"));

        DialogScript script;
        // Taken in order by the three calls below: saveDialog() gets the empty path,
        // saveDialogText() the blanks, open() the last empty path. A path of blanks alone counts
        // as cancelled too.
        script.chooseFile(QString());
        script.chooseFile(QStringLiteral("   "));
        script.chooseFile(QString());
        QVERIFY(!fh.saveDialog(QStringLiteral("text"), QString()));
        QVERIFY(!fh.saveDialogText(QStringLiteral("out.txt"), QStringLiteral("text")));
        // Starts as true so that the check proves open() sets it to false. The returned name is
        // still that of the current file, so a caller can recognise a cancelled dialog only by ok.
        bool ok = true;
        QCOMPARE(fh.open(ok), tmp() + "/docs/current.imp");
        QVERIFY(!ok);

        QCOMPARE(script.seen.size(), 3);
        QVERIFY(fh._valid);
        QCOMPARE(fh.getFileName(), tmp() + "/docs/current.imp");
        QCOMPARE(fh._folder, tmp() + "/docs");
        QCOMPARE(ctl().lastOpenFolder(), tmp() + "/opened");
        QCOMPARE(ctl().lastSaveFolder(), tmp() + "/saved");
        QCOMPARE(readBytes(tmp() + "/docs/current.imp"), QByteArray("keep"));
    }

    // The name is taken before the write, and stays when the write fails.
    void confirmedSaveDialogWhoseWriteFails()
    {
        QVERIFY(writeBytes(tmp() + "/docs/current.imp", "old"));
        // A plain file where the path needs a folder makes the write fail for any user, the
        // superuser included, unlike permission bits.
        QVERIFY(writeBytes(tmp() + "/afile", "a plain file, not a folder"));
        const QString chosen = tmp() + "/afile/new.imp";
        FileHandling fh;
        QVERIFY(fh.open(tmp() + "/docs/current.imp"));
        // Fills the lines with "old", so that the later check can tell a failed save from one that
        // had already taken over the new text.
        QVERIFY(fh.read());
        QSignalSpy saved(&fh, &FileHandling::did_save);

        DialogScript script;
        script.chooseFile(chosen);
        QVERIFY(!fh.saveDialog(QStringLiteral("new text"), QString()));
        QVERIFY(fh._valid);
        QCOMPARE(fh.getFileName(), chosen);
        QCOMPARE(ctl().lastSaveFolder(), tmp() + "/afile");
        QCOMPARE(fh._folder, tmp() + "/docs");
        QCOMPARE(fh._lines, QStringList{"old"});
        QCOMPARE(saved.count(), 0);
        QCOMPARE(readBytes(tmp() + "/afile"), QByteArray("a plain file, not a folder"));
    }

    // A save that fails halfway leaves the old file exactly as it was.
    void failedSaveKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("disk full halfway") << "size limit";
        QTest::newRow("file that may not be written") << "read-only file";
    }
    void failedSaveKeepsTheOldFile()
    {
        QFETCH(QString, how);
        if (how == "read-only file" && ::geteuid() == 0)
            QSKIP("permission bits do not stop the superuser");

        const QString path = tmp() + "/docs/model.imp";
        // Comes to 3290 bytes: 10 lines of 15, 90 of 16 and 100 of 17. That stays below the
        // 8192-byte limit set further down, so only the new text can run into it.
        QByteArray old;
        for (int i = 0; i < 200; ++i)
            old += "MODEL: y ~ x" + QByteArray::number(i) + ";\n";
        QVERIFY(writeBytes(path, old));
        FileHandling fh;
        QVERIFY(fh.open(path));
        QVERIFY(fh.read());
        const QStringList lines = fh._lines;
        QSignalSpy saved(&fh, &FileHandling::did_save);
        // 65536 bytes once encoded, eight times the size limit, so the write breaks off partway.
        const QString text = QString(64 * 1024, QLatin1Char('z'));

        bool ok = true;
        if (how == "size limit") {
            // Writes past 8 KiB fail with EFBIG, as on a full disk; the old file is far smaller.
            struct rlimit before;
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
            // Copied so that only the soft limit changes. An ordinary process cannot raise a
            // lowered hard limit again, and the restore below would fail.
            struct rlimit limit = before;
            limit.rlim_cur = 8192;
            // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that
            // save() can handle. It must stay ignored for as long as the limit is in force.
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            // The result is only stored here and checked later: a failing QVERIFY returns at once
            // and would leave the limit in place for the rest of the process.
            ok = fh.save(text);
            ::setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, oldHandler);
        } else {
            // The folder stays writable, so swapping in a new file by renaming would still be
            // possible. The save has to fail because of the file's own permissions.
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
            ok = fh.save(text);
        }
        QVERIFY(!ok);
        QCOMPARE(readBytes(path), old);
        QCOMPARE(fh._lines, lines);
        QCOMPARE(saved.count(), 0);
        // No temporary file is left behind either.
        QCOMPARE(QDir(tmp() + "/docs").entryList(QDir::Files | QDir::Hidden), QStringList{"model.imp"});
    }

    // Saving must put new content into the existing file without changing its permissions, its
    // owner, or a symbolic link leading to it.
    void saveKeepsTheFileItself_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("permissions") << "permissions";
        QTest::newRow("through a symbolic link") << "link";
        QTest::newRow("read-only folder, writable file") << "locked folder";
        QTest::newRow("someone else's file") << "owner";
    }
    void saveKeepsTheFileItself()
    {
        QFETCH(QString, how);

        // The name "locked" must match the one cleanup() makes writable again.
        const QString folder = how == "locked folder" ? tmp() + "/locked" : tmp() + "/docs";
        const QString target = folder + "/model.imp";
        QVERIFY(writeBytes(target, "old"));
        const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
        QVERIFY(QFile::setPermissions(target, mode));
        QString path = target;
        if (how == "link") {
            path = tmp() + "/link.imp";
            QVERIFY(QFile::link(target, path));
        }
        // Done only after the file is in place. With mode 0555 an ordinary user cannot create a
        // temporary file beside the target, so the save has to manage without one.
        if (how == "locked folder")
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);

        if (how == "owner") {
            if (::geteuid() != 0)
                QSKIP("only the superuser saves files that belong to others");
            // Needs superuser rights, hence the skip above. A file newly created by the save would
            // belong to the running user, which the owner checks below would reveal.
            QCOMPARE(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
        }

        FileHandling fh;
        QVERIFY(fh.open(path));
        QVERIFY(fh.save(QStringLiteral("new\ntext")));
        QCOMPARE(readBytes(target), QByteArray("new\ntext"));
        // Owner, group and others; the "user" bits only mirror the one running the test.
        const auto kept = QFile::permissions(target) & QFileDevice::Permissions(0x7077);
        // For mode 0640 on a file of one's own, Qt reports 0x6640; the mask 0x7077 removes the
        // user digit and leaves 0x6040, which equals mode.
        QCOMPARE(kept, QFileDevice::Permissions(mode));
        // Hidden files are listed as well, so a leftover temporary file with a leading dot would
        // be noticed.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"model.imp"});
        if (how == "owner") {
            struct stat st;
            QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
            QCOMPARE(st.st_uid, uid_t(65534));
            QCOMPARE(st.st_gid, gid_t(65534));
        }
        if (how == "link") {
            // The new bytes were already found in the target, so the save went through the link;
            // here the link itself must still exist and point to the same file.
            QVERIFY(QFileInfo(path).isSymLink());
            QCOMPARE(QFileInfo(path).symLinkTarget(), target);
        }
    }

    // A file is read in the encoding it is in and a save without edits writes back the
    // same bytes: no replacement character over a Latin-1 letter, no byte order mark lost.
    void encodingsSurviveReadAndSave_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");

        QTest::newRow("ASCII") << QByteArray("MODEL: y ~ x;\n") << QStringLiteral("MODEL: y ~ x;\n");
        QTest::newRow("UTF-8") << QByteArray("# caf\xC3\xA9 \xF0\x9F\x98\x80\n") << QStringLiteral("# caf\u00E9 \U0001F600\n");
        // The mark is left out of the text but must be on disk again after the save, so the object
        // has to remember it between read() and save().
        QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBFMODEL: y;\n") << QStringLiteral("MODEL: y;\n");
        // Only the first mark is taken as such; the second stays in the text as U+FEFF.
        QTest::newRow("two BOMs") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx") << QStringLiteral("\uFEFFx");
        // These bytes do not form valid UTF-8, so each becomes the character of the same number,
        // for example 0xE9 to U+00E9.
        QTest::newRow("ISO-8859-1") << QByteArray("# caf\xE9 na\xEFve \xD8\xFF\n")
                                    << QStringLiteral("# caf\u00E9 na\u00EFve \u00D8\u00FF\n");
        // Every byte of 0x80-0x9F, those Windows-1252 leaves undefined included.
        QByteArray high("# \x80 \x93quoted\x94 ");
        QString highText = QStringLiteral("# \u20AC \u201Cquoted\u201D ");
        for (int b = 0x80; b <= 0x9F; ++b)
            high += char(b);
        // One character for each byte of the loop, in order. The bytes 0x81, 0x8D, 0x8F, 0x90 and
        // 0x9D have no Windows-1252 character and map to the control character of the same number,
        // which lets the save restore them.
        highText += QStringLiteral("\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152"
                                   "\u008D\u017D\u008F\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122"
                                   "\u0161\u203A\u0153\u009D\u017E\u0178");
        QTest::newRow("Windows-1252") << high << highText;
        // 0xC3 opens a two-byte sequence whose second byte is missing, so the file is read as
        // single-byte text instead and the byte becomes U+00C3.
        QTest::newRow("cut UTF-8 sequence") << QByteArray("ok \xC3") << QStringLiteral("ok \u00C3");
    }
    void encodingsSurviveReadAndSave()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        const QString path = tmp() + "/encoded.imp";
        QVERIFY(writeBytes(path, bytes));
        FileHandling fh;
        QVERIFY(fh.open(path));
        QVERIFY(fh.read());
        QCOMPARE(fh.content(), text);
        QVERIFY(!fh.content().contains(QChar::ReplacementCharacter));
        // Saved through the same object that read the file, because the text alone no longer tells
        // which encoding the bytes were in.
        QVERIFY(fh.save(fh.content()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
    }

    // Reading never hangs or crashes: bytes that are not UTF-8 are read as the single-byte
    // text they are, and what is not a regular file of a reasonable size is refused like
    // an unreadable file.
    void readOddFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("content");

        QTest::newRow("invalid UTF-8") << "invalid" << true << QStringLiteral("ok\n\u00FF\u00FE bad\n\u00C3");
        QTest::newRow("larger than the limit") << "large" << false << "";
        QTest::newRow("named pipe without writer") << "fifo" << false << "";
        QTest::newRow("folder") << "folder" << false << "";
        QTest::newRow("removed after opening") << "vanished" << false << "";
    }
    void readOddFiles()
    {
        QFETCH(QString, kind);
        QFETCH(bool, ok);
        QFETCH(QString, content);

        const QString path = tmp() + "/odd";
        if (kind == "invalid") {
            QVERIFY(writeBytes(path, "ok\n\xFF\xFE bad\n\xC3"));
        } else if (kind == "large") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(FileHandling::MaxReadSize + 1)); // sparse: no disk space used
        } else if (kind == "fifo") {
            // Opening a pipe for reading normally blocks until a writer appears, so a read() that
            // simply opened the path would hang the test here.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else {
            QVERIFY(writeBytes(path, "soon gone"));
        }
        FileHandling fh;
        // open() accepts each of these kinds, the folder and the pipe included; it is read() that
        // refuses them.
        QVERIFY(fh.open(path));
        if (kind == "vanished")
            QVERIFY(QFile::remove(path));
        // Placed so that a refused read() has something to discard: both the content and the lines
        // must be empty afterwards, not left from before.
        fh.content(QStringLiteral("stale"));
        QCOMPARE(fh.read(), ok);
        QCOMPARE(fh.content(), content);
        QCOMPARE(fh._lines.isEmpty(), !ok);
    }
};

// Expands to main() with a full QApplication, which the message boxes need. The include after it
// brings in the meta-object code for the Q_OBJECT class declared in this source file, through
// which Qt Test finds the test slots.
ZARVO_TEST_MAIN(TestFileHandling)
#include "tst_filehandling.moc"
