// Load and attack client for bench/vaultd_load.sh. Loopback only; every loop ends by itself.
//   vaultd_load setup DB                      1,000 accounts, 100,000 records
//   vaultd_load load PORT CA SECONDS CLIENTS TOKENS  ordinary traffic: p50, p99, throughput
//                                             (PORT may list several, "8001,8002": client i
//                                             talks to the i-th modulo their number)
//   vaultd_load attack KIND PORT SECONDS      idle | slowbody | signin | noread
#include "crypto.h"
#include "storage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace vaultd;

namespace {

constexpr int kAccounts = 1000;
constexpr int kRecordsPerAccount = 100;
const QString kPasscode = QStringLiteral("123456");

QString accountKey(int i)
{
    return QStringLiteral("bench-%1").arg(i, 4, 10, QLatin1Char('0'));
}

int setup(const QString& path)
{
    Storage storage(path);
    QString error;
    const auto pepper = crypto::loadOrCreateKeyFile(path + QStringLiteral(".pepper"), &error);
    const auto key = crypto::loadOrCreateKeyFile(path + QStringLiteral(".key"), &error);
    if (!pepper || !key || !storage.open(&error)) {
        std::fprintf(stderr, "setup: %s\n", qPrintable(error));
        return 1;
    }
    storage.setDataKey(*key);
    if (!storage.prepareSealing(&error)) return 1;
    // One hash for all: the bench measures serving, not provisioning.
    NewAccount account;
    account.passcodeSalt = crypto::randomBytes(crypto::kSaltBytes);
    account.iterations = crypto::kDefaultPbkdf2Iterations;
    account.passcodeHash = crypto::pepperHash(
        crypto::derivePasscodeHash(kPasscode, account.passcodeSalt, account.iterations), *pepper);
    account.expiryDate = QDate(2030, 1, 1);
    QList<qint64> ids;
    for (int i = 0; i < kAccounts; ++i) {
        account.accountKey = accountKey(i);
        account.email = account.accountKey + QStringLiteral("@example.org");
        account.customerName = QStringLiteral("Bench %1").arg(i);
        if (storage.addAccount(account) != Storage::AddAccountResult::Added) return 1;
        ids.append(storage.accountByKey(account.accountKey)->id);
    }
    // Records in one transaction; credentials (which take their own) afterwards.
    QSqlDatabase db = QSqlDatabase::database(storage.connectionName());
    db.transaction();
    QList<QPair<qint64, qint64>> firstRecords;
    for (const qint64 id : ids) {
        for (int r = 0; r < kRecordsPerAccount; ++r) {
            VaultRecord record;
            record.category = QStringLiteral("website");
            record.title = QStringLiteral("site-%1.example.org").arg(r);
            record.createdAt = QDateTime::currentDateTimeUtc();
            const auto recordId = storage.addRecord(id, record);
            if (!recordId) return 1;
            if (r == 0) firstRecords.append({id, *recordId});
        }
    }
    if (!db.commit()) return 1;
    for (const auto& [id, recordId] : firstRecords) {
        for (int c = 0; c < 5; ++c) {
            Credential credential;
            credential.vaultId = recordId;
            credential.name = QStringLiteral("login %1").arg(c);
            credential.email = QStringLiteral("bench@example.org");
            credential.password = QStringLiteral("c2VjcmV0LXBhc3N3b3Jk");
            credential.createdDate = QDateTime::currentDateTimeUtc();
            if (!storage.addCredential(id, credential)) return 1;
        }
    }
    return 0;
}

QSslConfiguration tlsConfig(const QString& caFile)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!caFile.isEmpty())
        config.setCaCertificates(QSslCertificate::fromPath(caFile));
    else
        config.setPeerVerifyMode(QSslSocket::VerifyNone); // attackers do not care
    return config;
}

// One request on a connection of its own, from `source`; `done` gets status and body.
void exchange(quint16 port, const QSslConfiguration& config, const QString& source,
              const QByteArray& request, std::function<void(int, QByteArray)> done)
{
    auto* socket = new QSslSocket;
    socket->setSslConfiguration(config);
    auto received = std::make_shared<QByteArray>();
    auto finished = std::make_shared<bool>(false);
    auto end = [socket, received, finished, done]() {
        if (*finished) return;
        *finished = true;
        const int status = received->startsWith("HTTP/1.1 ") ? received->mid(9, 3).toInt() : 0;
        const qsizetype split = received->indexOf("\r\n\r\n");
        done(status, split < 0 ? QByteArray() : received->mid(split + 4));
        socket->deleteLater();
    };
    QObject::connect(socket, &QSslSocket::encrypted, socket,
                     [socket, request]() { socket->write(request); });
    QObject::connect(socket, &QSslSocket::readyRead, socket,
                     [socket, received]() { *received += socket->readAll(); });
    QObject::connect(socket, &QSslSocket::disconnected, socket, end);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                     [socket, received, end](auto) {
                         *received += socket->readAll();
                         end();
                     });
    QTimer::singleShot(30000, socket, end);
    socket->bind(QHostAddress(source), 0);
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, QStringLiteral("127.0.0.1"));
}

