/*
 * Fills the form's labels with the application's version and a text from the resources, once,
 * while the dialog is being built.
 */
#include "vabout.h"

#include "ui_vabout.h"

#include "csettings.h"

#include <QCoreApplication>
#include <QFile>

VAbout::VAbout(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint)
    , ui(new Ui::UAbout)
{
    // Creates the labels that the two setters below write to, so it has to run first.
    ui->setupUi(this);
    setVersion();
    setAbout();
}

VAbout::~VAbout()
{
    delete ui;
}

void VAbout::setVersion()
{
    ui->lbl_Version->setText(QCoreApplication::applicationVersion());
}

void VAbout::setAbout()
{
    QFile file(QStringLiteral(":/strings/sAbout"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    ui->lbl_About->setText(QString::fromUtf8(file.readAll()));
    QFont font = Controllers::SettingsController._outLogFont;
    font.setPointSize(12);
    ui->lbl_About->setFont(font);
}
