#pragma once
// The credentials whose password change falls due soon, ranked by urgency, with a way to
// reload the list and to delete a reminder's credential.
//
// The body shows exactly one of four views: loading, error (with "Retry"), empty, or the
// list. Reminders are told apart by a local key, so that a deletion that finishes late
// still removes its own reminder wherever it stands by then.

#include "core/vault_service.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QAction;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;
class ReminderTile;

class RemindersListScreen : public QWidget
{
    Q_OBJECT
public:
    explicit RemindersListScreen(QWidget* parent = nullptr);
    ~RemindersListScreen() override;

    // Whether a load is under way.
    bool isLoading() const { return _isLoading; }
    // The tiles of the list view, top to bottom.
    QList<ReminderTile*> tiles() const;

    // Loads the list anew; a newer load makes the answer of an older one moot.
    QCoro::Task<> _fetchExpiringCredentials();
    // Asks "Delete Reminder?" about the reminder at index, then deletes it on a yes.
    QCoro::Task<> _confirmAndDeleteReminder(int index);
    // Deletes the reminder at index (as it stands at the call).
    QCoro::Task<> _deleteReminder(int index);
    void _showSnackBar(const QString& message, bool isError = false);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Reminder
    {
        quint64 key = 0;
        vault::Json item;
    };

    QWidget* _buildTopBar();
    QWidget* _buildBody();
    // Shows the view for the current state and brings the tiles in line with the list.
    void _buildContent();
    void _syncTiles();
    void _moveFocus(quint64 fromKey, int step);
    void _reload();
    int _indexOf(quint64 key) const;
    // Takes the mark off the reminders of that credential, and them away when it was deleted.
    void _endDeletion(const QString& credentialId, bool deleted);

    bool _isLoading = true;
    std::optional<QString> _errorMessage;
    std::vector<Reminder> _reminders;
    QSet<quint64> _deletionMarks;
    // The credential ids of the deletions waiting for the service: a reload marks their
    // reminders again, whatever keys it gives them.
    QSet<QString> _pendingDeletions;

    quint64 _nextKey = 1;
    quint64 _loadGeneration = 0;
    bool _started = false;
    bool _listShown = false; // the list has been shown once

    QToolButton* _backButton = nullptr;
    QToolButton* _refreshButton = nullptr;
    QAction* _refreshAction = nullptr;
    QWidget* _body = nullptr;
    QStackedLayout* _views = nullptr;
    QWidget* _loadingView = nullptr;
    QWidget* _errorView = nullptr;
    QLabel* _errorText = nullptr;
    QPushButton* _retryButton = nullptr;
    QWidget* _emptyView = nullptr;
    QScrollArea* _listView = nullptr;
    QWidget* _column = nullptr;
    QVBoxLayout* _columnLayout = nullptr;
    QHash<quint64, ReminderTile*> _tiles;
};
