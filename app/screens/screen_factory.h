#pragma once
// Where one screen opens another, and where the application root gets its first screens:
// nothing outside this file constructs a screen that it shows, so that a screen depends on
// the screens it opens only here, and nothing below the root reaches up to it.

#include <QString>

#include <optional>

class ContactEntry;
class QWidget;

namespace screens {

// A fresh start screen: the first screen of a run, and where logout and the sign-in
// screen's back arrow lead.
QWidget* makeStartScreen();
// A start screen that opens on the set-up form, filled with the stored values: the sign-in
// screen's "Use another account" and the connection dialog's way out.
QWidget* makeSetupScreen();
// The passcode sign-in for an account; notice, when given, tells why the user is asked
// again (the lock when away).
QWidget* makeSignInScreen(const QString& accountKey, const std::optional<QString>& deviceId,
                          const std::optional<QString>& email, const QString& notice = {});
// The dashboard's root, opened by a sign-in or a stored session.
QWidget* makeDashboard();
// The vault record list, pushed by the dashboard's "View 2FA Records".
QWidget* makeRecordListScreen();
// The expiring-credential reminders, pushed by the dashboard's "View Reminders".
QWidget* makeRemindersScreen();
// The settings page, pushed by the dashboard's gear button.
QWidget* makeSettingsScreen();
// The import of a vault file, pushed by the settings page or opened after sign-in for a
// file named on the command line (`path`, when given, is chosen already).
QWidget* makeImportScreen(const QString& path = {});
// A file to import as soon as a dashboard opens (the command line's): the next dashboard
// made opens its import once, over its first page.
void importAfterSignIn(const QString& path);
// The file held by importAfterSignIn(), handed out once.
std::optional<QString> takeImportAfterSignIn();
// The export of the vault to a file, pushed by the settings page.
QWidget* makeExportScreen();
// The detail screen of one record (it keeps its own copy), pushed by the record list.
QWidget* makeRecordDetailScreen(const ContactEntry& entry);

} // namespace screens
