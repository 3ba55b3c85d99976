#include "transfer/vault_transfer.h"

#include "core/vault_list.h"
#include "core/vault_service.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDateTime>
#include <QHash>
#include <QtConcurrent>

#include <algorithm>
#include <vector>

namespace transfer {

namespace {

using Clock = std::chrono::steady_clock;

// Shared by the import and the export, so neither speaks of the other; the import's report
// adds what a second run of the same file does.
const QString sessionEndedText = QStringLiteral(
    "The vault service no longer accepts this session. Sign in again, then start again.");

bool refusedForLoad(const vault::Reply& reply)
{
    return reply.arrived() && (reply.status == 429 || reply.status == 503);
}

// Sends `request`, and again after a growing wait while the service refuses it for load:
// it did not act on it, so sending it again cannot add anything twice. Hands back the last
// reply, which is still a refusal for load when the run's patience ran out or it was
// cancelled meanwhile.
QCoro::Task<vault::Reply> sendPatiently(vault::Request request, std::shared_ptr<RunControl> control)
{
    const Clock::time_point giveUpAt = Clock::now() + control->patience;
    std::chrono::milliseconds wait = std::min(std::chrono::milliseconds(250), control->longestWait);
    for (;;) {
        vault::Reply reply = co_await vault::send(request);
        if (!refusedForLoad(reply) || control->cancelRequested || Clock::now() + wait > giveUpAt)
            co_return reply;
        co_await QCoro::sleepFor(wait);
        wait = std::min(wait * 2, control->longestWait);
    }
}

// Why a reply ends the whole run rather than one step of it: no answer, a session the
// service no longer knows, or load that did not pass. Empty when the run goes on.
QString stopReason(const vault::Reply& reply, const vault::Verdict& verdict)
{
    if (!reply.arrived()) return verdict.message;
    if (reply.status == 401) return sessionEndedText;
    if (refusedForLoad(reply))
        return QStringLiteral("The vault service stayed too busy to answer. Try again later.");
    return {};
}

// Shared by the steps of one run.
struct Run
{
    QString token;
    std::shared_ptr<RunControl> control;
    int done = 0;
    int total = 0;
    QString stopped; // why the run stopped early; empty while it goes on

