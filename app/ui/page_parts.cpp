/*
 * Builds the widgets that card-style pages are put together from, each a free function that
 * creates one part, styles it and returns it. Parts are created under the given parent, which then
 * owns them, and no state is kept between calls. Placing a part in a layout is left to the caller,
 * and only the top bar has behaviour of its own: its arrow closes the page.
 */
#include "ui/page_parts.h"

#include "ui/accessibility.h"
#include "ui/icons.h"
#include "ui/labels.h"
#include "ui/navigation_stack.h"
#include "ui/theme.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui {

using namespace ui::theme;

QWidget* pageTopBar(QWidget* page, const QString& title, const QString& objectName)
{
    auto* bar = new QWidget(page);
    bar->setObjectName(objectName);
    bar->setProperty("pageTopBar", true);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(64);
    auto* row = new QGridLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    auto* back = iconButton(icons::icon(QStringLiteral("chevron_left"), onPrimary, 24),
                            QObject::tr("Back"), bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setIconSize(QSize(24, 24));
    back->setFixedSize(44, 44);
    // With page as context, the connection ends when the page is destroyed, so the captured
    // pointer is not used after that. The stack is looked up at click time, so the bar can be
    // built before the page is pushed. No result is passed, so a pushForResult() caller gets
    // nothing.
    QObject::connect(back, &QToolButton::clicked, page, [page] {
        if (NavigationStack* stack = stackOf(page)) stack->closeRoute(page);
    });
    auto* label = makeLabel(title, font(20, QFont::Bold), onPrimary, bar);
    label->setObjectName(QStringLiteral("screenTitle"));
    label->setAlignment(Qt::AlignCenter);
    // Spanning all three columns centres the title on the whole bar, not on the space beside the
    // arrow, which shares cell 0.
    row->addWidget(label, 0, 0, 1, 3);
    row->addWidget(back, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    row->setColumnStretch(1, 1);
    return bar;
}

QFrame* pageCard(const QString& objectName, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(objectName);
    frame->setProperty("settingsCard", true);
    return frame;
}

QVBoxLayout* cardColumn(QFrame* card, int spacing)
{
    // This installs the layout on the card, and a widget takes only one, so call it once per card.
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(spacing);
    return column;
}

QLabel* cardHeading(const QString& text, QWidget* parent, int sizeDelta)
{
    return makeLabel(text, font(titleSize + sizeDelta, QFont::Bold), textPrimary, parent);
}

QLabel* cardExplanation(const QString& text, QWidget* parent)
{
    auto* label = makeLabel(text, font(bodySize - 1), textSecondary, parent);
    label->setWordWrap(true);
    return label;
}

QLabel* fieldErrorLine(const QString& objectName, QWidget* parent)
{
    auto* label = makeLabel(QString(), font(bodySize - 1, QFont::Medium), errorRed, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    // While hidden it takes no room in a layout; setting a text does not show it, so show it as
    // well.
    label->hide();
    return label;
}

QLineEdit* pageField(const QString& objectName, const QString& accessibleName, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setProperty("settingsField", true);
    edit->setAccessibleName(accessibleName);
    return edit;
}

} // namespace ui
