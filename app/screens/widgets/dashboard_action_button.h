#pragma once
// A full-width button of the account card: an icon, the label and a chevron at the right
// end, on a blue gradient or a solid blue. The icon may carry a small red "!" badge. Its
// text is its accessible name; Tab reaches it, Space and Enter press it.

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QString>

class DashboardActionButton : public QAbstractButton
{
    Q_OBJECT
public:
    // A gradient runs from `from` on the left to `to` on the right; equal colours are solid.
    DashboardActionButton(const QString& text, const QString& iconName, QColor from, QColor to,
                          bool badge, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPixmap _icon;
    QPixmap _chevron;
    QColor _from;
    QColor _to;
    bool _badge;
    bool _hovered = false;
};