    bool goingOn() const { return stopped.isEmpty() && !control->cancelRequested; }
    void stepDone()
    {
        ++done;
        report();
    }
    void report() const
    {
        if (control->progress) control->progress(done, std::max(done, total));
    }
};

// Runs step(run, i) for every i below count, at most requestsInFlight at a time, and stops
// taking new ones once the run stops going on. Returns when every started step is done.
template <typename State>
QCoro::Task<> worker(std::shared_ptr<State> state, std::shared_ptr<int> next, int count,
                     QCoro::Task<> (*step)(std::shared_ptr<State>, int))
{
    while (*next < count && state->run.goingOn()) {
        const int i = (*next)++;
        co_await step(state, i);
    }
}

template <typename State>
QCoro::Task<> forEachInFlight(std::shared_ptr<State> state, int count,
                              QCoro::Task<> (*step)(std::shared_ptr<State>, int))
{
    auto next = std::make_shared<int>(0);
    std::vector<QCoro::Task<>> workers;
    for (int k = 0; k < std::min(requestsInFlight, count); ++k)
        workers.push_back(worker(state, next, count, step));
    for (QCoro::Task<>& w : workers)
        co_await w;
}

struct Listing
{
    QString problem; // empty on success
    bool stopsRun = false;
    QList<VaultRecord> records;
};

QCoro::Task<Listing> listRecords(const QString& token, std::shared_ptr<RunControl> control)
{
    vault::Reply reply = co_await sendPatiently(vault::listVault(token), control);
    Listing listing;
    if (reply.arrived() && (reply.status == 401 || refusedForLoad(reply))) {
        listing.problem = stopReason(reply, {});
        listing.stopsRun = true;
        co_return listing;
    }
    vault::RecordList list = vault::readRecordList(std::move(reply), QDateTime::currentDateTime());
    if (list.verdict.outcome != vault::Outcome::Success) {
        listing.problem = list.verdict.message;
        listing.stopsRun = true;
        co_return listing;
    }
    listing.records.reserve(qsizetype(list.entries.size()));
    for (const ContactEntry& e : list.entries)
        listing.records.append(VaultRecord{e.type, e.value, {}, e.id});
    co_return listing;
}

// ---- Fetching ---------------------------------------------------------------------

struct FetchState
{
    Run run;
    QList<VaultRecord> records;
    QList<int> wanted; // indexes into records whose credentials are fetched
};

QCoro::Task<> fetchCredentials(std::shared_ptr<FetchState> state, int k)
{
    const QString recordId = state->records.at(state->wanted.at(k)).id;
    const vault::Reply reply = co_await sendPatiently(
        vault::listCredentials(state->run.token, recordId), state->run.control);
    vault::Verdict verdict = vault::judgeCredentialList(reply);
    if (verdict.outcome != vault::Outcome::Success) {
        // Any failure here stops the run: a vault read in part would export in part, or
        // let an import add what the vault has.
        QString reason = stopReason(reply, verdict);
        if (reason.isEmpty()) reason = verdict.message;
        if (state->run.stopped.isEmpty()) state->run.stopped = reason;
        co_return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    VaultRecord& record = state->records[state->wanted.at(k)];
    for (const vault::Json& item : verdict.payload)
        record.credentials.append(credentials::_mapApiCredential(item, recordId, now));
    state->run.stepDone();
}

QCoro::Task<> fetchInto(std::shared_ptr<FetchState> state)
{
    co_await forEachInFlight<FetchState>(state, int(state->wanted.size()), &fetchCredentials);
}

// ---- Importing --------------------------------------------------------------------

struct ImportState
{
    Run run;
    ImportPlan plan;
    QList<QString> recordIds;   // per planned record; empty until known
    QList<QString> recordFault; // per planned record: why it could not be made
    QList<QList<bool>> present; // per planned credential: the vault has it
    QList<int> toAdd;           // planned records to add
    QList<std::pair<int, int>> credentialsToAdd;
    QList<bool> credentialSent; // per entry of credentialsToAdd
    bool idsMissing = false;
    ImportOutcome outcome;
};

vault::RecordFields recordFields(const PlannedRecord& r)
{
    vault::RecordFields fields{contactTypeSavingWord(r.type), r.value, std::nullopt};
    if (r.type == ContactType::phone) {
        // "+code number" is saved as the sheet saves it: the number, with its code apart.
        const qsizetype blank = r.value.indexOf(u' ');
        if (r.value.startsWith(u'+') && blank > 0) {
            fields.phonePincode = r.value.left(blank);
            fields.title = r.value.mid(blank + 1);
        }
    }
    return fields;
}

QCoro::Task<> addRecord(std::shared_ptr<ImportState> state, int k)
{
    const int index = state->toAdd.at(k);
    vault::Request request =
        vault::addRecord(state->run.token, recordFields(state->plan.records.at(index)));
    // Thousands of adds: the lines a single save writes would bury everything else.
    request.diagnostics = {};
    const vault::Reply reply = co_await sendPatiently(request, state->run.control);
    const vault::Verdict verdict = vault::judgeSaveRecord(reply, std::nullopt);
    if (verdict.outcome == vault::Outcome::Success) {
        // Only the id the service gave is used: the stand-in that a missing one gets names
        // no record, so the vault is listed again for those.
        const vault::Json* data = reply.json ? vault::member(*reply.json, "data") : nullptr;
        const std::optional<QString> id =
            data ? vault::textForm(vault::member(*data, "id")) : std::nullopt;
        if (id && !id->isEmpty())
            state->recordIds[index] = *id;
        else
            state->idsMissing = true;
        ++state->outcome.recordsAdded;
        state->run.stepDone();
        co_return;
    }
    if (const QString reason = stopReason(reply, verdict); !reason.isEmpty()) {
        if (state->run.stopped.isEmpty()) state->run.stopped = reason;
        co_return;
    }
    state->recordFault[index] = verdict.message;
    state->run.stepDone();
}

QCoro::Task<> addCredential(std::shared_ptr<ImportState> state, int k)
{
    const auto [r, c] = state->credentialsToAdd.at(k);
    const PlannedCredential& planned = state->plan.records.at(r).credentials.at(c);
    const CredentialRecord& cred = planned.credential;
    vault::CredentialFields fields;
    fields.vaultId = state->recordIds.at(r);
    fields.name = cred.name.trimmed();
    fields.phoneNumber = cred.phone.trimmed();
    fields.email = cred.email.trimmed();
    fields.password = cred.password;
    if (cred.nextReminderDate) fields.expirationDate = cred.nextReminderDate->date();
    vault::Request request = vault::addCredential(state->run.token, fields);
    request.diagnostics = {};
    const vault::Reply reply = co_await sendPatiently(std::move(request), state->run.control);
    const vault::Verdict verdict = vault::judgeSaveCredential(reply, std::nullopt);
    if (verdict.outcome != vault::Outcome::Success) {
        if (const QString reason = stopReason(reply, verdict); !reason.isEmpty()) {
            if (state->run.stopped.isEmpty()) state->run.stopped = reason;
            co_return;
        }
        state->outcome.refused.append({planned.sourceIndex, verdict.message});
    } else {
        ++state->outcome.credentialsAdded;
    }
    state->credentialSent[k] = true;
    state->run.stepDone();
}

void finish(ImportState& s)
{
    ImportOutcome& o = s.outcome;
    o.end = !s.run.stopped.isEmpty()         ? RunEnd::failed
            : s.run.control->cancelRequested ? RunEnd::cancelled
                                             : RunEnd::finished;
    o.problem = s.run.stopped;
    if (o.end == RunEnd::finished) return;
    // Whatever was not sent yet: every credential not sent, except those refused with
    // their record (they were answered).
    for (qsizetype k = 0; k < s.credentialsToAdd.size(); ++k) {
        if (s.credentialSent.at(k)) continue;
        const auto [r, c] = s.credentialsToAdd.at(k);
        if (!s.recordFault.at(r).isEmpty()) continue;
        o.notSent.append(s.plan.records.at(r).credentials.at(c).sourceIndex);
    }
    std::sort(o.notSent.begin(), o.notSent.end());
}

} // namespace

QCoro::Task<FetchedVault> fetchVault(QString token, std::shared_ptr<RunControl> control,
                                     std::function<bool(const VaultRecord&)> wanted)
{
    FetchedVault fetched;
    auto state = std::make_shared<FetchState>();
    state->run.token = token;
    state->run.control = control;
    state->run.total = 1;
    state->run.report();

    Listing listing = co_await listRecords(token, control);
    if (!listing.problem.isEmpty()) {
        fetched.problem = listing.problem;
        co_return fetched;
    }
    state->records = std::move(listing.records);
    for (qsizetype i = 0; i < state->records.size(); ++i)
        if (!wanted || wanted(state->records.at(i))) state->wanted.append(int(i));
    state->run.total = 1 + int(state->wanted.size());
    state->run.stepDone();

    co_await fetchInto(state);
    fetched.end = !state->run.stopped.isEmpty() ? RunEnd::failed
                  : control->cancelRequested    ? RunEnd::cancelled
                                                : RunEnd::finished;
    fetched.problem = state->run.stopped;
    if (fetched.end == RunEnd::finished) fetched.records = std::move(state->records);
    co_return fetched;
}

QCoro::Task<ImportOutcome> runImport(QString token, ImportPlan plan,
                                     std::shared_ptr<RunControl> control)
{
    auto state = std::make_shared<ImportState>();
    ImportState& s = *state;
    s.run.token = token;
    s.run.control = control;
    s.plan = std::move(plan);
    const qsizetype recordCount = s.plan.records.size();
    s.recordIds.resize(recordCount);
    s.recordFault.resize(recordCount);

    // What the vault holds already: its records, and the credentials of those the plan
    // would add to.
    QHash<QString, int> planned;
    for (qsizetype i = 0; i < recordCount; ++i)
        planned.insert(recordKey(s.plan.records.at(i).type, s.plan.records.at(i).value), int(i));
    const auto inPlan = [&planned](const VaultRecord& r) {
        return planned.contains(recordKey(r.type, r.value));
    };
    int credentialCount = 0;
    for (const PlannedRecord& r : s.plan.records)
        credentialCount += int(r.credentials.size());

    // While the vault is read, the adds to come are counted at most: the records and
    // credentials the plan has.
    const std::function<void(int, int)> showProgress = control->progress;
    control->progress = [state, showProgress, credentialCount](int done, int total) {
        state->run.done = done;
        state->run.total = total + int(state->plan.records.size()) + credentialCount;
        if (showProgress) showProgress(done, state->run.total);
    };
    const FetchedVault held = co_await fetchVault(token, control, inPlan);
    control->progress = showProgress;
    if (held.end != RunEnd::finished) {
        s.run.stopped = held.problem;
        finish(s);
        // Nothing was sent: every planned credential is still to come.
        s.outcome.notSent.clear();
        for (const PlannedRecord& r : s.plan.records)
            for (const PlannedCredential& c : r.credentials)
                s.outcome.notSent.append(c.sourceIndex);
        std::sort(s.outcome.notSent.begin(), s.outcome.notSent.end());
        co_return s.outcome;
    }

    // Comparing thousands of entries with a large vault takes longer than a frame: away from
    // the user-interface thread. The future is a named local: a temporary that owns copies,
    // inside the awaited expression, is destroyed twice by the compiler we build with.
    QFuture<Duplicates> comparing = QtConcurrent::run(&findDuplicates, s.plan, held.records);
    const Duplicates dup = co_await comparing;
    QHash<QString, QString> idOf;
    for (const VaultRecord& r : held.records)
        idOf.insert(recordKey(r.type, r.value), r.id);
    for (qsizetype i = 0; i < recordCount; ++i) {
        const PlannedRecord& r = s.plan.records.at(i);
        if (dup.records.at(i)) {
            s.recordIds[i] = idOf.value(recordKey(r.type, r.value));
            ++s.outcome.recordsPresent;
        } else {
            s.toAdd.append(int(i));
        }
        for (qsizetype c = 0; c < r.credentials.size(); ++c) {
            if (dup.credentials.at(i).at(c))
                ++s.outcome.credentialsPresent;
            else
                s.credentialsToAdd.append({int(i), int(c)});
        }
    }
    s.credentialSent.fill(false, s.credentialsToAdd.size());
    s.run.total = s.run.done + int(s.toAdd.size() + s.credentialsToAdd.size());
    s.run.report();

    co_await forEachInFlight<ImportState>(state, int(s.toAdd.size()), &addRecord);

    if (s.idsMissing && s.run.goingOn()) {
        // The service made records without naming them: find them by their values.
        const Listing listing = co_await listRecords(token, control);
        if (!listing.problem.isEmpty()) {
            s.run.stopped = listing.problem;
        } else {
            for (const VaultRecord& r : listing.records)
                idOf.insert(recordKey(r.type, r.value), r.id);
            for (int i : std::as_const(s.toAdd)) {
                const PlannedRecord& r = s.plan.records.at(i);
                if (s.recordIds.at(i).isEmpty() && s.recordFault.at(i).isEmpty())
                    s.recordIds[i] = idOf.value(recordKey(r.type, r.value));
            }
        }
    }

    // Credentials whose record could not be made are refused with its message.
    for (qsizetype k = 0; k < s.credentialsToAdd.size(); ++k) {
        const auto [r, c] = s.credentialsToAdd.at(k);
        if (!s.recordFault.at(r).isEmpty()) {
            s.outcome.refused.append(
                {s.plan.records.at(r).credentials.at(c).sourceIndex, s.recordFault.at(r)});
            s.credentialSent[k] = true;
            s.run.stepDone();
        } else if (s.recordIds.at(r).isEmpty() && s.run.goingOn()) {
            // Made, yet not found in the vault afterwards.
            s.outcome.refused.append({s.plan.records.at(r).credentials.at(c).sourceIndex,
                                      QStringLiteral("The record was made but not found again")});
            s.credentialSent[k] = true;
            s.run.stepDone();
        }
    }
    {
        QList<std::pair<int, int>> remaining;
        QList<bool> sent;
        for (qsizetype k = 0; k < s.credentialsToAdd.size(); ++k) {
            if (s.credentialSent.at(k)) continue;
            remaining.append(s.credentialsToAdd.at(k));
            sent.append(false);
        }
        s.credentialsToAdd = std::move(remaining);
        s.credentialSent = std::move(sent);
    }
    co_await forEachInFlight<ImportState>(state, int(s.credentialsToAdd.size()), &addCredential);

    std::sort(s.outcome.refused.begin(), s.outcome.refused.end());
    finish(s);
    co_return s.outcome;
}

} // namespace transfer
