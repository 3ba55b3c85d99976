#pragma once
// The shared test world as the record screens meet it: signed in, with this session token.

#include "test_world.h"

#include <QString>

namespace recordstest {

using namespace Qt::StringLiterals;

inline const QString token = u"tok-Secret-8841"_s;

struct World : testsupport::TestWorld
{
    World() : TestWorld({.token = token}) {}
};

} // namespace recordstest
