#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class ChangeLogBase;
}

// The computational engine's change log, as the engine prints it for "--changelog".
// Construction waits for the engine (the window opens only afterwards).
class ChangeLogBase final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChangeLogBase)

public:
    static constexpr int DefaultWaitMsecs = 30000;

    // waitMsecs bounds how long the engine may take; tests shorten it.
    explicit ChangeLogBase(QWidget* parent = nullptr, int waitMsecs = DefaultWaitMsecs);
    ~ChangeLogBase() override;

private:
    std::unique_ptr<Ui::ChangeLogBase> ui;
};
