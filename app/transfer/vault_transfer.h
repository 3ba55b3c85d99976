#pragma once
// Moving many records through the service contract: fetching the whole vault (for an
// export, and for an import to know what is there already) and sending an import plan.
// A few requests are in flight at once; a refusal for load (429, 503) waits and tries the
// same request again, since the service did not act on it. Both runs stop after the
// requests in flight when cancelled, and both leave the vault in a state that a second
// import of the same file completes without duplicates.

#include "transfer/import_plan.h"
#include "transfer/vault_record.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace transfer {

// How many requests a run keeps in flight.
inline constexpr int requestsInFlight = 4;

// Shared between a run and whoever shows it: the progress it reports and the request to
// stop. Everything happens on the thread the run was started on.
struct RunControl
{
    bool cancelRequested = false;
    // Steps done and steps in all; called after each finished request. `total` may grow
    // when a step discovers more work (the credentials of records found in the vault).
    std::function<void(int done, int total)> progress;
    // Longest wait after a refusal for load, and how long such refusals may go on in all
    // before the run gives up; tests shorten them.
    std::chrono::milliseconds longestWait{8000};
    std::chrono::milliseconds patience{std::chrono::minutes(2)};
};

enum class RunEnd : quint8 {
    finished,
    cancelled,
    failed, // the service could not be reached, refused the session, or kept refusing for load
};

struct FetchedVault
{
    RunEnd end = RunEnd::failed;
    QString problem; // failed: the text to show
    QList<VaultRecord> records;
};

// Lists every record and, for each one that `wanted` accepts (all when it is empty), its
// credentials.
QCoro::Task<FetchedVault> fetchVault(QString token, std::shared_ptr<RunControl> control,
                                     std::function<bool(const VaultRecord&)> wanted = {});

struct ImportOutcome
{
    RunEnd end = RunEnd::failed;
    QString problem; // failed: the text to show
    int recordsAdded = 0;
    int credentialsAdded = 0;
    int recordsPresent = 0;     // planned records the vault held already
    int credentialsPresent = 0; // planned credentials the vault held already
    // Source entries the service refused, each with its message; the run goes on past them.
    QList<std::pair<int, QString>> refused;
    // Source entries not sent because the run stopped first (cancel or failure).
    QList<int> notSent;
};

// Fetches what the vault holds for the plan's records, then adds the records and the
// credentials that are missing, records first. A credential whose record could not be made
// is refused with that record's message.
QCoro::Task<ImportOutcome> runImport(QString token, ImportPlan plan,
                                     std::shared_ptr<RunControl> control);

} // namespace transfer
