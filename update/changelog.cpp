/*
 * Fills one dialog with either the release notes built into the program's resources or a text from
 * the caller, as the constructor decides.
 */
#include "changelog.h"

#include "ui_changelog.h"

#include "csettings.h"

#include <QFile>

ChangeLog::ChangeLog(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::ChangeLog>())
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Zarvo Studio Changelog"));
    QFile notes(QStringLiteral(":/strings/sChangeLog"));
    // If the resource cannot be opened, the dialog still appears, with whatever the form itself
    // defines.
    if (notes.open(QIODevice::ReadOnly)) {
        ui->pt_ChangeLog->setPlainText(QString::fromUtf8(notes.readAll()));
        applyOutputLook();
    }
}

ChangeLog::ChangeLog(QWidget* parent, const QString& text)
    : QDialog(parent)
    , ui(std::make_unique<Ui::ChangeLog>())
{
    ui->setupUi(this);
    ui->pt_ChangeLog->setPlainText(text);
    applyOutputLook();
    setWindowTitle(QStringLiteral("Iteration History"));
}

ChangeLog::~ChangeLog() = default;

void ChangeLog::applyOutputLook()
{
    ui->pt_ChangeLog->setFont(Controllers::SettingsController._outLogFont);
    // Long lines scroll sideways instead of being broken.
    ui->pt_ChangeLog->setWordWrapMode(QTextOption::NoWrap);
}
