#pragma once
// A stack of routes (pages and modal dialogs) drawn as layered children that fill it.
//
// Awaiting a route from a screen
// ------------------------------
// pushForResult() and showDialog() return a task that completes exactly once: with the
// result given to closeRoute(), or with nothing when the route is dismissed, removed by a
// replacement or destroyed. The stack never runs a nested event loop.
//
// The task resumes the awaiting coroutine while the stack is already in its new state, but
// the screen that awaited may have been closed meanwhile. So every screen operation keeps a
// QPointer to itself and checks it after every co_await; a closed screen changes nothing:
//
//     QCoro::Task<> ContactListScreen::_openAddEdit(ContactEntry existing)
//     {
//         QPointer<ContactListScreen> self(this);
//         const auto saved = co_await ui::stackOf(this)->showDialog(
//             new AddEditContactSheet(existing), {.width = 450, .radius = 24});
//         if (!ui::stillOpen(self)) co_return;   // the list was closed meanwhile
//         if (saved) _fetchVaultList();
//     }
//
// That guard is the one idiom after an awaited step, in every screen operation: a
// QPointer named self taken before the first co_await, and `if (!ui::stillOpen(self))
// co_return;` (with the operation's own extra conditions, if any, after an ||) right after
// each co_await. stillOpen() is the QPointer check plus "its route is still on its stack":
// a closed screen is deleted only later, so the pointer alone (`if (!self)`) would let it
// act once more. Work that must happen whether or not the screen is still there, such as
// a diagnostic line or making a just-stored setting current, goes before the guard.
//
// Never capture `this` of a lambda coroutine that outlives its statement (the closure
// dies, its captures with it); use a member or free coroutine whose parameters are copied.

#include "ui/theme.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace ui {

namespace detail {
struct RouteCompletion;
}

struct DialogOptions
{
    // A click on the dim barrier, or Escape, closes the dialog without an answer.
    bool dismissible = true;
    // Stays above every route, also pages pushed later, and survives replacements until it
    // is closed itself. A pinned dialog is hosted by the outermost stack, so replacing a
    // nested stack does not take it away.
    bool pinned = false;
    // Panel size as a fraction of the stack's size (e.g. 0.3 x 0.3). Empty: from the content.
    QSizeF fraction{};
    // Panel width in pixels (still no wider than the stack allows); 0: the content's width.
    int width = 0;
    // Upper bound of a width taken from the content; 0: no bound besides the stack.
    int maxWidth = 0;
    int radius = theme::dialogRadius;
    int padding = theme::dialogPadding;
    // What a screen reader says when the dialog itself takes focus.
    QString accessibleName{};
};

class NavigationStack : public QWidget
{
    Q_OBJECT

public:
    explicit NavigationStack(QWidget* parent = nullptr);
    ~NavigationStack() override;

    // Places an opaque page on top (beneath pinned dialogs); the stack takes ownership.
    void push(QWidget* page);
    // Pushes page, then removes and deletes every route beneath it, dialogs included.
    // Pinned dialogs stay.
    void pushAndRemoveAll(QWidget* page);
    // Pushes page; completes when it is closed: with the result passed to closeRoute(), or
    // with nothing when it is popped, removed by a replacement or destroyed.
    QCoro::Task<std::optional<QVariant>> pushForResult(QWidget* page);
    // Shows content in a modal panel over a dim barrier; completes with the answer passed to
    // closeRoute(), or with nothing (barrier click, Escape, removal).
    QCoro::Task<std::optional<QVariant>> showDialog(QWidget* content, DialogOptions options = {});

    // Closes the route of a page or dialog content held by this stack, deletes its widget
    // later and hands result to whoever awaits it. False when it is not a route here.
    bool closeRoute(QWidget* pageOrContent, std::optional<QVariant> result = std::nullopt);
    // For a back control: true when a route other than the bottom one (and not pinned) exists.
    bool canPop() const;
    // Closes the topmost route that is not pinned, unless it is the only one.
    bool pop(std::optional<QVariant> result = std::nullopt);

    // Pages and dialog contents, bottom to top.
    QList<QWidget*> routes() const;
    QWidget* topRoute() const;
    bool contains(const QWidget* pageOrContent) const;
    bool isDialog(const QWidget* pageOrContent) const;
    // The highest page beneath a route (for a dialog: the page it was opened over).
    QWidget* pageBeneath(const QWidget* pageOrContent) const;

    // The nearest stack above widget (not widget itself), or null.
    static NavigationStack* stackOf(const QWidget* widget);
    // The page or dialog content of the nearest stack that holds widget, or null when
    // widget is in no stack or its route has been closed.
    static QWidget* routeOf(const QWidget* widget);
    // True while widget lives in routes that are on their stacks, up to the outermost one.
    // A widget in no stack at all counts as open.
    static bool isOpen(const QWidget* widget);

    // Gives the window the title of the screen now on top of the outermost stack, after
    // the window's own title ("Vault records – TARVIK 2FA").
    void updateWindowTitle();

signals:
    // After a route has left the stack (its widget is deleted later).
    void routeRemoved(QWidget* pageOrContent);
    void routesChanged();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Route;
    struct Snapshot
    {
        QPointer<QWidget> top;
        QPointer<QWidget> focus;
    };
    using Pending = std::pair<std::shared_ptr<detail::RouteCompletion>, std::optional<QVariant>>;

    std::shared_ptr<detail::RouteCompletion> addPage(QWidget* page);
    std::shared_ptr<detail::RouteCompletion> addDialog(QWidget* content,
                                                       const DialogOptions& options);
    NavigationStack* pinnedHost();
    qsizetype indexOf(const QWidget* key) const;
    qsizetype insertionIndex(bool pinned) const;
    Pending detach(qsizetype index, std::optional<QVariant> result, bool deleteWidget);
    void keyDestroyed(QWidget* key);
    Snapshot snapshot() const;
    void refresh(const Snapshot& before);
    void focusInto(Route& route);
    void finish(std::vector<Pending> pending, const QList<QWidget*>& removed);

    std::vector<std::unique_ptr<Route>> _routes;
    bool _destroying = false;
    bool _showing = false; // in showEvent: the window says its title as it appears
};

// Free forms for screens: the nearest stack above widget, and closing the route that
// holds widget (e.g. a dialog's own "Cancel" button).
NavigationStack* stackOf(const QWidget* widget);
bool closeRouteOf(const QWidget* widgetInRoute, std::optional<QVariant> result = std::nullopt);
// Marks the control that a route's focus goes to when it opens (its first useful control),
// instead of the first one in the tab order (often the back arrow).
void setInitialFocus(QWidget* control);
// Names a page; while it is on top, the window's title starts with this name, so that a
// screen reader says which screen opened. Also for a page that changes what it shows.
void setScreenTitle(QWidget* page, const QString& title);

// The guard after every co_await of a screen operation: the screen still exists and is
// still open (see the top of this file).
template <class T> bool stillOpen(const QPointer<T>& screen)
{
    return !screen.isNull() && NavigationStack::isOpen(screen.data());
}

} // namespace ui
