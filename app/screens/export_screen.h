#pragma once
// The export of the vault to a file.

#include <QWidget>

class ExportScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ExportScreen(QWidget* parent = nullptr);
};
