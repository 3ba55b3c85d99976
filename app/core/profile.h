#pragma once
// The account profile that the dashboard's card shows, and how its two values are read
// with fixed fallbacks for whatever is missing.

#include "core/vault_service.h"

#include <QString>

#include <optional>

// What the profile request came to: the decoded reply object, or a failure and its text.
struct ProfileResult
{
    bool ok = false;
    vault::Json object; // the whole reply object when ok
    QString error;      // "Failed to load profile data" or the connection's failure
};

// The two values of the card. Pending, failed, no "data" or a missing value: the fallback.
// Values that are not text are shown in their text form; the name is upper-cased.
struct ProfileView
{
    static constexpr auto nameFallback = "KOVUT";
    static constexpr auto expiryFallback = "2028-04-29";
    QString name = QString::fromLatin1(nameFallback);
    QString expiry = QString::fromLatin1(expiryFallback);
};
ProfileView readProfile(const std::optional<ProfileResult>& result);
