#pragma once
// What the whole-journey test stands on: the reference vault service as a child
// process with a fresh database and one provisioned account, the real application in
// the real host window with the real platform services, every line that either of
// them writes captured, and helpers that find controls the way a person does, by
// what they say.

#include <QAbstractButton>
#include <QByteArray>
#include <QDir>
#include <QLineEdit>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>

namespace journey {

// The reference service on a free loopback port, with one account.
class VaultService
{
public:
    ~VaultService();
    // Provisions the account with the passcode and starts serving; false with a reason.
    bool start(const QString& directory, const QString& accountKey, const QString& email,
               const QString& name, const QString& passcode, QString* why);
    QString baseUrl() const { return m_baseUrl; }
    // The service's SQLite file; beside it, its write-ahead log.
    QString databasePath() const { return m_database; }
    // Everything the service wrote, on both channels.
    QByteArray output();
    void stop();

private:
    QProcess m_process;
    QString m_baseUrl;
    QString m_database;
    QByteArray m_output;
};

// Sends the process's standard output and error to a file until released, so that a
// test can read every line that anything in the process wrote.
class OutputCapture
{
public:
    explicit OutputCapture(const QString& path);
    ~OutputCapture();
    QByteArray release(); // restores the channels and returns what was written

private:
    QString m_path;
    int m_savedOut = -1;
    int m_savedErr = -1;
};

// The visible widgets of type T under root whose text (or accessible name) is text.
QList<QAbstractButton*> buttonsNamed(QWidget* root, const QString& text);
QAbstractButton* button(QWidget* root, const QString& text);
QLineEdit* field(QWidget* root, const QString& accessibleName);
// True when something a person can read under root contains text.
bool shows(QWidget* root, const QString& text);
// Every text a person can read under root: labels, buttons, fields, list items.
QStringList visibleTexts(QWidget* root);

// Saves a picture of the window under the artefacts folder (TARVIK_ARTIFACTS or
// build/artifacts/journey), named by step.
void screenshot(QWidget* window, const QString& step);

} // namespace journey
