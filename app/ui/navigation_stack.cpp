#include "ui/navigation_stack.h"

#include "base/diagnostics.h"
#include "ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <coroutine>
#include <utility>

namespace ui {

namespace detail {

// One route's outcome. Completed exactly once; a waiting coroutine is resumed at most once.
struct RouteCompletion
{
    bool done = false;
    std::optional<QVariant> result;
    std::coroutine_handle<> waiter;

    void complete(std::optional<QVariant> value)
    {
        if (done) return;
        done = true;
        result = std::move(value);
        if (auto handle = std::exchange(waiter, {})) handle.resume();
    }

    struct Awaiter
    {
        RouteCompletion* completion; // kept alive by the awaiting coroutine's parameter
        bool await_ready() const noexcept { return completion->done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { completion->waiter = handle; }
        std::optional<QVariant> await_resume() const { return completion->result; }
    };
};

} // namespace detail

namespace {

// Takes the completion by value so that the coroutine does not depend on the stack.
QCoro::Task<std::optional<QVariant>>
awaitCompletion(std::shared_ptr<detail::RouteCompletion> completion)
{
    // A named awaiter: g++ 12 may destroy a temporary in a co_await expression twice.
    detail::RouteCompletion::Awaiter awaiter{completion.get()};
    std::optional<QVariant> result = co_await awaiter;
    co_return result;
}

constexpr char initialFocusProperty[] = "initialFocus";
// The window's own title, kept on the window before the first screen's title joins it.
constexpr char baseTitleProperty[] = "uiBaseTitle";

// What a stack shows by name: its topmost page's title (the page's windowTitle), or, for a
// page that holds a stack of its own, that stack's.
QString shownTitle(const NavigationStack* stack)
{
    const QList<QWidget*> routes = stack->routes();
    for (qsizetype i = routes.size() - 1; i >= 0; --i) {
        QWidget* route = routes[i];
        if (stack->isDialog(route)) continue;
        if (!route->windowTitle().isEmpty()) return route->windowTitle();
        auto* inner = qobject_cast<NavigationStack*>(route);
        if (!inner) inner = route->findChild<NavigationStack*>();
        return inner ? shownTitle(inner) : QString();
    }
    return {};
}

bool isTabFocusable(const QWidget* w, const QWidget* scope)
{
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() &&
           w->isEnabled() && w->isVisibleTo(scope);
}

// The widgets under scope that Tab visits, in focus-chain order.
QList<QWidget*> tabChain(QWidget* scope)
{
    QList<QWidget*> chain;
    for (QWidget* w = scope->nextInFocusChain(); w && w != scope; w = w->nextInFocusChain()) {
        if (scope->isAncestorOf(w) && isTabFocusable(w, scope)) chain.append(w);
    }
    return chain;
}

constexpr char dialogPanelProperty[] = "uiDialogPanel";

// A panel in the window is announced as what it is, a modal dialog named by its title,
// not as a plain panel: a screen reader then says that the screen behind is out of reach.
class DialogAccessible final : public QAccessibleWidget
{
public:
    explicit DialogAccessible(QWidget* panel) : QAccessibleWidget(panel, QAccessible::Dialog) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.modal = true;
        return s;
    }
};

QAccessibleInterface* dialogPanelAccessible(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->property(dialogPanelProperty).toBool()) return nullptr;
    return new DialogAccessible(widget);
}

class DialogPanel final : public QWidget
{
public:
    DialogPanel(int radius, QWidget* parent) : QWidget(parent), _radius(radius)
    {
        static const bool announced = [] {
            QAccessible::installFactory(dialogPanelAccessible);
            return true;
        }();
        Q_UNUSED(announced);
        setProperty(dialogPanelProperty, true);
        setObjectName(QStringLiteral("uiDialogPanel"));
        // Dialog content is drawn on white whatever theme the page beneath uses.
        QPalette pal = palette();
        pal.setColor(QPalette::Window, theme::surface);
        pal.setColor(QPalette::WindowText, theme::textPrimary);
        pal.setColor(QPalette::Text, theme::textPrimary);
        pal.setColor(QPalette::Base, theme::surface);
        setPalette(pal);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme::surface);
        p.drawRoundedRect(rect(), _radius, _radius);
    }
    // Clicks on the panel must not reach the barrier behind it.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }

private:
    int _radius;
};

