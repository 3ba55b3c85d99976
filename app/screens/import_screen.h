#pragma once
// The import of a vault file, in the steps a person takes: choose the file (and unlock it
// when it is a database), choose the columns of a CSV file of no known layout, check where
// each entry goes and leave out what should stay out, then watch the import and read what
// it did. Reading a file and sending happen away from the user-interface thread or
// between its events, so the window never freezes.

#include "transfer/source_entry.h"
#include "transfer/vault_transfer.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class BusySpinner;
class ImportPreviewModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QTreeView;
class QVBoxLayout;

class ImportScreen : public QWidget
{
    Q_OBJECT
public:
    enum class Step { source, columns, preview, progress, report };

    // `path`, when given, is the file chosen already (the command line's).
    explicit ImportScreen(const QString& path = {}, QWidget* parent = nullptr);
    // A run still going is cancelled: it stops after the requests in flight.
    ~ImportScreen() override;

    Step step() const { return _step; }
    ImportPreviewModel* previewModel() const { return _model; }
    const transfer::ImportOutcome& outcome() const { return _outcome; }

    // Reads the chosen file, with the password and key file when they are shown.
    QCoro::Task<> _open();
    // Reads the CSV file's rows with the columns as chosen.
    QCoro::Task<> _applyColumns();
    // Sends what the preview includes.
    QCoro::Task<> _start();

private:
    QWidget* _buildSource();
    QWidget* _buildColumns();
    QWidget* _buildPreview();
    QWidget* _buildProgress();
    QWidget* _buildReport();
    // "Back" to the first step on the left, the step's main button on the right.
    QPushButton* _addStepButtons(QVBoxLayout* column, QWidget* frame, const QString& backName,
                                 const QString& nextText, const QString& nextName,
                                 std::function<void()> next);

    void _show(Step step);
    void _setBusy(bool busy, const QString& text = {});
    void _showSourceError(const QString& text, QWidget* at);
    void _showUnlock(bool shown);
    void _fillColumns(const transfer::CsvPreview& preview);
    void _updateColumnSamples();
    QCoro::Task<> _showPreview(QList<transfer::SourceEntry> entries, int skipped);
    void _updateSummary();
    void _applyKindToSelection(int choice);
    void _showProgress(int done, int total);
    QCoro::Task<> _showReport();
    void _expandGroups(int from);
    void _chooseFile(QLineEdit* field, const QString& title);

    Step _step = Step::source;
    QStackedWidget* _steps = nullptr;

    // Choosing and unlocking.
    QLineEdit* _fileField = nullptr;
    QLabel* _fileError = nullptr;
    QWidget* _unlockBox = nullptr;
    QLineEdit* _passwordField = nullptr;
    QToolButton* _passwordToggle = nullptr;
    QLineEdit* _keyFileField = nullptr;
    QLabel* _unlockError = nullptr;
    QPushButton* _openButton = nullptr;
    BusySpinner* _spinner = nullptr;
    QLabel* _busyText = nullptr;
    QString _formatName;

    // Choosing columns.
    QWidget* _columnRows = nullptr;
    QList<QComboBox*> _columnChoices;
    QList<QLabel*> _columnSamples;
    transfer::CsvPreview _csvPreview;
    QLabel* _columnsError = nullptr;
    QPushButton* _columnsContinue = nullptr;

    // The preview.
    ImportPreviewModel* _model = nullptr;
    QTreeView* _tree = nullptr;
    QLabel* _summary = nullptr;
    QComboBox* _kindChoice = nullptr;
    QPushButton* _startButton = nullptr;
    int _skipped = 0;

    // The run.
    std::shared_ptr<transfer::RunControl> _control;
    QProgressBar* _progress = nullptr;
    QLabel* _progressText = nullptr;
    QPushButton* _cancelButton = nullptr;
    QElapsedTimer _runClock;
    int _lastAnnounced = -1;
    transfer::ImportPlan _plan;
    transfer::ImportOutcome _outcome;

    // The report.
    QLabel* _reportTitle = nullptr;
    QLabel* _reportSummary = nullptr;
    QPlainTextEdit* _reportDetails = nullptr;
    QPushButton* _againButton = nullptr;
    QPushButton* _doneButton = nullptr;
};
