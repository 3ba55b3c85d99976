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

QString buttonSheet(ButtonKind kind)
{
    using namespace theme;
    const QString focus = QStringLiteral("QPushButton:focus { border: 2px solid %1; }")
                              .arg(css(kind == ButtonKind::Primary ? primaryPressed : primary));
    const QString base = QStringLiteral("QPushButton { border-radius: %1px; padding: 0 18px; "
                                        "min-height: %2px; font-size: %3px; }")
                             .arg(buttonRadius)
                             .arg(buttonHeight)
                             .arg(bodySize);
    switch (kind) {
    case ButtonKind::Primary:
    case ButtonKind::Destructive: {
        const QColor fill = kind == ButtonKind::Primary ? primary : errorRed;
        const QColor down = kind == ButtonKind::Primary ? primaryPressed : errorRedPressed;
        return base +
               QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                              "font-weight: 600; }"
                              "QPushButton:hover, QPushButton:pressed { background: %2; }"
                              "QPushButton:disabled { background: %3; }")
                   .arg(css(fill), css(down), css(outline)) +
               QStringLiteral("QPushButton:focus { border: 2px solid %1; }").arg(css(textPrimary));
    }
    case ButtonKind::Text:
    case ButtonKind::QuietText:
    case ButtonKind::DangerText: {
        const QColor ink = kind == ButtonKind::Text        ? textPrimary
                           : kind == ButtonKind::QuietText ? textSecondary
                                                           : errorRed;
        const QString weight =
            kind == ButtonKind::DangerText ? QStringLiteral("700") : QStringLiteral("500");
        return base +
               QStringLiteral("QPushButton { background: transparent; color: %1; border: "
                              "2px solid transparent; font-weight: %2; }"
                              "QPushButton:hover, QPushButton:pressed { background: %3; }"
                              "QPushButton:disabled { color: %4; }")
                   .arg(css(ink), weight, css(hover), css(outline)) +
               focus;
    }
    case ButtonKind::Outlined:
        return base +
               QStringLiteral("QPushButton { background: transparent; color: %1; border: "
                              "1px solid %2; font-weight: 500; }"
                              "QPushButton:hover, QPushButton:pressed { background: %3; }"
                              "QPushButton:disabled { color: %2; }")
                   .arg(css(textPrimary), css(outline), css(hover)) +
               focus;
    }
    return base;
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
    button->setStyleSheet(buttonSheet(kind));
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
