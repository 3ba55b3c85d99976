#pragma once
// The shared test world as the record detail screen and the credential dialog meet it:
// signed in, on a January morning that the dialog's dates are measured from.

#include "test_world.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

namespace credtest {

using namespace Qt::StringLiterals;

inline const QString token = u"t"_s;

struct World : testsupport::TestWorld
{
    World()
        : TestWorld(
              {.token = token, .now = QDateTime(QDate(2026, 1, 10), QTime(9, 30), Qt::LocalTime)})
    {
    }
};

} // namespace credtest