QByteArray httpRequest(const QByteArray& method, const QByteArray& path, const QByteArray& token,
                       const QByteArray& type = {}, const QByteArray& body = {})
{
    QByteArray out = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.isEmpty()) out += "Authorization: Token " + token + "\r\n";
    if (!type.isEmpty()) out += "Content-Type: " + type + "\r\n";
    if (!body.isEmpty() || method == "POST")
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

QByteArray signInRequest(const QString& key)
{
    return httpRequest("POST", "/api/validate-otp-code", {}, "application/x-www-form-urlencoded",
                       "account_key=" + key.toLatin1() +
                           "&device_id=bench&otp_code=" + kPasscode.toLatin1());
}

int load(const QList<quint16>& ports, const QString& ca, int seconds, int clients,
         const QString& tokenFile)
{
    // Sessions are made once and kept between runs, as the application keeps its token.
    QList<QByteArray> saved;
    {
        QFile in(tokenFile);
        if (in.open(QIODevice::ReadOnly)) saved = in.readAll().split('\n');
    }
    QList<QByteArray> made(clients);
    const QSslConfiguration config = tlsConfig(ca);
    std::vector<qint64> latencies;
    int failures = 0;
    int running = clients;
    QElapsedTimer clock;
    bool measuring = false;
    qint64 measureStart = 0;
    QTimer::singleShot(seconds * 1000 + 60000, qApp, &QCoreApplication::quit); // hard stop
    for (int i = 0; i < clients; ++i) {
        const QString source = QStringLiteral("127.0.1.%1").arg(i + 1);
        const quint16 port = ports[i % ports.size()];
        auto token = std::make_shared<QByteArray>();
        auto firstRecord = std::make_shared<QByteArray>();
        auto step = std::make_shared<int>(0);
        auto next = std::make_shared<std::function<void()>>();
        *next = [=, &latencies, &failures, &running, &clock, &measuring, &measureStart]() {
            if (measuring && clock.elapsed() - measureStart >= seconds * 1000) {
                if (--running == 0) QCoreApplication::quit();
                return;
            }
            QByteArray request;
            switch ((*step)++ % 3) {
            case 0:
                request = httpRequest("GET", "/api/vault/list/", *token);
                break;
            case 1:
                request = httpRequest("POST", "/api/vault/add/", *token, "application/json",
                                      R"({"category":"email","title":"load@example.org"})");
                break;
            default:
                request = httpRequest(
                    "POST", "/api/credential/list/", *token, "multipart/form-data; boundary=B",
                    "--B\r\ncontent-disposition: form-data; name=\"vault_id\"\r\n\r\n" +
                        *firstRecord + "\r\n--B--\r\n");
            }
            const qint64 started = clock.elapsed();
            exchange(port, config, source, request,
                     [=, &latencies, &failures](int status, QByteArray) {
                         if (status != 200)
                             ++failures;
                         else if (measuring)
                             latencies.push_back(clock.elapsed() - started);
                         (*next)();
                     });
        };
        auto begin = [=](const QByteArray& sessionToken) {
            *token = sessionToken;
            exchange(port, config, source, httpRequest("GET", "/api/vault/list/", *token),
                     [=](int, QByteArray list) {
                         *firstRecord = QByteArray::number(
                             QJsonDocument::fromJson(list)["data"][0]["id"].toInteger());
                         (*next)();
                     });
        };
        if (i < saved.size() && !saved[i].isEmpty()) {
            begin(saved[i]);
            continue;
        }
        // Sign in (again after a second while the hashing queue is full), then go.
        auto signIn = std::make_shared<std::function<void()>>();
        *signIn = [=, &failures, &made]() {
            exchange(port, config, source, signInRequest(accountKey(i)),
                     [=, &failures, &made](int status, QByteArray body) {
                         if (status == 503) {
                             QTimer::singleShot(1000, qApp, *signIn);
                             return;
                         }
                         if (status != 200) {
                             ++failures;
                             return;
                         }
                         made[i] =
                             QJsonDocument::fromJson(body)["data"]["token"].toString().toLatin1();
                         begin(made[i]);
                     });
        };
        (*signIn)();
    }
    clock.start();
    // Two seconds of warm-up (sign-ins included) before measuring.
    QTimer::singleShot(2000, qApp, [&]() {
        measuring = true;
        measureStart = clock.elapsed();
    });
    QCoreApplication::exec();
    if (saved.isEmpty()) {
        QFile out(tokenFile);
        if (out.open(QIODevice::WriteOnly)) out.write(made.join('\n'));
    }
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) {
        return latencies.empty() ? 0.0
                                 : double(latencies[size_t(p * double(latencies.size() - 1))]);
    };
    std::printf("%.1f %.1f %.1f %zu %d\n", pct(0.5), pct(0.99), double(latencies.size()) / seconds,
                latencies.size(), failures);
    return 0;
}

