#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class SaveAllWait;
}
class WaitingSpinnerWidget;

// The small frameless window shown while every plot is written into one PDF: a spinner
// and the page being written ("3 of 12").
class SaveAllWait final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SaveAllWait)

public:
    explicit SaveAllWait(QWidget* parent = nullptr);
    ~SaveAllWait() override;

    WaitingSpinnerWidget* spinner() const { return _spinner; }
    QString countText() const;

public slots:
    void start();
    void stop();
    void update(QString const& text);

private:
    std::unique_ptr<Ui::SaveAllWait> ui;
    WaitingSpinnerWidget* _spinner = nullptr;
};
