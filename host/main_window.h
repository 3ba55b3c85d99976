#pragma once

#include <QWidget>

class QVBoxLayout;

// The single window of the program. It holds whatever content the application
// installs and turns every way of closing it into one request to quit.
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Installs the application's view without changing the window's size or position.
    void installContent(QWidget* content);

signals:
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QVBoxLayout* m_layout = nullptr;
};
