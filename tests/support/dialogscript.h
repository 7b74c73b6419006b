#pragma once

#include "dialogs.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QQueue>
#include <QStringList>

#include <functional>

// Answers the studio's modal dialogs in a test, in the order they appear, and records
// what each dialog showed. Installed for its lifetime.
class DialogScript final : public Dialogs::Script
{
public:
    struct Seen
    {
        QString kind; // "message", "dialog", "open", "save", "int"
        QString title;
        QString text;
        QStringList buttons;
        QPointer<QWidget> parent;
        bool sheet = false;
        bool hasIcon = false;
        QString dir;
        QString filter;
        int value = 0;
        int min = 0;
        int max = 0;
        bool answered = false;
    };

    DialogScript();
    ~DialogScript() override;

    // Queue answers, used first in, first out.
    void press(QMessageBox::StandardButton button);
    void press(const QString& buttonText);
    // The message box stays open while whileOpen runs (it may run the event loop, or act
    // again as a user could meanwhile), then button is pressed.
    void pressLater(std::function<void()> whileOpen, QMessageBox::StandardButton button);
    void chooseFile(const QString& path); // an empty path cancels
    // The file dialog stays open while whileOpen runs (it may run the event loop, as a
    // user's open dialog does), then chooses path.
    void chooseFileLater(std::function<void()> whileOpen, const QString& path);
    void enterInt(int value);
    // The number dialog stays open while whileOpen runs, then takes value.
    void enterIntLater(std::function<void()> whileOpen, int value);
    void cancelInt();
    void answerDialog(std::function<int(QDialog&)> answer);

    QList<Seen> seen;
    int pending() const { return int(_answers.size()); }
    int unanswered() const;
    Seen last() const { return seen.isEmpty() ? Seen() : seen.last(); }

    int messageBox(QMessageBox& box) override;
    int dialog(QDialog& dialog) override;
    QString openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
    QString saveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
    int getInt(QWidget* parent, const QString& title, const QString& label, int value, int min, int max, int step,
               bool* ok) override;

private:
    struct Answer
    {
        enum Kind { Button, ButtonText, File, Int, IntCancel, Dialog };
        explicit Answer(Kind k = Button)
            : kind(k)
        {
        }
        Kind kind;
        QMessageBox::StandardButton button = QMessageBox::NoButton;
        QString text;
        int value = 0;
        std::function<int(QDialog&)> dialog;
        std::function<void()> whileOpen;
    };
    bool take(Answer::Kind a, Answer::Kind b, Answer& out);
    QString fileAnswer(const QString& kind, QWidget* parent, const QString& caption, const QString& dir,
                       const QString& filter);
    QQueue<Answer> _answers;
    Dialogs::Script* _previous = nullptr;
};
