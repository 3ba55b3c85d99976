#include "ui/accessibility.h"

#include "ui/theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>

namespace ui {

namespace {

// Enter presses a focused tool button as it does a focused push button.
class IconButton final : public QToolButton
{
public:
    using QToolButton::QToolButton;

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == 0) {
            e->accept();
            click();
            return;
        }
        QToolButton::keyPressEvent(e);
    }
};

QString stripMnemonic(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text.trimmed();
}

// The stylesheet picks a button's look by this property.
const char* kindName(ButtonKind kind)
{
    switch (kind) {
    case ButtonKind::Primary:
        return "primary";
    case ButtonKind::Destructive:
        return "destructive";
    case ButtonKind::Text:
        return "text";
    case ButtonKind::QuietText:
        return "quietText";
    case ButtonKind::DangerText:
        return "dangerText";
    case ButtonKind::Outlined:
        return "outlined";
    case ButtonKind::Glass:
        return "glass";
    }
    return "text";
}

bool isNamed(const QWidget* w, const QList<QLabel*>& labels)
{
    if (!w->accessibleName().trimmed().isEmpty() || !w->toolTip().trimmed().isEmpty()) return true;
    if (auto* b = qobject_cast<const QAbstractButton*>(w); b && !stripMnemonic(b->text()).isEmpty())
        return true;
    if (auto* g = qobject_cast<const QGroupBox*>(w); g && !stripMnemonic(g->title()).isEmpty())
        return true;
    return std::any_of(labels.begin(), labels.end(), [w](const QLabel* l) {
        return l->buddy() == w && !stripMnemonic(l->text()).isEmpty();
    });
}

// Qt's own inner parts of composite controls are named through the control itself.
bool isInnerPart(const QWidget* w, const QWidget* root)
{
    if (w->objectName().startsWith(QLatin1String("qt_"))) return true;
    for (const QWidget* p = w->parentWidget(); p && p != root->parentWidget();
         p = p->parentWidget()) {
        if (qobject_cast<const QAbstractSpinBox*>(p) || qobject_cast<const QComboBox*>(p) ||
            qobject_cast<const QAbstractItemView*>(p))
            return true;
    }
    return false;
}

constexpr char announcerName[] = "uiAnnouncer";
// How long a message stays in the tree after it was said, for a reader that looks again.
constexpr int announcerShownMs = 3000;

// One message, said as it is shown: a notification is what a screen reader speaks on
// showing, without moving its focus. Each message has its own, so that one said right after
// another is not read with the later text; it goes a little later.
class Announcer final : public QWidget
{
public:
    Announcer(QWidget* window, const QString& text) : QWidget(window)
    {
        setObjectName(QLatin1String(announcerName));
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(0, 0, 1, 1);
        setAccessibleName(text);
        QTimer::singleShot(announcerShownMs, this, [this] {
            hide();
            deleteLater();
        });
        show();
    }

protected:
    void paintEvent(QPaintEvent*) override {}
};

class AnnouncerAccessible final : public QAccessibleWidget
{
public:
    explicit AnnouncerAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Notification) {}
};

// A stacked widget is only layout: it is announced as a plain container, which screen
// readers pass over, rather than as a "layered pane" spoken on every focus move into it.
class PlainStackAccessible final : public QAccessibleWidget
{
public:
    explicit PlainStackAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Client) {}
};

// The application's window: a plain widget that is a window is announced as one (a frame),
// so that a screen reader says its title, and its title's changes as screens open.
class AppWindowAccessible final : public QAccessibleWidget
{
public:
    explicit AppWindowAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Client) {}
    // Asked each time: a stack made on its own may be put into a window later.
    QAccessible::Role role() const override
    {
        return widget()->isWindow() ? QAccessible::Window : QAccessible::Client;
    }
};

bool isPlainWindow(const QWidget* widget)
{
    const char* name = widget->metaObject()->className();
    return qstrcmp(name, "MainWindow") == 0 || qstrcmp(name, "ui::NavigationStack") == 0;
}

