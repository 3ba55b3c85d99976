#include "platform/secret_store.h"

#include "platform/one_shot.h"

#include <QFileInfo>
#include <QObject>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <atomic>

namespace platform {

namespace {

std::atomic<int> g_unfinished{0};

struct JobOutcome
{
    bool timedOut = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString text;
};

// Starts the job and waits for it or for the deadline, whichever comes first.
// The job is never deleted while running (the platform callbacks still point at
// it); it deletes itself when it finishes, even after the deadline has passed.
QCoro::Task<JobOutcome> runJob(QKeychain::Job* job, std::chrono::milliseconds deadline)
{
    detail::OneShot<JobOutcome> outcome;
    job->setAutoDelete(true);
    job->setInsecureFallback(false); // never a plain-text copy on disk
    ++g_unfinished;
    QObject::connect(job, &QObject::destroyed, [] { --g_unfinished; });
    QObject::connect(job, &QKeychain::Job::finished, job, [outcome](QKeychain::Job* finished) {
        JobOutcome result;
        result.error = finished->error();
        result.errorText = finished->errorString();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished);
            read && result.error == QKeychain::NoError) {
            result.text = read->textData();
        }
        outcome.settle(std::move(result));
    });
    QTimer::singleShot(deadline, Qt::PreciseTimer, job, [outcome] {
        JobOutcome result;
        result.timedOut = true;
        outcome.settle(std::move(result));
    });
    job->start();
    co_return co_await outcome;
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
// The Secret Service lives on the session bus. Without one there is nothing to ask, and
// asking anyway makes the platform library try to start a bus of its own, which costs
// start-up time at best and can leave a prompt waiting for ever at worst.
bool sessionBusMissing()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus"));
}
#else
bool sessionBusMissing()
{
    return false;
}
#endif

SecretResult noSessionBus()
{
    return SecretResult{SecretResult::Status::Unavailable, {}, QStringLiteral("no session bus")};
}

SecretResult unavailable(const JobOutcome& outcome, std::chrono::milliseconds deadline)
{
    SecretResult result;
    result.status = SecretResult::Status::Unavailable;
    result.error = outcome.timedOut ? QStringLiteral("no answer within %1 ms").arg(deadline.count())
                                    : QStringLiteral("%1 (code %2)")
                                          .arg(outcome.errorText)
                                          .arg(static_cast<int>(outcome.error));
    return result;
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString serviceName, std::chrono::milliseconds deadline)
    : m_serviceName(std::move(serviceName)), m_deadline(deadline)
{
}

KeychainSecretStore::~KeychainSecretStore() = default;

int KeychainSecretStore::unfinishedRequests()
{
    return g_unfinished.load();
}

QCoro::Task<SecretResult> KeychainSecretStore::read(QString key)
{
    if (sessionBusMissing()) co_return noSessionBus();
    auto* job = new QKeychain::ReadPasswordJob(m_serviceName);
    job->setKey(key);
    const auto deadline = m_deadline;
    const JobOutcome outcome = co_await runJob(job, deadline);
    if (!outcome.timedOut && outcome.error == QKeychain::NoError) {
        co_return SecretResult{SecretResult::Status::Ok, outcome.text, {}};
    }
    if (!outcome.timedOut && outcome.error == QKeychain::EntryNotFound) {
        co_return SecretResult{SecretResult::Status::NotFound, {}, {}};
    }
    co_return unavailable(outcome, deadline);
}

QCoro::Task<SecretResult> KeychainSecretStore::write(QString key, QString value)
{
    if (sessionBusMissing()) co_return noSessionBus();
    auto* job = new QKeychain::WritePasswordJob(m_serviceName);
    job->setKey(key);
    job->setTextData(value);
    const auto deadline = m_deadline;
    const JobOutcome outcome = co_await runJob(job, deadline);
    if (!outcome.timedOut && outcome.error == QKeychain::NoError) co_return SecretResult{};
    co_return unavailable(outcome, deadline);
}

QCoro::Task<SecretResult> KeychainSecretStore::remove(QString key)
{
    if (sessionBusMissing()) co_return noSessionBus();
    auto* job = new QKeychain::DeletePasswordJob(m_serviceName);
    job->setKey(key);
    const auto deadline = m_deadline;
    const JobOutcome outcome = co_await runJob(job, deadline);
    if (!outcome.timedOut &&
        (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound)) {
        co_return SecretResult{};
    }
    co_return unavailable(outcome, deadline);
}

} // namespace platform
