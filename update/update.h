#pragma once

#include <QDialog>
#include <QNetworkReply>
#include <QString>

#include <memory>

class QNetworkAccessManager;

namespace Ui {
class Update;
}

// Offers one updated component with its release notes. Accepted means "Update"; the
// buttons write the skip memory (CSettings::previousVersion).
class Update final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Update)

public:
    Update(const QString& name, const QString& version, QWidget* parent = nullptr);
    ~Update() override;

public slots:
    void setChangeLog(QNetworkReply* reply);

private slots:
    void on_bt_Skip_clicked();
    void on_bt_Remind_clicked();
    void on_bt_Update_clicked();

private:
    QNetworkAccessManager* _manager;
    std::unique_ptr<Ui::Update> ui;
    QString _name;
    QString _version;
};
