#pragma once
// A small dialog route with a calendar: picks one date between two limits.

#include <QCoroTask>
#include <QDate>
#include <QWidget>

#include <optional>

class QCalendarWidget;

class CredentialDatePicker : public QWidget
{
    Q_OBJECT
public:
    CredentialDatePicker(QDate initial, QDate first, QDate last, QWidget* parent = nullptr);

    // Opens over the route that holds context; completes with the chosen date, or with
    // nothing when cancelled or dismissed.
    static QCoro::Task<std::optional<QDate>> pick(QWidget* context, QDate initial, QDate first,
                                                  QDate last);

    QCalendarWidget* calendar() const { return _calendar; }

private:
    void _choose(QDate date);

    QCalendarWidget* _calendar = nullptr;
};
