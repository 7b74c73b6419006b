/*
 * Runs the command-line engine once during construction and shows what it wrote to standard
 * output.
 */
#include "changelogbase.h"

#include "ui_changelogbase.h"

#include "csettings.h"

#include <QProcess>

ChangeLogBase::ChangeLogBase(QWidget* parent, int waitMsecs)
    : QDialog(parent)
    , ui(std::make_unique<Ui::ChangeLogBase>())
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Zarvo Changelog"));
    ui->pt_ChangeLog->setFont(Controllers::SettingsController._outLogFont);
    ui->pt_ChangeLog->setWordWrapMode(QTextOption::NoWrap);

    QProcess engine(this);
    engine.start(Controllers::SettingsController.commandLineToolName(), {QStringLiteral("--changelog")},
                 QIODevice::ReadWrite);
    // waitForFinished also returns false when the engine never started, so the state check singles
    // out a process that is still running. Without a start the text stays empty.
    if (!engine.waitForFinished(waitMsecs) && engine.state() != QProcess::NotRunning) {
        // Out of time: stop it here, which also collects what it printed so far.
        engine.kill();
        engine.waitForFinished(1000);
    }
    ui->pt_ChangeLog->setPlainText(QString::fromUtf8(engine.readAllStandardOutput()));
}

ChangeLogBase::~ChangeLogBase() = default;
