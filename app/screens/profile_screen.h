#pragma once
// The account profile that the dashboard's card shows: asked for once per dashboard.

#include "core/profile.h"

#include <QCoroTask>

// Reads the session token, says on the diagnostic output whether one was found (never its
// characters) and sends the profile request, with or without a token. Never throws.
QCoro::Task<ProfileResult> fetchProfileData();
