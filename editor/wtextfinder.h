#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QShowEvent;
class QTextEdit;

namespace Ui {
class WTextFinder;
}

// The find-and-replace bar below a syntax editor: incremental search from the top,
// find next and previous without wrapping around, replace of the current selection.
class WTextFinder : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WTextFinder)

public:
    explicit WTextFinder(QWidget* parent = nullptr);
    ~WTextFinder() override;

    // The editor searched; not owned. Every operation does nothing while it is unset.
    void setTextEdit(QTextEdit* textEdit);
    QTextEdit* textEdit() const;

    bool find(const QString& text);
    bool findNext();
    bool findPrev();
    bool replaceSelected();
    // Replaces every match of the search text (plain, not case-sensitive) in one step
    // that a single Undo takes back; returns how many were replaced.
    int replaceAll();

signals:
    void did_find(const QString& text);
    void did_findPrev();
    void did_findNext();
    // Asks the owner to hide the bar (unchecks its Find/Replace action).
    void do_close(bool checked);

private slots:
    void on_leFind_textEdited(const QString& text);
    void on_tbFindPrev_clicked();
    void on_tbFindNext_clicked();
    void on_tbReplacePrev_clicked();
    void on_tbReplaceNext_clicked();
    void on_toolButton_clicked();
    void on_tbReplaceAll_clicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::WTextFinder> ui;
    QPointer<QTextEdit> _textEdit;
};