// The dim barrier over the whole stack, with the panel centred on it.
class DialogRoute final : public QWidget
{
public:
    DialogRoute(QWidget* content, const DialogOptions& options, NavigationStack* stack)
        : QWidget(stack), _content(content), _stack(stack), _options(options)
    {
        setObjectName(QStringLiteral("uiDialogBarrier"));
        _panel = new DialogPanel(options.radius, this);
        _panel->setAccessibleName(options.accessibleName);
        auto* layout = new QVBoxLayout(_panel);
        layout->setContentsMargins(options.padding, options.padding, options.padding,
                                   options.padding);
        layout->addWidget(content);
    }

    QWidget* panel() const { return _panel; }
    bool dismissible() const { return _options.dismissible; }

    void layoutPanel()
    {
        const int m = theme::dialogMargin;
        const QRect area = rect().adjusted(m, m, -m, -m);
        QSize size;
        if (!_options.fraction.isEmpty()) {
            size = QSize(qRound(width() * _options.fraction.width()),
                         qRound(height() * _options.fraction.height()));
        } else {
            const QSize hint = _panel->sizeHint();
            int w = _options.width > 0 ? _options.width : hint.width();
            if (_options.width <= 0 && _options.maxWidth > 0) w = std::min(w, _options.maxWidth);
            w = std::max(std::min(w, area.width()), 1);
            const int h = _panel->hasHeightForWidth() ? _panel->heightForWidth(w) : hint.height();
            size = QSize(w, h);
        }
        size = size.boundedTo(area.size()).expandedTo(QSize(1, 1));
        QRect r(QPoint(0, 0), size);
        r.moveCenter(rect().center());
        _panel->setGeometry(r);
        update();
    }

protected:
    bool event(QEvent* e) override
    {
        // The content's size hint changed (e.g. an error line appeared).
        if (e->type() == QEvent::LayoutRequest) layoutPanel();
        return QWidget::event(e);
    }
    void resizeEvent(QResizeEvent*) override { layoutPanel(); }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), theme::barrier);
        // A soft shadow: a few widening, faint outlines behind the panel.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF panel = _panel->geometry();
        for (int i = 1; i <= 4; ++i) {
            p.setBrush(theme::softShadow);
            const qreal grow = i * 2.0;
            p.drawRoundedRect(panel.adjusted(-grow, -grow + 3, grow, grow + 3),
                              _options.radius + grow, _options.radius + grow);
        }
    }

    void mousePressEvent(QMouseEvent* e) override
    {
        _pressedOnBarrier = !_panel->geometry().contains(e->position().toPoint());
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        e->accept();
        const bool onBarrier = !_panel->geometry().contains(e->position().toPoint());
        if (std::exchange(_pressedOnBarrier, false) && onBarrier && _options.dismissible &&
            _stack) {
            _stack->closeRoute(_content);
        }
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
    void wheelEvent(QWheelEvent* e) override { e->accept(); }

    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Escape) {
            // Accepted either way: Escape must not reach anything beneath a modal dialog.
            e->accept();
            if (_options.dismissible && _stack) _stack->closeRoute(_content);
            return;
        }
        QWidget::keyPressEvent(e);
    }

    // Tab and Backtab cycle inside the panel: the focus trap of a modal dialog.
    bool focusNextPrevChild(bool next) override
    {
        const QList<QWidget*> chain = tabChain(_panel);
        if (chain.isEmpty()) {
            _panel->setFocus(Qt::OtherFocusReason);
            return true;
        }
        const qsizetype at = chain.indexOf(QApplication::focusWidget());
        qsizetype to = 0;
        if (at < 0)
            to = next ? 0 : chain.size() - 1;
        else
            to = (at + (next ? 1 : chain.size() - 1)) % chain.size();
        chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }

