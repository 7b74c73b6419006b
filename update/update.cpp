/*
 * Shows one component's name and version and fills in its release notes when the network reply
 * arrives. The constructor starts the request without waiting, so the buttons work before the
 * notes come, or if they never do. Skip stores the name and version in the settings, while the
 * other two buttons overwrite them with a pair of empty strings.
 */
#include "update.h"

#include "ui_update.h"

#include "csettings.h"
#include "updateaddresses.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

Update::Update(const QString& name, const QString& version, QWidget* parent)
    : QDialog(parent)
    , _manager(new QNetworkAccessManager(this))
    , ui(std::make_unique<Ui::Update>())
    , _name(name)
    , _version(version)
{
    ui->setupUi(this);
    ui->lbl_Version->setText(_name + QLatin1Char(' ') + _version);
    ui->pt_ChangeLog->setFont(Controllers::SettingsController._outLogFont);
    ui->pt_ChangeLog->setWordWrapMode(QTextOption::NoWrap);
    connect(_manager, &QNetworkAccessManager::finished, this, &Update::setChangeLog);
    UpdateAddresses::getChangeLog(*_manager, _name);
}

Update::~Update() = default;

void Update::setChangeLog(QNetworkReply* reply)
{
    // The slot has to free the finished reply; deletion waits for the event loop, so it can still
    // be read below.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        ui->pt_ChangeLog->setPlainText(reply->errorString());
    else
        ui->pt_ChangeLog->setPlainText(QString::fromUtf8(reply->readAll()));
}

void Update::on_bt_Skip_clicked()
{
    Controllers::SettingsController.previousVersion({_name, _version});
    reject();
}

void Update::on_bt_Remind_clicked()
{
    Controllers::SettingsController.previousVersion({QString(), QString()});
    reject();
}

void Update::on_bt_Update_clicked()
{
    Controllers::SettingsController.previousVersion({QString(), QString()});
    accept();
}
