#pragma once
// The connectivity check that a screen runs once when it opens: asks the reachability
// probe and, when there is no connection, shows a dialog with "Retry" on the screen's
// navigation stack. The dialog is an ordinary route there, so pages pushed later go above
// it and a replacement of the stack removes it.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Internet : public std::enable_shared_from_this<Internet>
{
public:
    static constexpr auto notConnectedText = "Internet not Connected";
    static constexpr auto retryText = "Retry";
    static constexpr auto setUpText = "Change set-up";
    // Opens the set-up form in place of `screen`.
    using SetUp = std::function<void(QWidget* screen)>;

    // A running check keeps its own object alive, so the opening screen need not hold it.
    static std::shared_ptr<Internet> create();

    // Asks the probe and, without a connection, opens the dialog. Completes once the dialog
    // is open (or not needed), not when it closes. Nothing is shown when `screen` has been
    // closed by the time the probe answers.
    // With setUp, the dialog also offers "Change set-up", which calls it.
    QCoro::Task<> checkinternetCon(QWidget* screen, SetUp setUp = {});

private:
    Internet() = default;

    // Waits for the dialog's answer; "Retry" checks again for the same screen.
    QCoro::Task<> _awaitRetry(QCoro::Task<std::optional<int>> answer, QPointer<QWidget> screen,
                              SetUp setUp);
};
