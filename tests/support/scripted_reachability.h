#pragma once
// A network that answers from a list, the last answer repeating; it counts the questions.

#include "platform/reachability.h"

#include <QList>

#include <algorithm>

namespace platform {

class ScriptedReachability : public ReachabilityProbe
{
public:
    QList<bool> answers{true};
    int asked = 0;

    QCoro::Task<bool> isConnected() override
    {
        const bool answer =
            answers.isEmpty() ? true : answers.at(std::min<qsizetype>(asked, answers.size() - 1));
        ++asked;
        co_return answer;
    }
};

} // namespace platform
