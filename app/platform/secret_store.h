#pragma once
// The platform's store for secrets (only "token" lives there). Every call ends:
// the keychain implementation puts a deadline of its own on each request.

#include <QCoroTask>
#include <QString>

#include <chrono>

namespace platform {

struct SecretResult
{
    enum class Status {
        Ok,         // done; for a read, value holds the secret
        NotFound,   // a read found nothing stored under the key
        Unavailable // no store answered usefully in time; error says why
    };
    Status status = Status::Ok;
    QString value;
    QString error; // never contains the secret
};

class SecretStore
{
public:
    virtual ~SecretStore() = default;
    virtual QCoro::Task<SecretResult> read(QString key) = 0;
    virtual QCoro::Task<SecretResult> write(QString key, QString value) = 0;
    // Removing a key that holds nothing is success.
    virtual QCoro::Task<SecretResult> remove(QString key) = 0;
};

// The secret store of the desktop session (Secret Service, KWallet, macOS Keychain).
class KeychainSecretStore : public SecretStore
{
public:
    static constexpr std::chrono::milliseconds defaultDeadline{3000};

    explicit KeychainSecretStore(QString serviceName = QStringLiteral("tarvik-2fa"),
                                 std::chrono::milliseconds deadline = defaultDeadline);
    ~KeychainSecretStore() override;

    QCoro::Task<SecretResult> read(QString key) override;
    QCoro::Task<SecretResult> write(QString key, QString value) override;
    QCoro::Task<SecretResult> remove(QString key) override;

    std::chrono::milliseconds deadline() const { return m_deadline; }
    // Requests handed to the platform that have not finished yet, including those
    // abandoned at their deadline; such a request cleans up after itself once it ends.
    static int unfinishedRequests();

private:
    QString m_serviceName;
    std::chrono::milliseconds m_deadline;
};

} // namespace platform
