#include "screens/screen_factory.h"

#include "screens/contact_detail_screen.h"
#include "screens/contact_list_screen.h"
#include "screens/reminder_list_screen.h"
#include "screens/settings_screen.h"

namespace screens {

QWidget* makeRecordListScreen()
{
    return new ContactListScreen();
}

QWidget* makeRemindersScreen()
{
    return new RemindersListScreen();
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
