#pragma once
// The detail page of one vault record: the record itself, its meta information and the
// credentials the vault service keeps for it, which can be revealed, added, edited and
// deleted. Pulling the page down (or F5, or "Refresh" in the context menu) fetches again.

#include "core/contact_entry.h"
#include "core/credential_record.h"
#include "ui/picture_background.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <vector>

class BusySpinner;
class CredentialCard;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
namespace ui {
class DataLabel;
}

class ContactDetailScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ContactDetailScreen(const ContactEntry& entry, QWidget* parent = nullptr);
    ~ContactDetailScreen() override;

    const ContactEntry currentEntry;

    // Hidden unless the user revealed the password of the credential now at that position.
    bool isPasswordHidden(int position) const;
    QList<CredentialCard*> cards() const;
    // Whether a PC pin's value is masked (always false for the other kinds).
    bool isPinHidden() const { return _pinHidden; }

    QCoro::Task<> _fetchCredentials();
    // The pull gesture's refresh: one at a time, with its own progress mark.
    QCoro::Task<> _pullToRefresh();
    QCoro::Task<> _deleteCredential(int position);
    QCoro::Task<> _editCredential(int position);
    QCoro::Task<> _addCredential();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* _buildTitleBar();
    QWidget* _buildRecordCard();
    QWidget* _buildMetaSection();
    QWidget* _buildDetailTile(const QString& icon, const QString& caption, const QString& value);
    CredentialCard* _buildCredentialCard(int position);
    // Shows the credential area's form for the loading flag and the list; rebuilds the
    // cards when the list changed.
    void _render(bool listChanged);
    void _showSnackBar(const QString& message, bool isError = false);
    // Where the credential an action captured is now, or -1 when it is gone.
    int _positionOf(const CredentialRecord& captured) const;
    void _removeAt(int position);
    void _setPinHidden(bool hidden);

    std::vector<CredentialRecord> _credentials;
    // The credentials whose password the user revealed, by id (or local key without one):
    // the state follows its credential whatever a refresh does to the positions.
    QSet<QString> _revealed;
    bool _loading = false;
    bool _pullRefreshing = false;
    bool _pinHidden = false;

    QScrollArea* _scroll = nullptr;
    BusySpinner* _pullMark = nullptr;
    QWidget* _loadingMark = nullptr;
    QWidget* _emptyBox = nullptr;
    QWidget* _cardsBox = nullptr;
    QVBoxLayout* _cardsLayout = nullptr;
    QPushButton* _addButton = nullptr;
    ui::DataLabel* _recordValue = nullptr;
    QToolButton* _revealPin = nullptr;

    ui::PictureBackground _background;
};
