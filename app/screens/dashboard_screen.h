#pragma once
// The root of everything after sign-in: a second root with its own navigation stack,
// whose first page is the dashboard. For now the dashboard only says that the user is
// signed in.

#include <QWidget>

namespace ui {
class NavigationStack;
}

class Dashboardscreen : public QWidget
{
    Q_OBJECT
public:
    explicit Dashboardscreen(QWidget* parent = nullptr);
};

class DashboardApp : public QWidget
{
    Q_OBJECT
public:
    explicit DashboardApp(QWidget* parent = nullptr);

    ui::NavigationStack* navigator() const { return _navigator; }

private:
    ui::NavigationStack* _navigator = nullptr;
};
