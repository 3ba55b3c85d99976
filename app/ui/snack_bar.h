#pragma once
// A transient message at the bottom of the window, shown only while the screen that
// raised it is open.

#include "ui/theme.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>

class QLabel;
class QTimer;

namespace ui {

inline constexpr std::chrono::milliseconds snackBarDefaultDuration{4000};

class SnackBar final : public QWidget
{
    Q_OBJECT

public:
    QString text() const;
    QColor background() const { return _background; }
    // The route whose closing takes the message away (see showSnackBar).
    QWidget* anchor() const { return _anchor; }
    bool isDismissed() const { return _dismissed; }
    // Hides the message at once and deletes it later. Safe to call more than once.
    void dismiss();

signals:
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend SnackBar* showSnackBar(QWidget*, const QString&, const QColor&,
                                  std::chrono::milliseconds);
    SnackBar(QWidget* window, QWidget* anchor, const QString& text, const QColor& background);
    void place();
    void watchAnchor();
    void checkAnchor();

    QLabel* _label = nullptr;
    QTimer* _timer = nullptr;
    QColor _background;
    QPointer<QWidget> _anchor;
    bool _dismissed = false;
};

// Shows text on background at the bottom of screen's window for duration, replacing the
// message shown there. Nothing is shown (null is returned) when screen is null or no longer
// open. The message goes when its time is up or when the screen's route closes; a message
// raised by a dialog's content belongs to the page that the dialog was opened over, so that
// a dialog can report a save and close at once.
SnackBar* showSnackBar(QWidget* screen, const QString& text, const QColor& background,
                       std::chrono::milliseconds duration = snackBarDefaultDuration);

// The message currently shown in window, or null.
SnackBar* currentSnackBar(const QWidget* window);

} // namespace ui
