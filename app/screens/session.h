#pragma once
// The end of a signed-in session, shared by logout and quit.

#include <QCoroTask>

namespace session {

// Clears a copy that the application put on the clipboard (if it is still there), removes
// the token here, then asks the vault service to end that session (best effort, within
// vault::logoutDeadline, so that a silent service never holds the user up). False when the
// local removal failed.
QCoro::Task<bool> endSession();

} // namespace session
