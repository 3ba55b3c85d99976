#include "ui/secret_clipboard.h"

#include "platform/clock.h"
#include "platform/preferences.h"
#include "ui/navigation_stack.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QRandomGenerator>

namespace ui {

namespace {

// Our own entry beside the text: a random mark that only this copy carries.
constexpr auto copyMarkType = "application/x-tarvik-2fa-copy";

QByteArray digestOf(const QString& text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

QByteArray freshMark()
{
    QByteArray mark(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(mark.begin(), mark.end());
    return mark;
}

} // namespace

SecretClipboard& SecretClipboard::instance()
{
    static QPointer<SecretClipboard> one;
    if (!one) one = new SecretClipboard(QCoreApplication::instance());
    return *one;
}

SecretClipboard::SecretClipboard(QObject* parent) : QObject(parent)
{
    // Quitting clears the copy whatever else happens at the end; a clipboard manager that
    // takes over the clipboard of a program that goes would otherwise keep it.
    if (parent)
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { clearNow(); });
}

SecretClipboard::~SecretClipboard() = default;

QCoro::Task<std::chrono::seconds> SecretClipboard::copy(QString text, bool secret)
{
    const quint64 generation = ++m_generation;
    m_timer.reset();
    m_digest = digestOf(text);
    m_mark = freshMark();
    auto* data = new QMimeData;
    data->setText(text);
    if (secret)
        data->setData(QString::fromLatin1(passwordManagerHintType),
                      QByteArray(passwordManagerHintSecret));
    data->setData(QString::fromLatin1(copyMarkType), m_mark);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);

    // Read at every copy, so that a changed setting counts from the next copy on.
    QPointer<SecretClipboard> self(this);
    const platform::Read<int> stored =
        co_await platform::preferences().read(settings::clipboardClearSeconds);
    const std::chrono::seconds delay(settings::clipboardClearSeconds.valueOr(stored.value));
    // Another copy, or a clearing, came in meanwhile: it has the say now.
    if (!self || generation != m_generation || m_digest.isEmpty()) co_return delay;
    m_timer = platform::clock().every(delay, [this, generation] {
        if (generation != m_generation) return;
        m_timer.reset(); // once: the handle goes from inside its own tick, which both clocks allow
        clearNow();
    });
    co_return delay;
}

bool SecretClipboard::holdsCopy() const
{
    if (m_mark.isEmpty()) return false;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return data && data->data(QString::fromLatin1(copyMarkType)) == m_mark &&
           digestOf(data->text()) == m_digest;
}

bool SecretClipboard::clearNow()
{
    const bool ours = holdsCopy();
    if (ours) QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    forget();
    if (ours) emit cleared();
    return ours;
}

void SecretClipboard::forget()
{
    ++m_generation;
    m_timer.reset();
    m_digest.clear();
    m_mark.clear();
}

QCoro::Task<> copyWithNotice(QWidget* screen, QString text, QString what, bool secret)
{
    QPointer<QWidget> self(screen);
    const std::chrono::seconds delay = co_await SecretClipboard::instance().copy(text, secret);
    if (!stillOpen(self)) co_return;
    //: What was copied, e.g. "Password", and in how many seconds the clipboard is cleared.
    showSnackBar(
        screen,
        QCoreApplication::translate("ui::SecretClipboard", "%1 copied \u00B7 clears in %2 s")
            .arg(what)
            .arg(delay.count()),
        theme::successGreen);
}

} // namespace ui
