#pragma once

#include <QDialog>

namespace Ui {
class UAbout;
}

// The About dialog: the version and the about text.
class VAbout : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VAbout)

public:
    explicit VAbout(QWidget* parent = nullptr);
    ~VAbout() override;

    void setVersion();
    void setAbout();

    Ui::UAbout* ui = nullptr;
};
