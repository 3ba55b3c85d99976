#pragma once
// The export of the vault to a file, pushed by the settings page: a KeePass database locked
// with a password chosen here (a meter under it says how hard it is to guess), or a CSV file
// after a warning that it is not encrypted. The whole vault is read through the service
// with its progress shown, the file is made away from the main thread (the key derivation
// takes a second or two) and put in place only once it is whole, readable by its owner
// alone: a run that fails or is cancelled leaves nothing on disk.

#include "transfer/export_writer.h"
#include "transfer/vault_transfer.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <memory>

class BusySpinner;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace exportpage {
class StrengthMeter;
}

class ExportScreen : public QWidget
{
    Q_OBJECT
public:
    enum class Format : quint8 { kdbx, csv };

    explicit ExportScreen(QWidget* parent = nullptr);
    ~ExportScreen() override;

    // How every export writes a database. The default is the real key derivation; tests
    // make it cheap.
    static void setDatabaseOptions(const transfer::KdbxWriteOptions& options);
    static transfer::KdbxWriteOptions databaseOptions();

    Format format() const;
    // From the press of Export until the run has ended, whichever way.
    bool running() const { return _running; }

    // Checks the form, asks what has to be asked, reads the vault and writes the file.
    QCoro::Task<> _export();
    // The save dialog; what it gives goes into the file field.
    void _chooseFile();

private:
    QWidget* _buildFormat(QWidget* parent);
    QWidget* _buildPassword(QWidget* parent);
    QWidget* _buildFile(QWidget* parent);
    QWidget* _buildActions(QWidget* parent);

    void _formatChanged();
    void _passwordEdited();
    void _setPasswordHidden(int field, bool hidden);
    // The path in the file field as a full path; empty when the field is empty.
    QString _chosenPath() const;
    // Shows every problem of the form beside its field; true when there is none.
    bool _checkForm();
    void _showFieldError(QLineEdit* field, QLabel* error, const QString& text);
    void _clearFieldErrors();

    QCoro::Task<> _run(Format format, QString path, QString password);
    void _setRunning(bool running);
    void _showProgress(int done, int total);
    void _showWriting();
    void _showResult(const QString& text, bool failure);
    void _cancel();

    QWidget* _content = nullptr;
    QRadioButton* _kdbxChoice = nullptr;
    QRadioButton* _csvChoice = nullptr;
    QWidget* _passwordCard = nullptr;
    QLineEdit* _passwordField = nullptr;
    QLineEdit* _repeatField = nullptr;
    QToolButton* _revealButtons[2] = {nullptr, nullptr};
    bool _passwordHidden[2] = {true, true};
    QLabel* _passwordError = nullptr;
    QLabel* _repeatError = nullptr;
    exportpage::StrengthMeter* _meter = nullptr;
    QLineEdit* _fileField = nullptr;
    QPushButton* _chooseButton = nullptr;
    QLabel* _fileError = nullptr;
    QPushButton* _exportButton = nullptr;

    QWidget* _progressBox = nullptr;
    QProgressBar* _progressBar = nullptr;
    BusySpinner* _spinner = nullptr;
    QLabel* _progressText = nullptr;
    QPushButton* _cancelButton = nullptr;
    QLabel* _result = nullptr;

    std::shared_ptr<transfer::RunControl> _control;
    bool _running = false;
    int _announcedLevel = -1;
};
