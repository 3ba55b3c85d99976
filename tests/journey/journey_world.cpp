/*
 * Runs a real vault service for a test and reads the app's windows as a user sees them.
 * VaultService first provisions an account in a fresh process, then serves the same database on a
 * local port and collects what both processes print. OutputCapture diverts the test's own stdout
 * and stderr into a file until release() restores them and returns the text. The remaining
 * functions find controls by their visible or accessible text and pass over hidden ones.
 */
#include "journey_world.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace journey {

namespace {

// Port 0 lets the system choose a free port. The probe closes on return, which leaves the number
// for the service to listen on.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool isShown(const QWidget* widget)
{
    return widget->isVisibleTo(widget->window()) && widget->isVisible();
}

} // namespace

VaultService::~VaultService()
{
    stop();
}

// On failure the reason goes into *why, which must not be null; on success it is left alone.
bool VaultService::start(const QString& directory, const QString& accountKey, const QString& email,
                         const QString& name, const QString& passcode, QString* why)
{
    const QString binary = QString::fromLocal8Bit(qgetenv("VAULTD_BINARY"));
    const QString db = QDir(directory).filePath(QStringLiteral("vault.db"));
    m_database = db;
    QProcess add;
    add.setProcessChannelMode(QProcess::MergedChannels);
    add.start(binary, {QStringLiteral("account"), QStringLiteral("add"), QStringLiteral("--db"), db,
                       QStringLiteral("--account-key"), accountKey, QStringLiteral("--email"),
                       email, QStringLiteral("--name"), name, QStringLiteral("--expiry"),
                       QStringLiteral("2027-06-30"), QStringLiteral("--passcode-stdin")});
    // The passcode travels over standard input, so it does not appear among the process arguments.
    // The newline ends it and closing the channel marks the end of input.
    add.write(passcode.toLatin1() + '\n');
    add.closeWriteChannel();
    if (!add.waitForFinished(60000) || add.exitCode() != 0) {
        *why = QStringLiteral("provisioning failed (exit %1)").arg(add.exitCode());
        return false;
    }
    m_output += add.readAll();

    const quint16 port = freePort();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(binary, {QStringLiteral("serve"), QStringLiteral("--db"), db,
                             QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port)});
    if (!m_process.waitForStarted()) {
        *why = QStringLiteral("the service did not start");
        return false;
    }
    QByteArray seen;
    QElapsedTimer clock;
    clock.start();
    // Output arrives in pieces, so it is gathered until the word is complete. The loop also ends
    // after 15 seconds or when the process exits.
    while (!seen.contains("listening") && clock.elapsed() < 15000 &&
           m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(200);
        seen += m_process.readAll();
    }
    m_output += seen;
    if (!seen.contains("listening")) {
        *why = QStringLiteral("the service did not report listening");
        return false;
    }
    m_baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    return true;
}

QByteArray VaultService::output()
{
    m_output += m_process.readAll();
    return m_output;
}

// May be called repeatedly, as the destructor does after an explicit stop. The process gets 10
// seconds to end by itself before it is killed, and its last output is read after it has gone.
void VaultService::stop()
{
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) m_process.kill();
    m_process.waitForFinished();
    m_output += m_process.readAll();
}

OutputCapture::OutputCapture(const QString& path) : m_path(path)
{
    // Text still buffered belongs to the old destination and must leave before the descriptors
    // change.
    std::fflush(stdout);
    std::fflush(stderr);
    const int file = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    m_savedOut = ::dup(STDOUT_FILENO);
    m_savedErr = ::dup(STDERR_FILENO);
    ::dup2(file, STDOUT_FILENO);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
}

OutputCapture::~OutputCapture()
{
    release();
}

QByteArray OutputCapture::release()
{
    // A negative descriptor marks the capture as released, so a second call, or the destructor
    // after it, does nothing.
    if (m_savedOut < 0) return {};
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(m_savedOut, STDOUT_FILENO);
    ::dup2(m_savedErr, STDERR_FILENO);
    ::close(m_savedOut);
    ::close(m_savedErr);
    m_savedOut = m_savedErr = -1;
    QFile file(m_path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QAbstractButton*> buttonsNamed(QWidget* root, const QString& text)
{
    QList<QAbstractButton*> found;
    for (auto* button : root->findChildren<QAbstractButton*>()) {
        if (!isShown(button)) continue;
        // Drops the shortcut marker: "&Save" is found as "Save".
        const QString shown = button->text().remove(QLatin1Char('&'));
        if (shown == text || button->accessibleName() == text || button->toolTip() == text)
            found.append(button);
    }
    return found;
}

// Of several matches the last in child order is taken; null if there is none.
QAbstractButton* button(QWidget* root, const QString& text)
{
    const auto found = buttonsNamed(root, text);
    return found.isEmpty() ? nullptr : found.last();
}

QLineEdit* field(QWidget* root, const QString& accessibleName)
{
    for (auto* edit : root->findChildren<QLineEdit*>())
        if (isShown(edit) && edit->accessibleName() == accessibleName) return edit;
    return nullptr;
}

QStringList visibleTexts(QWidget* root)
{
    QStringList texts;
    // A zero-width space marks where a long value may wrap; nobody sees it.
    for (auto* label : root->findChildren<QLabel*>())
        if (isShown(label) && !label->text().isEmpty())
            texts.append(label->text().remove(QChar(0x200B)));
    for (auto* button : root->findChildren<QAbstractButton*>())
        if (isShown(button) && !button->text().isEmpty())
            texts.append(button->text().remove(QLatin1Char('&')));
    // What a field shows; a masked field shows dots, not its text.
    for (auto* edit : root->findChildren<QLineEdit*>())
        if (isShown(edit) && edit->echoMode() == QLineEdit::Normal && !edit->text().isEmpty())
            texts.append(edit->text());
    // List entries are not widgets, so they are read from the model's first column. Rows scrolled
    // out of view are therefore included.
    for (auto* view : root->findChildren<QAbstractItemView*>()) {
        if (!isShown(view) || !view->model()) continue;
        const QAbstractItemModel* model = view->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            for (int role : {int(Qt::DisplayRole), int(Qt::AccessibleTextRole)}) {
                const QString text = model->data(index, role).toString();
                if (!text.isEmpty()) texts.append(text);
            }
        }
    }
    return texts;
}

bool shows(QWidget* root, const QString& text)
{
    const QStringList texts = visibleTexts(root);
    for (const QString& shown : texts)
        if (shown == text || shown.contains(text)) return true;
    return false;
}

void screenshot(QWidget* window, const QString& step)
{
    // The variable overrides the default folder, which is resolved from the program's directory
    // and not from the working directory.
    QString folder = QString::fromLocal8Bit(qgetenv("TARVIK_ARTIFACTS"));
    if (folder.isEmpty())
        folder =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../../artifacts/journey");
    QDir().mkpath(folder);
    window->grab().save(QDir(folder).filePath(step + QStringLiteral(".png")));
}

} // namespace journey
