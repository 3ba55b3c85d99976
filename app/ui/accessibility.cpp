#include "ui/accessibility.h"

#include "ui/theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>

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

} // namespace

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
