/*
 * Makes each screen and returns it as a plain QWidget, so that callers depend on this factory and
 * not on the screens' own classes. The screens are made without a parent, and whoever asks for one
 * has to give it an owner. The only state kept here is the path of a file to import after sign-in,
 * which waits between importAfterSignIn() and takeImportAfterSignIn().
 */
#include "screens/screen_factory.h"

#include "screens/contact_detail_screen.h"
#include "screens/contact_list_screen.h"
#include "screens/dashboard_screen.h"
#include "screens/export_screen.h"
#include "screens/import_screen.h"
#include "screens/otp_verification_screen_qr.h"
#include "screens/reminder_list_screen.h"
#include "screens/settings_screen.h"
#include "screens/start_screen.h"

#include <utility>

namespace screens {

QWidget* makeStartScreen()
{
    return new StartScreen();
}

QWidget* makeSetupScreen()
{
    return new StartScreen(true);
}

QWidget* makeSignInScreen(const QString& accountKey, const std::optional<QString>& deviceId,
                          const std::optional<QString>& email, const QString& notice)
{
    auto* signIn = new OtpVerificationScreenQr(accountKey, deviceId, email);
    if (!notice.isEmpty()) signIn->showNotice(notice);
    return signIn;
}

QWidget* makeDashboard()
{
    return new DashboardApp();
}

QWidget* makeRecordListScreen()
{
    return new ContactListScreen();
}

QWidget* makeRemindersScreen()
{
    return new RemindersListScreen();
}

QWidget* makeImportScreen(const QString& path)
{
    return new ImportScreen(path);
}

namespace {
std::optional<QString>& pendingImport()
{
    static std::optional<QString> path;
    return path;
}
} // namespace

void importAfterSignIn(const QString& path)
{
    // There is room for one path: a second call before the first was taken replaces it.
    pendingImport() = path;
}

std::optional<QString> takeImportAfterSignIn()
{
    // Reading and clearing are one step, so a second call gets nullopt and the import does not
    // open twice.
    return std::exchange(pendingImport(), std::nullopt);
}

QWidget* makeExportScreen()
{
    return new ExportScreen();
}

QWidget* makeSettingsScreen()
{
    return new SettingsScreen();
}

QWidget* makeRecordDetailScreen(const ContactEntry& entry)
{
    return new ContactDetailScreen(entry);
}

} // namespace screens
