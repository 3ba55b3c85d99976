#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

class QWidget;

namespace ui {

// A label in the given type and colour; its text is what a screen reader reads. Always plain
// text: no markup or entity in it is ever interpreted.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);

// How a data label fits a value that is wider than its room.
enum class Fit {
    Elide,       // one line, cut with an ellipsis; the whole value in tooltip and accessible name
    Wrap,        // as many lines as it needs, broken between words
    WrapAnywhere // as many lines as it needs, broken anywhere (values without blanks)
};

// A label that shows a stored value (a password, a name, a phone number, a record value):
// always plain text, selectable and copyable with the mouse and the keyboard (a Tab stop).
// Whatever is displayed, copying and assistive technology get the value itself.
class DataLabel : public QLabel
{
    Q_OBJECT
public:
    DataLabel(const QString& value, Fit fit, QWidget* parent = nullptr);

    QString value() const { return _value; }
    void setValue(const QString& value);
    Fit fit() const { return _fit; }
    // Whether the label shows less than the whole value (cut with an ellipsis).
    bool elided() const;
    // A secret value (a password, a PIN) is copied marked as one and cleared from the
    // clipboard again after a while, as the copy buttons do; selecting it offers nothing to
    // the primary selection, and it cannot be dragged out.
    void setSecret(bool secret);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void _showFitting();
    void _offerSelection();
    void _copy();
    // The part of the value the user selected, or all of it when nothing or everything is.
    QString _copyText() const;

    QString _value;
    Fit _fit;
    bool _secret = false;
    bool _selectionKept = false;
};

DataLabel* makeDataLabel(const QString& value, const QFont& font, const QColor& colour,
                         QWidget* parent, Fit fit = Fit::Elide);

} // namespace ui
