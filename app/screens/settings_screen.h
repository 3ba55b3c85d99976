#pragma once
// The settings a person may change here, pushed from the dashboard's gear button: the
// times of the four wellness reminders (written as the reminder loaders read them and armed
// again at once), how long a copied value stays on the clipboard, after how many idle
// minutes the application locks, a test of the desktop notifications, and the ways to bring
// a vault file in and to save the vault to one.

#include "base/settings_keys.h"
#include "core/wellness_schedule.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QTime>
#include <QWidget>

#include <array>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class SettingsScreen : public QWidget
{
    Q_OBJECT
public:
    struct ReminderKind
    {
        settings::Key<QString> key;
        const char* name; // as the page shows it, e.g. "Medicine"
    };
    static const std::array<ReminderKind, 4> reminderKinds;

    explicit SettingsScreen(QWidget* parent = nullptr);
    ~SettingsScreen() override;

    // The times shown for a kind, in order.
    QStringList times(int kind) const;
    // True once the stored values have been read.
    bool loaded() const { return _loaded; }

    // Opens the time picker for a kind and adds what it gives.
    QCoro::Task<> _addTime(int kind);
    QCoro::Task<> _removeTime(int kind, int index);
    QCoro::Task<> _saveDelays();
    QCoro::Task<> _sendTestNotification();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct KindView
    {
        wellness::Schedule schedule;
        bool busy = false;
        QWidget* rows = nullptr;
        QVBoxLayout* rowsLayout = nullptr;
        QLabel* empty = nullptr;
        QLabel* error = nullptr;
        QPushButton* add = nullptr;
    };

    QWidget* _buildReminders(QWidget* parent);
    QWidget* _buildKind(int kind, QWidget* parent);
    QWidget* _buildDelays(QWidget* parent);
    QWidget* _buildVault(QWidget* parent);
    QWidget* _buildNotifications(QWidget* parent);

    QCoro::Task<> _load();
    // Writes the kind's list and tells the reminders; false when it could not be stored.
    // focusRow: the row (or, past the last, the last one) that gets the focus afterwards.
    QCoro::Task<bool> _writeKind(int kind, std::vector<wellness::ScheduleEntry> entries,
                                 int focusRow = -1);
    void _showKind(int kind, int focusRow = -1);
    void _showFieldError(QLineEdit* field, QLabel* error, const QString& text);
    void _showMessage(const QString& text, bool failure);

    std::array<KindView, 4> _kinds;
    QWidget* _content = nullptr;
    QLineEdit* _clipboardField = nullptr;
    QLabel* _clipboardError = nullptr;
    QLineEdit* _idleField = nullptr;
    QLabel* _idleError = nullptr;
    QPushButton* _saveDelaysButton = nullptr;
    QPushButton* _importButton = nullptr;
    QPushButton* _exportButton = nullptr;
    QPushButton* _testButton = nullptr;
    bool _loaded = false;
    bool _opened = false;
};