private:
    QPointer<QWidget> _content;
    QPointer<NavigationStack> _stack;
    DialogOptions _options;
    DialogPanel* _panel = nullptr;
    bool _pressedOnBarrier = false;
};

} // namespace

struct NavigationStack::Route
{
    QWidget* key = nullptr;    // page or dialog content; identity only
    QPointer<QWidget> surface; // the page itself, or the DialogRoute
    bool dialog = false;
    bool pinned = false;
    std::shared_ptr<detail::RouteCompletion> completion;
    QPointer<QWidget> savedFocus; // focus to give back when the route is uncovered
    QMetaObject::Connection destroyed;

    QWidget* focusScope() const
    {
        if (!surface) return nullptr;
        return dialog ? static_cast<DialogRoute*>(surface.data())->panel() : surface.data();
    }
};

NavigationStack::NavigationStack(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("uiNavigationStack"));
    installAccessibleRoles();
}

NavigationStack::~NavigationStack()
{
    // Routes go first, so that a coroutine resumed below finds its screen already gone.
    _destroying = true;
    std::vector<std::unique_ptr<Route>> routes = std::move(_routes);
    _routes.clear();
    for (auto& r : routes) {
        disconnect(r->destroyed);
        delete r->surface.data();
    }
    for (auto& r : routes)
        r->completion->complete(std::nullopt);
}

void NavigationStack::push(QWidget* page)
{
    addPage(page);
}

void NavigationStack::pushAndRemoveAll(QWidget* page)
{
    const Snapshot before = snapshot();
    if (!addPage(page)) return;
    // addPage already refreshed the stack; remove everything beneath the new page.
    std::vector<Pending> pending;
    QList<QWidget*> removed;
    for (qsizetype i = indexOf(page) - 1; i >= 0; --i) {
        removed.prepend(_routes[i]->key);
        pending.insert(pending.begin(), detach(i, std::nullopt, true));
    }
    refresh(before);
    finish(std::move(pending), removed);
}

QCoro::Task<std::optional<QVariant>> NavigationStack::pushForResult(QWidget* page)
{
    auto completion = addPage(page);
    if (!completion) {
        completion = std::make_shared<detail::RouteCompletion>();
        completion->complete(std::nullopt);
    }
    return awaitCompletion(std::move(completion));
}

QCoro::Task<std::optional<QVariant>> NavigationStack::showDialog(QWidget* content,
                                                                 DialogOptions options)
{
    NavigationStack* host = options.pinned ? pinnedHost() : this;
    auto completion = host->addDialog(content, options);
    if (!completion) {
        completion = std::make_shared<detail::RouteCompletion>();
        completion->complete(std::nullopt);
    }
    return awaitCompletion(std::move(completion));
}

bool NavigationStack::closeRoute(QWidget* pageOrContent, std::optional<QVariant> result)
{
    const qsizetype i = indexOf(pageOrContent);
    if (i < 0) return false;
    const Snapshot before = snapshot();
    std::vector<Pending> pending;
    pending.push_back(detach(i, std::move(result), true));
    refresh(before);
    finish(std::move(pending), {pageOrContent});
    return true;
}

bool NavigationStack::canPop() const
{
    return std::count_if(_routes.begin(), _routes.end(), [](const auto& r) { return !r->pinned; }) >
           1;
}

bool NavigationStack::pop(std::optional<QVariant> result)
{
    if (!canPop()) return false;
    for (auto it = _routes.rbegin(); it != _routes.rend(); ++it) {
        if (!(*it)->pinned) return closeRoute((*it)->key, std::move(result));
    }
    return false;
}

