// TARVIK_2FA: opens the window, registers the platform services and runs the
// application inside it.

#include "main.h"
#include "core/service_url.h"
#include "main_window.h"
#include "platform/core_dumps.h"
#include "platform/defaults.h"
#include "quit_signals.h"
#include "ui/widget_window_limits.h"
#include "version.h"
#include "window_icon.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QUrl>

#include <cstdio>

namespace {

// Runs start-up and installs the root; quit requests that arrive before the root
// exists are held until start-up, which removes any session itself, has finished.
class Host : public QObject
{
public:
    explicit Host(MainWindow& window) : m_window(window)
    {
        connect(&window, &MainWindow::quitRequested, this, &Host::requestQuit);
        connect(&m_signals, &QuitSignals::quitRequested, this, &Host::requestQuit);
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
            if (m_root) emit m_root->lifecycle()->detached();
        });
    }

    QCoro::Task<> start(app::LaunchOptions options)
    {
        app::MyApp* root = co_await app::main(std::move(options));
        if (!root) {
            QCoreApplication::exit(1);
            co_return;
        }
        m_root = root;
        m_window.installContent(root);
        // Shown only now, so that the first frame is the application, not an empty window.
        m_window.show();
        if (m_quitPending) requestQuit();
    }

private:
    void requestQuit()
    {
        if (m_root)
            emit m_root->lifecycle()->exitRequested();
        else
            m_quitPending = true;
    }

    MainWindow& m_window;
    QuitSignals m_signals;
    QPointer<app::MyApp> m_root;
    bool m_quitPending = false;
};

} // namespace

int main(int argc, char** argv)
{
    // Before anything secret is in memory.
    if (!platform::keepOutOfCoreDumps())
        std::fprintf(stderr, "TARVIK_2FA: could not keep this process out of core dumps\n");
    QCoreApplication::setApplicationName(QStringLiteral("TARVIK_2FA"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(app::version));

    // --help, --version and what is not understood are answered before the window system
    // is opened, so that they work without a display. The rest is read again once
    // QApplication has taken its own options out; --help-all then, as only it knows them.
    {
        QStringList raw;
        for (int i = 0; i < argc; ++i)
            raw << QString::fromLocal8Bit(argv[i]);
        app::CommandLine early;
        early.allowQtOptions();
        if (!early.parse(raw)) {
            std::fprintf(stderr, "TARVIK_2FA: %s\nTry 'TARVIK_2FA --help' for the options.\n",
                         qPrintable(early.error()));
            return 2;
        }
        if (!early.helpAllRequested() && (early.helpRequested() || early.versionRequested())) {
            QCoreApplication core(argc, argv);
            return early.answerRequest();
        }
    }

    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarvik.Tarvik2FA"));
    QApplication::setWindowIcon(windowIcon());
    // The window's close button asks the application to quit; it decides when.
    QApplication::setQuitOnLastWindowClosed(false);

    app::CommandLine commandLine;
    if (!commandLine.parse(application.arguments())) {
        std::fprintf(stderr, "TARVIK_2FA: %s\nTry 'TARVIK_2FA --help' for the options.\n",
                     qPrintable(commandLine.error()));
        return 2;
    }
    if (commandLine.helpRequested() || commandLine.helpAllRequested() ||
        commandLine.versionRequested())
        return commandLine.answerRequest();
    app::LaunchOptions options = commandLine.options();

    MainWindow window;
    platform::registerDefaultServices(std::make_shared<ui::WidgetWindowLimits>(&window),
                                      [] { return QUrl(vault::currentServiceUrl().url); });

    Host host(window);
    host.start(std::move(options));
    return application.exec();
}
