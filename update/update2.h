#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

namespace Ui {
class Update2;
}

// Offers two updated components, one tab of release notes each. Accepted means "Update";
// the buttons write the skip memory (CSettings::previousVersion).
class Update2 final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Update2)

public:
    // names and versions have the same length and order.
    Update2(const QStringList& names, const QStringList& versions, QWidget* parent = nullptr);
    ~Update2() override;

public slots:
    // Shows the index-th component's name and version above the tabs.
    void setVersion(int index);

private slots:
    void on_bt_Skip_clicked();
    void on_bt_Remind_clicked();
    void on_bt_Update_clicked();

private:
    std::unique_ptr<Ui::Update2> ui;
    QStringList _names;
    QStringList _versions;
};
