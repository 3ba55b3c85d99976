/*
 * Starts from a view that already holds both fallbacks and overwrites a value only when its text
 * form exists, so every early return is complete.
 */
#include "core/profile.h"

ProfileView readProfile(const std::optional<ProfileResult>& result)
{
    ProfileView view;
    if (!result || !result->ok) return view;
    const vault::Json* data = vault::member(result->object, "data");
    if (!data) return view;
    if (const auto name = vault::textForm(vault::member(*data, "customer_name")))
        view.name = name->toUpper();
    if (const auto expiry = vault::textForm(vault::member(*data, "expiry_date")))
        view.expiry = *expiry;
    return view;
}
