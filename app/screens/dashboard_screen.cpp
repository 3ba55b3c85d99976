#include "dashboard_screen.h"

#include "ui/navigation_stack.h"
#include "ui/theme.h"

#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

Dashboardscreen::Dashboardscreen(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ui::theme::surface);
    setPalette(pal);
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(tr("Dashboard"), this);
    title->setFont(ui::theme::font(46, QFont::ExtraBold));
    title->setAlignment(Qt::AlignCenter);
    column->addStretch(1);
    column->addWidget(title);
    column->addStretch(1);
}

DashboardApp::DashboardApp(QWidget* parent) : QWidget(parent)
{
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _navigator = new ui::NavigationStack(this);
    layout->addWidget(_navigator);
    _navigator->push(new Dashboardscreen());
}
