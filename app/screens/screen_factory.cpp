#include "screens/screen_factory.h"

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
    return placeholder(QStringLiteral("Reminders & Alerts"));
}

QWidget* makeRecordDetailScreen(const ContactEntry&)
{
    return placeholder(QStringLiteral("View Details"));
}

} // namespace screens