QAccessibleInterface* accessibleRoles(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (isPlainWindow(widget)) return new AppWindowAccessible(widget);
    if (auto* a = dynamic_cast<Announcer*>(widget)) return new AnnouncerAccessible(a);
    if (qobject_cast<QStackedWidget*>(widget) && widget->accessibleName().isEmpty())
        return new PlainStackAccessible(widget);
    return nullptr;
}

// Keeps a current item in a list and tells the screen reader about it on focus.
class CurrentItemKeeper final : public QObject
{
public:
    explicit CurrentItemKeeper(QAbstractItemView* view) : QObject(view), _view(view)
    {
        view->installEventFilter(this);
        if (QAbstractItemModel* model = view->model()) {
            connect(model, &QAbstractItemModel::modelReset, this, &CurrentItemKeeper::ensure);
            connect(model, &QAbstractItemModel::rowsInserted, this, &CurrentItemKeeper::ensure);
            connect(model, &QAbstractItemModel::rowsRemoved, this, &CurrentItemKeeper::ensure);
            connect(model, &QAbstractItemModel::layoutChanged, this, &CurrentItemKeeper::ensure);
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The type first: a view being destroyed still sends focus news, and its pointer must
        // not be looked at then.
        if (event->type() == QEvent::FocusIn && watched == _view) {
            ensure();
            // After the view's own focus news, so that the item is the last word.
            QTimer::singleShot(0, this, &CurrentItemKeeper::speak);
        }
        return false;
    }

private:
    void ensure()
    {
        QAbstractItemModel* model = _view ? _view->model() : nullptr;
        // Only for a focused list: a view that makes an item current says so to screen
        // readers, which would take their focus from where the person is (a search field).
        if (!model || !_view->selectionModel() || !_view->hasFocus() ||
            _view->currentIndex().isValid())
            return;
        const QModelIndex first = model->index(0, 0, _view->rootIndex());
        if (first.isValid())
            _view->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    }

    void speak()
    {
        if (!_view || !_view->hasFocus() || !_view->currentIndex().isValid()) return;
        QAccessibleEvent focus(_view, QAccessible::Focus);
        focus.setChild(_view->currentIndex().row());
        QAccessible::updateAccessibility(&focus);
    }

    QPointer<QAbstractItemView> _view;
};

} // namespace

void installAccessibleRoles()
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleRoles);
        return true;
    }();
    Q_UNUSED(installed);
}

void announce(QWidget* context, const QString& text)
{
    if (!context || text.trimmed().isEmpty()) return;
    if (!context->isVisible()) {
        // Raised while its screen is still being opened: said once the screen is shown.
        QPointer<QWidget> later(context);
        QTimer::singleShot(300, context, [later, text] {
            if (later && later->isVisible()) announce(later, text);
        });
        return;
    }
    new Announcer(context->window(), text.trimmed());
}

void keepCurrentItem(QAbstractItemView* view)
{
    if (view) new CurrentItemKeeper(view);
}

void styleButton(QPushButton* button, ButtonKind kind)
{
    theme::setStyleProperty(button, "kind", QString::fromLatin1(kindName(kind)));
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoDefault(true); // Enter presses the focused button
    button->setCursor(Qt::PointingHandCursor);
}

QPushButton* textButton(const QString& text, ButtonKind kind, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    styleButton(button, kind);
    return button;
}

QToolButton* iconButton(const QIcon& icon, const QString& tooltipAndName, QWidget* parent)
{
    auto* button = new IconButton(parent);
    button->setIcon(icon);
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tooltipAndName);
    button->setAccessibleName(tooltipAndName);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QList<QWidget*> checkAccessibleNames(QWidget* root)
{
    QList<QWidget*> unnamed;
    if (!root) return unnamed;
    const QList<QLabel*> labels = root->findChildren<QLabel*>();
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    for (QWidget* w : all) {
        const bool control =
            w->focusPolicy() != Qt::NoFocus || qobject_cast<QAbstractButton*>(w) != nullptr;
        if (!control || (w != root && w->isWindow())) continue; // popups are checked on their own
        if (w->focusProxy() || isInnerPart(w, root)) continue;
        // A plain scroll area is a container; the controls inside it are checked themselves.
        if (qobject_cast<QScrollArea*>(w)) continue;
        if (!isNamed(w, labels)) unnamed.append(w);
    }
    return unnamed;
}

} // namespace ui
