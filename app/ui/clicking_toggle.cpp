/*
 * Gives marked buttons an accessible interface whose press and toggle actions both call click().
 * Marking stores the role in a dynamic property and installs the factory once for the process.
 * When Qt asks for an object's interface, the factory looks for that property and builds one only
 * for a button that has it.
 */
#include "ui/clicking_toggle.h"

#include <QAbstractButton>
#include <QAccessibleWidget>

namespace {

constexpr char roleProperty[] = "accessibleToggleClicksRole";

class ClickingToggle final : public QAccessibleWidget
{
public:
    ClickingToggle(QAbstractButton* button, QAccessible::Role role)
        : QAccessibleWidget(button, role)
    {
    }

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        // A name set on the widget wins; the button's text, without its mnemonic marks, is only
        // the fallback.
        if (t == QAccessible::Name && text.isEmpty()) {
            text = button()->text();
            text.remove(QLatin1Char('&'));
        }
        return text;
    }

    QAccessible::State state() const override
    {
        // The base class knows only general widget state, so the button's own flags are added
        // here.
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = button()->isCheckable();
        s.checked = button()->isChecked();
        s.pressed = button()->isDown();
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names{pressAction(), toggleAction()};
        names += QAccessibleWidget::actionNames();
        return names;
    }

    void doAction(const QString& name) override
    {
        if (name == pressAction() || name == toggleAction()) {
            if (button()->isEnabled()) button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* clickingToggleFactory(const QString&, QObject* object)
{
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (!button) return nullptr;
    const QVariant role = button->property(roleProperty);
    // An unmarked button gets null, which leaves it to the other factories and Qt's own interface.
    if (!role.isValid()) return nullptr;
    return new ClickingToggle(button, QAccessible::Role(role.toInt()));
}

} // namespace

namespace ui {

void makeAccessibleTogglesClick(QAbstractButton* button, QAccessible::Role role)
{
    static const bool installed = [] {
        QAccessible::installFactory(clickingToggleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    button->setProperty(roleProperty, int(role));
}

} // namespace ui
