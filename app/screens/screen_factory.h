#pragma once
// Where one screen opens another: the screens that lead somewhere build their
// destinations through these, so that a screen depends on the screens it opens only here.

class ContactEntry;
class QWidget;

namespace screens {

// A fresh start screen: where logout and the sign-in screen's back arrow lead. Made by the
// application root, which owns the start-up flow.
QWidget* makeStartScreen();
// A start screen that opens on the set-up form, filled with the stored values: the sign-in
// screen's "Use another account".
QWidget* makeSetupScreen();
// The vault record list, pushed by the dashboard's "View 2FA Records".
QWidget* makeRecordListScreen();
// The expiring-credential reminders, pushed by the dashboard's "View Reminders".
QWidget* makeRemindersScreen();
// The settings page, pushed by the dashboard's gear button.
QWidget* makeSettingsScreen();
// The detail screen of one record (it keeps its own copy), pushed by the record list.
QWidget* makeRecordDetailScreen(const ContactEntry& entry);

} // namespace screens
