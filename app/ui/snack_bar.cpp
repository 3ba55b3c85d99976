/*
 * Shows one message at a time over a window and ties its life to a route. showSnackBar dismisses
 * the bar in place, makes the new one a child of the window, connects it to its anchor and then
 * starts its timer. The timer running out, the anchor being destroyed and its route being removed
 * all end in dismiss(), which acts once. No list of bars is kept: currentSnackBar searches the
 * window's children.
 */
#include "ui/snack_bar.h"

#include "ui/accessibility.h"
#include "ui/navigation_stack.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace ui {

namespace {

// The route whose closing ends a message raised by screen: screen's own route, except
// that a dialog's message belongs to the page beneath the dialog (or to the stack itself).
QWidget* anchorFor(QWidget* screen)
{
    NavigationStack* stack = NavigationStack::stackOf(screen);
    QWidget* route = NavigationStack::routeOf(screen);
    // Outside any route the screen itself is the anchor.
    if (!stack || !route) return screen;
    if (!stack->isDialog(route)) return route;
    if (QWidget* page = stack->pageBeneath(route)) return page;
    return stack;
}

} // namespace

SnackBar::SnackBar(QWidget* window, QWidget* anchor, const QString& text, const QColor& background)
    : QWidget(window), _background(background), _anchor(anchor)
{
    setObjectName(QStringLiteral("uiSnackBar"));
    setAttribute(Qt::WA_StyledBackground, false);
    _label = new QLabel(text, this);
    // Keeps text that looks like markup, such as "<b>", literal.
    _label->setTextFormat(Qt::PlainText);
    _label->setWordWrap(true);
    _label->setFont(theme::font(theme::bodySize, QFont::Medium));
    QPalette pal = _label->palette();
    pal.setColor(QPalette::WindowText, theme::snackBarText);
    _label->setPalette(pal);
    _label->setAccessibleName(text);
    setAccessibleName(text);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 14, 20, 14);
    layout->addWidget(_label);

    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &SnackBar::dismiss);
    window->installEventFilter(this);
}

QString SnackBar::text() const
{
    return _label->text();
}

void SnackBar::dismiss()
{
    if (_dismissed) return;
    // Set first, so that a slot calling dismiss() again returns at once and currentSnackBar passes
    // over this bar while it awaits deletion.
    _dismissed = true;
    _timer->stop();
    hide();
    // Deferred, as the call may come from a signal of the bar's own timer.
    deleteLater();
    emit dismissed();
}

void SnackBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_background);
    p.drawRoundedRect(rect(), theme::snackBarRadius, theme::snackBarRadius);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

void SnackBar::place()
{
    QWidget* window = parentWidget();
    const int m = theme::snackBarMargin;
    // The window's width outranks the 320 minimum: at 1000 wide a short text gets 320 and starts
    // at x 340, at 300 wide it gets 252. The floor of 1 covers windows narrower than both margins.
    const int available = std::max(window->width() - 2 * m, 1);
    const int w = std::min({std::max(sizeHint().width(), 320), theme::snackBarMaxWidth, available});
    // Wrapped text grows taller as it narrows, so the width has to be settled first.
    const int h = hasHeightForWidth() ? heightForWidth(w) : sizeHint().height();
    setGeometry((window->width() - w) / 2, window->height() - m - h, w, h);
    raise();
}

void SnackBar::watchAnchor()
{
    // Every stack from the anchor outwards can take its route away.
    connect(_anchor, &QObject::destroyed, this, &SnackBar::dismiss);
    // The walk ends when stackOf() finds no further stack around s.
    for (NavigationStack* s = NavigationStack::stackOf(_anchor); s;
         s = NavigationStack::stackOf(s)) {
        connect(s, &NavigationStack::routeRemoved, this, &SnackBar::checkAnchor);
    }
}

void SnackBar::checkAnchor()
{
    // The signal may concern another route, such as a dialog closing above the anchor, so the
    // anchor's own state decides.
    if (!_anchor || !NavigationStack::isOpen(_anchor)) dismiss();
}

SnackBar* showSnackBar(QWidget* screen, const QString& text, const QColor& background,
                       std::chrono::milliseconds duration)
{
    if (!screen || !NavigationStack::isOpen(screen)) return nullptr;
    QWidget* window = screen->window();
    if (SnackBar* shown = currentSnackBar(window)) shown->dismiss();

    auto* bar = new SnackBar(window, anchorFor(screen), text, background);
    bar->watchAnchor();
    bar->place();
    bar->show();
    bar->raise();
    // A zero or negative duration becomes 1 ms, so the bar still goes by its timer.
    bar->_timer->start(std::max(duration, std::chrono::milliseconds(1)));

    // Screen readers speak the message without it taking focus.
    announce(window, text);
    // The window owns the bar, which deletes itself once dismissed; a caller keeping the pointer
    // needs a QPointer.
    return bar;
}

SnackBar* currentSnackBar(const QWidget* window)
{
    if (!window) return nullptr;
    const auto bars = window->findChildren<SnackBar*>(Qt::FindDirectChildrenOnly);
    for (SnackBar* bar : bars) {
        // A replaced bar remains a child until the event loop deletes it.
        if (!bar->isDismissed()) return bar;
    }
    return nullptr;
}

} // namespace ui