QList<QWidget*> NavigationStack::routes() const
{
    QList<QWidget*> keys;
    for (const auto& r : _routes)
        keys.append(r->key);
    return keys;
}

QWidget* NavigationStack::topRoute() const
{
    return _routes.empty() ? nullptr : _routes.back()->key;
}

bool NavigationStack::contains(const QWidget* pageOrContent) const
{
    return indexOf(pageOrContent) >= 0;
}

bool NavigationStack::isDialog(const QWidget* pageOrContent) const
{
    const qsizetype i = indexOf(pageOrContent);
    return i >= 0 && _routes[i]->dialog;
}

QWidget* NavigationStack::pageBeneath(const QWidget* pageOrContent) const
{
    for (qsizetype i = indexOf(pageOrContent) - 1; i >= 0; --i) {
        if (!_routes[i]->dialog) return _routes[i]->key;
    }
    return nullptr;
}

NavigationStack* NavigationStack::stackOf(const QWidget* widget)
{
    for (QWidget* p = widget ? widget->parentWidget() : nullptr; p; p = p->parentWidget()) {
        if (auto* stack = qobject_cast<NavigationStack*>(p)) return stack;
    }
    return nullptr;
}

QWidget* NavigationStack::routeOf(const QWidget* widget)
{
    NavigationStack* stack = stackOf(widget);
    if (!stack || stack->_destroying) return nullptr;
    const QWidget* surface = widget;
    while (surface && surface->parentWidget() != stack)
        surface = surface->parentWidget();
    for (const auto& r : stack->_routes) {
        if (r->surface == surface) return r->key;
    }
    return nullptr;
}

bool NavigationStack::isOpen(const QWidget* widget)
{
    if (!widget) return false;
    for (const QWidget* w = widget; NavigationStack* stack = stackOf(w); w = stack) {
        if (!routeOf(w)) return false;
    }
    return true;
}

bool NavigationStack::event(QEvent* event)
{
    // The outermost stack carries the stylesheet for every page, dialog and snack bar on it,
    // the stacks nested in its pages included; it is put on just before the stack is first
    // styled, so that nothing on it is ever drawn without. A nested stack takes no sheet of
    // its own: its pages would be styled anew whenever its root moved, and Qt would give them
    // back the fonts they had before they were pushed.
    if (event->type() == QEvent::Polish && !stackOf(this)) theme::applyStyleSheet(this);
    return QWidget::event(event);
}

void NavigationStack::resizeEvent(QResizeEvent*)
{
    for (const auto& r : _routes) {
        if (r->surface) r->surface->setGeometry(rect());
    }
}

void NavigationStack::showEvent(QShowEvent*)
{
    // Shown after routes were added: give focus to the top one unless it already has it.
    if (_routes.empty()) return;
    _showing = true;
    updateWindowTitle();
    _showing = false;
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !isAncestorOf(focus)) focusInto(*_routes.back());
}

std::shared_ptr<detail::RouteCompletion> NavigationStack::addPage(QWidget* page)
{
    if (!page || _destroying) {
        diag::warning(QStringLiteral("NavigationStack: no page to push"));
        if (page) page->deleteLater();
        return nullptr;
    }
    if (indexOf(page) >= 0) {
        diag::warning(QStringLiteral("NavigationStack: page is already on the stack"));
        return nullptr;
    }
    const Snapshot before = snapshot();
    auto route = std::make_unique<Route>();
    route->key = page;
    route->surface = page;
    route->completion = std::make_shared<detail::RouteCompletion>();
    page->setParent(this);
    page->setGeometry(rect());
    route->destroyed =
        connect(page, &QObject::destroyed, this, [this, page] { keyDestroyed(page); });
    auto completion = route->completion;
    _routes.insert(_routes.begin() + insertionIndex(false), std::move(route));
    refresh(before);
    emit routesChanged();
    return completion;
}

