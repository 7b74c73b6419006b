#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class ChangeLog;
}

// The studio's own release notes, or (second constructor) any text as the iteration
// history of a run. Text is always shown literally.
class ChangeLog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChangeLog)

public:
    explicit ChangeLog(QWidget* parent = nullptr);
    ChangeLog(QWidget* parent, const QString& text);
    ~ChangeLog() override;

private:
    void applyOutputLook();
    std::unique_ptr<Ui::ChangeLog> ui;
};
