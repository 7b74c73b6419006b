#pragma once

#include <QMainWindow>

// Placeholder until the document area, menus and toolbar arrive.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
};