std::shared_ptr<detail::RouteCompletion> NavigationStack::addDialog(QWidget* content,
                                                                    const DialogOptions& options)
{
    if (!content || _destroying) {
        diag::warning(QStringLiteral("NavigationStack: no dialog content to show"));
        if (content) content->deleteLater();
        return nullptr;
    }
    if (indexOf(content) >= 0) {
        diag::warning(QStringLiteral("NavigationStack: dialog content is already on the stack"));
        return nullptr;
    }
    const Snapshot before = snapshot();
    auto route = std::make_unique<Route>();
    route->key = content;
    route->dialog = true;
    route->pinned = options.pinned;
    route->completion = std::make_shared<detail::RouteCompletion>();
    auto* surface = new DialogRoute(content, options, this);
    surface->setGeometry(rect());
    route->surface = surface;
    route->destroyed =
        connect(content, &QObject::destroyed, this, [this, content] { keyDestroyed(content); });
    auto completion = route->completion;
    _routes.insert(_routes.begin() + insertionIndex(options.pinned), std::move(route));
    refresh(before);
    emit routesChanged();
    return completion;
}

NavigationStack* NavigationStack::pinnedHost()
{
    NavigationStack* host = this;
    while (NavigationStack* outer = stackOf(host))
        host = outer;
    return host;
}

qsizetype NavigationStack::indexOf(const QWidget* key) const
{
    if (!key) return -1;
    for (size_t i = 0; i < _routes.size(); ++i) {
        if (_routes[i]->key == key) return qsizetype(i);
    }
    return -1;
}

qsizetype NavigationStack::insertionIndex(bool pinned) const
{
    if (pinned) return qsizetype(_routes.size());
    qsizetype i = qsizetype(_routes.size());
    while (i > 0 && _routes[i - 1]->pinned)
        --i;
    return i;
}

NavigationStack::Pending NavigationStack::detach(qsizetype index, std::optional<QVariant> result,
                                                 bool deleteWidget)
{
    std::unique_ptr<Route> route = std::move(_routes[index]);
    _routes.erase(_routes.begin() + index);
    disconnect(route->destroyed);
    if (route->surface) {
        route->surface->hide();
        if (deleteWidget) route->surface->deleteLater();
    }
    return {route->completion, std::move(result)};
}

void NavigationStack::keyDestroyed(QWidget* key)
{
    const qsizetype i = indexOf(key);
    if (i < 0 || _destroying) return;
    const Snapshot before = snapshot();
    // A destroyed page is its own surface; a destroyed dialog content leaves its barrier.
    const bool deleteSurface = _routes[i]->dialog;
    std::vector<Pending> pending;
    pending.push_back(detach(i, std::nullopt, deleteSurface));
    refresh(before);
    finish(std::move(pending), {key});
}

NavigationStack::Snapshot NavigationStack::snapshot() const
{
    Snapshot s;
    if (!_routes.empty()) s.top = _routes.back()->surface;
    s.focus = QApplication::focusWidget();
    return s;
}

void NavigationStack::refresh(const Snapshot& before)
{
    // Only the topmost page and what lies above it are shown; beneath the topmost dialog
    // nothing takes input (the barrier takes clicks, disabling keeps keyboard and
    // assistive tools out).
    qsizetype topPage = 0;
    for (size_t i = 0; i < _routes.size(); ++i) {
        if (!_routes[i]->dialog) topPage = qsizetype(i);
    }
    qsizetype blocker = -1;
    for (qsizetype i = qsizetype(_routes.size()) - 1; i >= topPage; --i) {
        if (_routes[i]->dialog) {
            blocker = i;
            break;
        }
    }
    for (size_t i = 0; i < _routes.size(); ++i) {
        QWidget* s = _routes[i]->surface;
        if (!s) continue;
        const bool visible = qsizetype(i) >= topPage;
        s->setGeometry(rect());
        s->setEnabled(!(visible && qsizetype(i) < blocker));
        s->setVisible(visible);
    }
    for (const auto& r : _routes) {
        if (r->surface) r->surface->raise();
    }
    // Overlays that are not routes (a snack bar on a top-level stack) stay in front.
    for (QObject* child : children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow()) continue;
        const bool isRoute = std::any_of(_routes.begin(), _routes.end(),
                                         [w](const auto& r) { return r->surface == w; });
        if (!isRoute && !w->isHidden()) w->raise();
    }

    Route* top = _routes.empty() ? nullptr : _routes.back().get();
    QWidget* topSurface = top ? top->surface.data() : nullptr;
    if (topSurface == before.top.data()) return;
    // The window's title names the screen, so that a screen reader says which one opened.
    if (top && !top->dialog) updateWindowTitle();
    // The previous top is now covered: remember where its focus was.
    for (const auto& r : _routes) {
        if (r->surface == before.top && before.focus && r->surface &&
            r->surface->isAncestorOf(before.focus)) {
            r->savedFocus = before.focus;
        }
    }
    if (top) focusInto(*top);
}

