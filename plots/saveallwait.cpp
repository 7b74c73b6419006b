/*
 * Shows a spinner and a progress text while a long save runs, and blocks the parent window
 * meanwhile. start() disables the parent, so stop() has to follow to enable it again; update()
 * only replaces the text between the two.
 */
#include "saveallwait.h"
#include "ui_saveallwait.h"

#include "waitingspinnerwidget.h"

SaveAllWait::SaveAllWait(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , ui(std::make_unique<Ui::SaveAllWait>())
{
    ui->setupUi(this);

    _spinner = new WaitingSpinnerWidget(this, true, false);
    _spinner->setPlotStyle();
    // Black bars vanish on a dark window.
    if (palette().color(QPalette::Current, QPalette::Window).lightnessF() <= 0.5)
        _spinner->setColor(QColor(QStringLiteral("white")));

    hide();
    setWindowModality(Qt::WindowModal);
}

SaveAllWait::~SaveAllWait() = default;

QString SaveAllWait::countText() const
{
    return ui->lb_count->text();
}

void SaveAllWait::start()
{
    _spinner->start();
    if (parentWidget())
        parentWidget()->setEnabled(false);
    // A child of the disabled parent: take our own input back.
    setEnabled(true);
    // Shown only now: the constructor leaves the window hidden.
    show();
}

void SaveAllWait::stop()
{
    _spinner->stop();
    // Without a parent there is nothing to enable, and the window just closes.
    if (parentWidget())
        parentWidget()->setEnabled(true);
    close();
}

void SaveAllWait::update(QString const& text)
{
    ui->lb_count->setText(text);
}
