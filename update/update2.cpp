/*
 * Shows the release notes of several components, one tab each, with the current tab's name and
 * version in a label. The constructor first fills each tab with the name and version, then starts
 * its download, whose reply goes straight to that tab's viewer.
 */
#include "update2.h"

#include "ui_update2.h"

#include "changelogviewer.h"
#include "csettings.h"
#include "updateaddresses.h"

#include <QNetworkAccessManager>

Update2::Update2(const QStringList& names, const QStringList& versions, QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::Update2>())
    , _names(names)
    , _versions(versions)
{
    ui->setupUi(this);
    // Connected before the tabs are added, so that a change of the current tab caused by adding
    // one also reaches the label.
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &Update2::setVersion);
    const qsizetype count = qMin(_names.size(), _versions.size());
    for (qsizetype i = 0; i < count; ++i) {
        auto* viewer = new ChangeLogViewer(ui->tabWidget);
        viewer->setPlainText(_names.at(i) + QLatin1Char(' ') + _versions.at(i));
        ui->tabWidget->addTab(viewer, _names.at(i));
        // One manager per tab, owned by its viewer, so each reply finds its own view.
        auto* manager = new QNetworkAccessManager(viewer);
        connect(manager, &QNetworkAccessManager::finished, viewer, &ChangeLogViewer::setChangeLog);
        UpdateAddresses::getChangeLog(*manager, _names.at(i));
    }
}

Update2::~Update2() = default;

void Update2::setVersion(int index)
{
    // QTabWidget reports -1 when no tab is current.
    if (index < 0 || index >= _names.size() || index >= _versions.size())
        return;
    ui->lb_Version->setText(_names.at(index) + QLatin1Char(' ') + _versions.at(index));
}

void Update2::on_bt_Skip_clicked()
{
    QStringList offer;
    // Stored flat, such as A, 1.0, B, 2.0: the layout Offer::memory() builds, so the start-up
    // comparison can match it.
    for (qsizetype i = 0; i < _names.size() && i < _versions.size(); ++i)
        offer << _names.at(i) << _versions.at(i);
    Controllers::SettingsController.previousVersion(offer);
    reject();
}

void Update2::on_bt_Remind_clicked()
{
    Controllers::SettingsController.previousVersion({QString(), QString()});
    reject();
}

void Update2::on_bt_Update_clicked()
{
    Controllers::SettingsController.previousVersion({QString(), QString()});
    accept();
}
