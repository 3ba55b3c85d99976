#include "main_window.h"

#include <QCloseEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>

MainWindow::MainWindow(QWidget* parent) : QWidget(parent)
{
    // Named by its title, which also names the screen shown (see ui::NavigationStack).
    setWindowTitle(QStringLiteral("TARVIK 2FA"));
    resize(1354, 800);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);

    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setContext(Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, this, &MainWindow::quitRequested);
}

void MainWindow::installContent(QWidget* content)
{
    const QRect frame = geometry();
    m_layout->addWidget(content);
    setGeometry(frame);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The window stays until the application has cleared its session and exits.
    event->ignore();
    emit quitRequested();
}
