#pragma once
// Start-up and the application root.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

namespace ui {
class NavigationStack;
}

namespace app {

// Values that may be given on the command line for scripted set-up.
struct LaunchOptions
{
    std::optional<QString> serviceUrl;
    std::optional<QString> accountKey;
    std::optional<QString> email;
    // A vault file to import once the person is signed in ("Open with" from a file manager).
    std::optional<QString> importFile;
};

// The command line of TARVIK_2FA: --service-url, --account-key, --email and --import (each
// "--name value" or "--name=value"), --help, --help-all and --version. Qt's own options
// (-platform and the like) are taken out by QApplication before this reads the rest.
class CommandLine
{
public:
    CommandLine();

    // Lets Qt's own options (-platform, -style, -reverse, ...) pass unread: for reading the
    // raw command line before QApplication has taken them out.
    void allowQtOptions();

    // Reads `arguments` (the program's name first); false, with error(), for an unknown
    // option, a missing value or an argument that is not an option.
    bool parse(const QStringList& arguments);
    QString error() const { return m_error; }

    bool helpRequested() const;
    bool helpAllRequested() const;
    bool versionRequested() const;
    QString helpText() const;
    // "TARVIK_2FA 1.1"
    static QString versionText();
    LaunchOptions options() const;

    // Prints what --help, --help-all or --version asked for and returns the exit status
    // (0); --help-all needs a Q(Core)Application.
    int answerRequest();

private:
    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_serviceUrl;
    QCommandLineOption m_accountKey;
    QCommandLineOption m_email;
    QCommandLineOption m_import;
    QString m_error;
};

// The options of `arguments` (see CommandLine); an error text when they are not understood.
LaunchOptions parseLaunchOptions(const QStringList& arguments, QString* error);

// Hears the host's lifecycle events for the root: a request to quit, and detachment.
class AppLifecycleListener : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void exitRequested();
    void detached();
};

// The application root: its own navigation stack, whose first page is the start screen.
class MyApp : public QWidget
{
    Q_OBJECT
public:
    explicit MyApp(QWidget* parent = nullptr);
    ~MyApp() override;

    ui::NavigationStack* navigator() const { return m_navigator; }
    AppLifecycleListener* lifecycle() const { return _lifecycleListener.get(); }

    // Removes "token"; completes once the removal is written.
    QCoro::Task<> _clearTokenOnClose();
    // The answer to the system's request to quit: always exit, never before the token is gone.
    QCoro::Task<> exitApplication();

private:
    ui::NavigationStack* m_navigator = nullptr;
    std::unique_ptr<AppLifecycleListener> _lifecycleListener;
    bool m_exiting = false;
};

// The start-up sequence. Platform services must be registered before. Returns the
// root for the host to install, or nothing when start-up failed (after one error line).
QCoro::Task<MyApp*> main(LaunchOptions options);

} // namespace app
