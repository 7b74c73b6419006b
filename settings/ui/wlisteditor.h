#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class QListWidgetItem;
class QModelIndex;

namespace Ui {
class WListEditor;
}

// A small editable list of strings whose order matters (the engine's command-line
// parameters): insert, edit in place, delete, and move rows up and down.
class WListEditor final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WListEditor)

public:
    explicit WListEditor(QWidget* parent = nullptr);
    ~WListEditor() override;

    // The display texts of all rows, top to bottom.
    QList<QString> values() const;
    // Replaces the rows by one row per string, in order.
    void values(const QList<QString>& list);

    // Inserts at the current row plus the offset (clamped to the list) and makes it current.
    void insertItem(QListWidgetItem* item, int offset);
    // Removes the current row.
    void takeCurrent();
    // Opens an in-place editor on the current row and gives it the keyboard.
    void editOpen();
    // Commits and closes the in-place editor of the current row.
    void editClose();

public slots:
    void on_tbInsert_clicked();
    void on_tbDelete_clicked();
    void on_tbUpdate_toggled(bool checked);
    void on_tbUp_clicked();
    void on_tbDown_clicked();
    void on_listWidget_currentItemChanged(QListWidgetItem* current, QListWidgetItem* previous);
    void on_listWidget_doubleClicked(const QModelIndex& index);

private:
    void closeEditorOf(QListWidgetItem* item);
    void moveCurrent(int step);

    std::unique_ptr<Ui::WListEditor> ui;
};