void NavigationStack::updateWindowTitle()
{
    NavigationStack* outer = pinnedHost();
    QWidget* window = outer->window();
    // A stack not yet in a shown window (a page being built) leaves titles alone: the window
    // takes its title when it shows.
    if (!window || !window->isVisible()) return;
    QVariant base = window->property(baseTitleProperty);
    if (!base.isValid()) {
        base = window->windowTitle();
        window->setProperty(baseTitleProperty, base);
    }
    const QString screen = shownTitle(outer);
    const QString own = base.toString();
    QString title = own;
    if (!screen.isEmpty()) title = own.isEmpty() ? screen : screen + QStringLiteral(" – ") + own;
    if (window->windowTitle() == title) return;
    window->setWindowTitle(title);
    QAccessibleEvent renamed(window, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
    // A window's new name is not said by every screen reader (a window just shown is, with
    // its name): the screen that opens in a shown window says its name itself.
    if (!screen.isEmpty() && window->isActiveWindow() && !_showing) announce(window, screen);
}

void NavigationStack::focusInto(Route& route)
{
    QWidget* scope = route.focusScope();
    // A stack that is not shown must not pull focus away from what is.
    if (!scope || !scope->isVisible()) return;
    if (route.savedFocus && scope->isAncestorOf(route.savedFocus) &&
        isTabFocusable(route.savedFocus, scope)) {
        route.savedFocus->setFocus(Qt::OtherFocusReason);
        return;
    }
    const QList<QWidget*> chain = tabChain(scope);
    for (QWidget* w : chain) {
        if (w->property(initialFocusProperty).toBool()) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    if (!chain.isEmpty())
        chain.first()->setFocus(Qt::OtherFocusReason);
    else
        scope->setFocus(Qt::OtherFocusReason);
}

void NavigationStack::finish(std::vector<Pending> pending, const QList<QWidget*>& removed)
{
    // Listeners may close or delete this stack; the completions do not depend on it.
    QPointer<NavigationStack> self(this);
    for (QWidget* key : removed) {
        if (!self) break;
        emit routeRemoved(key);
    }
    if (self) emit routesChanged();
    for (auto& [completion, result] : pending)
        completion->complete(std::move(result));
}

NavigationStack* stackOf(const QWidget* widget)
{
    return NavigationStack::stackOf(widget);
}

void setInitialFocus(QWidget* control)
{
    control->setProperty(initialFocusProperty, true);
}

void setScreenTitle(QWidget* page, const QString& title)
{
    page->setWindowTitle(title);
    if (NavigationStack* stack = NavigationStack::stackOf(page)) stack->updateWindowTitle();
}

bool closeRouteOf(const QWidget* widgetInRoute, std::optional<QVariant> result)
{
    NavigationStack* stack = NavigationStack::stackOf(widgetInRoute);
    QWidget* key = NavigationStack::routeOf(widgetInRoute);
    return stack && key && stack->closeRoute(key, std::move(result));
}

} // namespace ui
