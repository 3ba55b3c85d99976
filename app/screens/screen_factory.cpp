#include "screens/screen_factory.h"

#include "screens/reminder_list_screen.h"

#include "screens/contact_detail_screen.h"

#include <QLabel>
#include <QVBoxLayout>

namespace screens {

namespace {

// Stands in for a screen that is not built yet.
QWidget* placeholder(const QString& title)
{
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(title, page);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return page;
}

} // namespace

QWidget* makeRecordListScreen()
{
    return placeholder(QStringLiteral("Vault records"));
}

QWidget* makeRemindersScreen()
{
    return new RemindersListScreen();
}

QWidget* makeRecordDetailScreen(const ContactEntry& entry)
{
    return new ContactDetailScreen(entry);
}

} // namespace screens
