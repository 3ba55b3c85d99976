#pragma once
// The vault records: fetched from the vault service, narrowed by kind (on the service) and
// by search text (here), deleted after confirmation with an immediate local removal that
// is undone when the service refuses, and opened for details or editing.

#include "core/contact_entry.h"
#include "core/record_search.h"
#include "ui/picture_background.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class BusySpinner;
class ContactCardDelegate;
class ContactListModel;
class ContactListView;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

class ContactListScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ContactListScreen(QWidget* parent = nullptr);
    ~ContactListScreen() override;

    // What the screen holds and shows (read by tests and by assistive code).
    const std::vector<ContactEntry>& entries() const { return _entries; }
    bool isLoading() const { return _isLoading; }

    ContactListView* listView() const { return _listView; }
    ContactListModel* listModel() const { return _model; }
    QLineEdit* searchField() const { return _searchField; }
    QToolButton* refreshButton() const { return _refreshButton; }

    QCoro::Task<> _fetchVaultList();
    QCoro::Task<> _openAddEdit(std::optional<ContactEntry> existing = std::nullopt);
    QCoro::Task<> _openDetail(ContactEntry entry);
    QCoro::Task<> _delete(ContactEntry record);
    QCoro::Task<> _deleteVaultItem(QString id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* _buildTopBar();
    QWidget* _buildToolBand();
    QPushButton* _buildFilterChip(const QString& icon, const QString& label);
    void _selectFilter(const QString& label);
    void _styleChips();
    void _setSearchQuery(const QString& text);
    void _setLoading(bool loading);
    // Shows the entries that match the search, keeping the scroll position and the current
    // card's place; `queryOnly`: only the search text changed since the last time.
    void _render(bool queryOnly = false);
    // _entries and its search index change together.
    void _eraseEntry(std::size_t position);
    void _insertEntry(std::size_t position, ContactEntry entry);
    void _rollbackDelete(std::optional<ContactEntry> record, size_t index, const QString& message);
    void _showErrorSnackBar(const QString& message);
    void _onCardPart(int row, int part);
    void _placeAddButton();

    std::vector<ContactEntry> _entries;
    RecordSearch _search; // of _entries, position by position
    ui::PictureBackground _background;
    bool _isLoading = true;
    bool _contentShown = false; // the first load has ended
    int _saidRows = -1;         // the count of shown records last said to screen readers
    QString _selectedFilter = QStringLiteral("All");
    QString _searchQuery;
    // Only the newest fetch may change the list: an older answer arriving late (another
    // chip's) would otherwise show records that do not match the selected chip.
    quint64 _fetchGeneration = 0;
    // Records deleted on the service while a fetch was under way, with that fetch's number:
    // its answer may have been written before the deletion and must not bring them back.
    QHash<QString, quint64> _deletedDuringFetch;

    QStackedWidget* _body = nullptr;
    BusySpinner* _spinner = nullptr;
    QStackedWidget* _listOrEmpty = nullptr;
    ContactListView* _listView = nullptr;
    ContactListModel* _model = nullptr;
    ContactCardDelegate* _delegate = nullptr;
    QLabel* _emptyLabel = nullptr;
    QLineEdit* _searchField = nullptr;
    QToolButton* _clearButton = nullptr;
    QToolButton* _refreshButton = nullptr;
    QToolButton* _backButton = nullptr;
    QPushButton* _addButton = nullptr;
    QButtonGroup* _chipGroup = nullptr;
    QList<QPushButton*> _chips;
};
