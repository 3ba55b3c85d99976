#include "ui/labels.h"

#include "ui/secret_clipboard.h"
#include "ui/secret_field.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>

namespace ui {

namespace {

constexpr QChar breakHere{0x200B}; // zero-width space: a line may break there

void paint(QLabel* label, const QFont& font, const QColor& colour)
{
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// A break opportunity after every character (code point), never inside a surrogate pair.
QString breakable(const QString& value)
{
    QString shown;
    shown.reserve(value.size() * 2);
    for (qsizetype i = 0; i < value.size(); ++i) {
        shown.append(value.at(i));
        if (value.at(i).isHighSurrogate() && i + 1 < value.size()) shown.append(value.at(++i));
        shown.append(breakHere);
    }
    return shown;
}

} // namespace

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    paint(label, font, colour);
    return label;
}

DataLabel::DataLabel(const QString& value, Fit fit, QWidget* parent) : QLabel(parent), _fit(fit)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(fit != Fit::Elide);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A click or Tab gives the keyboard to the label (for Ctrl+A, Shift+arrows, Ctrl+C), so
    // that a value can be copied without a mouse too (see setValue).
    setContextMenuPolicy(Qt::DefaultContextMenu);
    if (fit == Fit::Elide) setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setValue(value);
}

void DataLabel::setValue(const QString& value)
{
    _value = value;
    setToolTip(value);
    setAccessibleName(value);
    // An empty value has nothing to select: no stop for the keyboard either.
    setFocusPolicy(value.isEmpty() ? Qt::NoFocus : Qt::StrongFocus);
    _showFitting();
    updateGeometry();
}

bool DataLabel::elided() const
{
    return _fit == Fit::Elide && text() != _value;
}

QSize DataLabel::sizeHint() const
{
    if (_fit != Fit::Elide) return QLabel::sizeHint();
    const QFontMetrics metrics(font());
    const QMargins m = contentsMargins();
    return QSize(metrics.horizontalAdvance(_value) + 2 * margin() + m.left() + m.right() + 2,
                 metrics.height() + 2 * margin() + m.top() + m.bottom());
}

QSize DataLabel::minimumSizeHint() const
{
    if (_fit != Fit::Elide) return QLabel::minimumSizeHint();
    return QSize(QFontMetrics(font()).horizontalAdvance(QChar(0x2026)) * 3, sizeHint().height());
}

void DataLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    if (_fit == Fit::Elide) {
        _showFitting();
        return;
    }
    // Nested layouts may size a wrapped label by its height at another width; at its own
    // width it keeps at least the height of all its lines, so that none is cut off.
    const int needed = heightForWidth(width());
    if (needed > 0 && minimumHeight() != needed) setMinimumHeight(needed);
}

void DataLabel::_showFitting()
{
    switch (_fit) {
    case Fit::Wrap:
        setText(_value);
        break;
    case Fit::WrapAnywhere:
        setText(breakable(_value));
        break;
    case Fit::Elide: {
        const QMargins m = contentsMargins();
        const int room = width() - 2 * margin() - m.left() - m.right();
        // Before the first layout the label has no width yet: show the whole value.
        const QString shown = isVisible() || testAttribute(Qt::WA_Resized)
                                  ? QFontMetrics(font()).elidedText(_value, Qt::ElideRight, room)
                                  : _value;
        if (shown != text()) setText(shown);
        break;
    }
    }
}

void DataLabel::setSecret(bool secret)
{
    _secret = secret;
    if (secret && !_selectionKept) {
        _selectionKept = true;
        keepOffPrimarySelection(this, [this] { return _secret; });
    }
}

QString DataLabel::_copyText() const
{
    const QString selected = selectedText();
    QString shown = text();
    if (_fit == Fit::WrapAnywhere) shown.remove(breakHere);
    QString part = selected;
    if (_fit == Fit::WrapAnywhere) part.remove(breakHere);
    // An ellipsis stands for what is cut: copying it gives the whole value.
    if (part.isEmpty() || part == shown || (elided() && part.contains(QChar(0x2026))))
        return _value;
    return part;
}

void DataLabel::_copy()
{
    // A secret goes through the clipboard that marks it and clears it again.
    if (_secret)
        SecretClipboard::instance().copy(_copyText(), true);
    else
        QApplication::clipboard()->setText(_copyText());
}

void DataLabel::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        _copy();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
    _offerSelection();
}

void DataLabel::mousePressEvent(QMouseEvent* event)
{
    // Dragging a selection out would carry what is drawn (break marks, an ellipsis) instead
    // of the value, and a secret past the secret clipboard: a press starts a new selection.
    if ((_secret || text() != _value) && hasSelectedText()) setSelection(0, 0);
    QLabel::mousePressEvent(event);
}

void DataLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    _offerSelection();
}

void DataLabel::_offerSelection()
{
    // Where the system offers the selection for pasting with the middle button, the label
    // offers what it drew; it must be the value's part, as for a copy.
    // A secret is offered nowhere but through the secret clipboard.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!_secret && clipboard->supportsSelection() && hasSelectedText() && text() != _value)
        clipboard->setText(_copyText(), QClipboard::Selection);
}

void DataLabel::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(tr("Copy"), this, [this] { _copy(); });
    menu.addAction(tr("Select All"), this, [this] { setSelection(0, int(text().size())); });
    menu.exec(event->globalPos());
}

DataLabel* makeDataLabel(const QString& value, const QFont& font, const QColor& colour,
                         QWidget* parent, Fit fit)
{
    auto* label = new DataLabel(value, fit, parent);
    paint(label, font, colour);
    return label;
}

} // namespace ui