int attack(const QString& kind, quint16 port, int seconds)
{
    const QSslConfiguration config = tlsConfig({});
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    // Socket attacks come from one host with a few addresses; the sign-in flood is spread
    // over 250 addresses, so that the per-source limit alone cannot stop it.
    int sourceIndex = 0;
    auto nextSource = [&sourceIndex, kind](int net) {
        const int spread = kind == QLatin1String("signin") ? 250 : 4;
        const int n = sourceIndex++ % spread;
        return QStringLiteral("127.0.%1.%2").arg(net).arg(n + 1);
    };
    auto token = std::make_shared<QByteArray>();
    std::function<void()> open;
    int width = 0;
    if (kind == QLatin1String("idle")) {
        width = 2000;
        open = [&]() {
            auto* socket = new QTcpSocket(qApp); // TCP only: it sits in the TLS handshake
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, &open]() {
                socket->deleteLater();
                QTimer::singleShot(500, qApp, [&open]() { open(); });
            });
            socket->bind(QHostAddress(nextSource(2)), 0);
            socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        };
    } else if (kind == QLatin1String("slowbody")) {
        width = 300;
        open = [&]() {
            auto* socket = new QSslSocket(qApp);
            socket->setSslConfiguration(config);
            auto* drip = new QTimer(socket);
            QObject::connect(socket, &QSslSocket::encrypted, socket, [socket, drip]() {
                socket->write("POST /api/check-version HTTP/1.1\r\nContent-Type: "
                              "application/x-www-form-urlencoded\r\nContent-Length: 8000\r\n\r\n");
                drip->start(1000);
            });
            QObject::connect(drip, &QTimer::timeout, socket, [socket]() { socket->write("v"); });
            QObject::connect(socket, &QSslSocket::disconnected, socket, [socket, &open]() {
                socket->deleteLater();
                QTimer::singleShot(500, qApp, [&open]() { open(); });
            });
            socket->bind(QHostAddress(nextSource(3)), 0);
            socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        };
    } else if (kind == QLatin1String("signin")) {
        width = 40;
        open = [&]() {
            const QByteArray key = "made-up-" + QByteArray::number(sourceIndex);
            exchange(port, config, nextSource(4),
                     httpRequest("POST", "/api/validate-otp-code", {},
                                 "application/x-www-form-urlencoded",
                                 "account_key=" + key + "&device_id=x&otp_code=000000"),
                     [&open](int, QByteArray) { open(); });
        };
    } else if (kind == QLatin1String("noread")) {
        width = 300;
        open = [&, token]() {
            auto* socket = new QSslSocket(qApp);
            socket->setSslConfiguration(config);
            socket->setReadBufferSize(1);
            socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 2048);
            QObject::connect(socket, &QSslSocket::encrypted, socket, [socket, token]() {
                socket->write(httpRequest("GET", "/api/vault/list/", *token));
            });
            QObject::connect(socket, &QSslSocket::disconnected, socket, [socket, &open]() {
                socket->deleteLater();
                QTimer::singleShot(500, qApp, [&open]() { open(); });
            });
            socket->bind(QHostAddress(nextSource(5)), 0);
            socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        };
    } else {
        std::fprintf(stderr, "unknown attack %s\n", qPrintable(kind));
        return 2;
    }
    auto start = [&]() {
        for (int i = 0; i < width; ++i)
            QTimer::singleShot(i / 20, qApp, [&open]() { open(); });
    };
    if (kind == QLatin1String("noread")) {
        exchange(port, config, QStringLiteral("127.0.5.254"),
                 signInRequest(accountKey(kAccounts - 1)), [token, &start](int, QByteArray body) {
                     *token = QJsonDocument::fromJson(body)["data"]["token"].toString().toLatin1();
                     start();
                 });
    } else {
        start();
    }
    QCoreApplication::exec();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("setup") && args.size() == 3) return setup(args[2]);
    if (mode == QLatin1String("load") && args.size() == 7) {
        QList<quint16> ports;
        for (const QString& port : args[2].split(QLatin1Char(',')))
            ports.append(quint16(port.toUInt()));
        return load(ports, args[3], args[4].toInt(), args[5].toInt(), args[6]);
    }
    if (mode == QLatin1String("attack") && args.size() == 5)
        return attack(args[2], quint16(args[3].toUInt()), args[4].toInt());
    std::fputs("usage: vaultd_load setup DB | load PORT CA SECONDS CLIENTS TOKENS |"
               " attack idle|slowbody|signin|noread PORT SECONDS\n",
               stderr);
    return 2;
}
