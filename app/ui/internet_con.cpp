#include "ui/internet_con.h"

#include "platform/reachability.h"
#include "ui/dialogs.h"
#include "ui/navigation_stack.h"

#include <QString>

std::shared_ptr<Internet> Internet::create()
{
    return std::shared_ptr<Internet>(new Internet());
}

QCoro::Task<> Internet::checkinternetCon(QWidget* screen, SetUp setUp)
{
    const auto keepAlive = shared_from_this();
    QPointer<QWidget> target(screen);
    const bool connected =
        co_await platform::services().get<platform::ReachabilityProbe>().isConnected();
    if (connected) co_return;
    if (!ui::stillOpen(target)) co_return;

    ui::BlockingMessageOptions options;
    options.text = QString::fromLatin1(notConnectedText);
    options.buttons = {QString::fromLatin1(retryText)};
    if (setUp) options.buttons.append(QString::fromLatin1(setUpText));
    // showBlockingMessage opens the dialog before it first suspends; its answer is
    // awaited on the side so that this check completes now.
    _awaitRetry(ui::showBlockingMessage(target, options), target, std::move(setUp));
}

QCoro::Task<> Internet::_awaitRetry(QCoro::Task<std::optional<int>> answer,
                                    QPointer<QWidget> screen, SetUp setUp)
{
    const auto keepAlive = shared_from_this();
    const std::optional<int> pressed = co_await std::move(answer);
    // No answer: the stack beneath was replaced, and the dialog went with it.
    if (!pressed || !ui::stillOpen(screen)) co_return;
    if (*pressed == 1 && setUp) {
        setUp(screen);
        co_return;
    }
    co_await checkinternetCon(screen, std::move(setUp));
}
