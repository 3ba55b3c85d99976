/*
 * Reads the vaultd command line, carries out one command and returns the process exit code.
 * runCli() matches the leading words against commands(), keeps the match in g_command for usage
 * errors and hands the remaining arguments to that command's runner. A runner checks its options,
 * opens the database through openStorage() and, where it needs keys, loads them and has the
 * storage confirm them before it uses them. Results go to standard output and messages to standard
 * error, so that scripts can read the former. Only serve runs the event loop, for which the caller
 * must have made a QCoreApplication; stop signals reach that loop through g_signalPipe.
 */
#include "cli.h"

#include "clock.h"
#include "crypto.h"
#include "http_server.h"
#include "storage.h"
#include "vault_api.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QSocketNotifier>
#include <QTextStream>
#include <QThread>
#include <QVersionNumber>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace vaultd {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
// Also returned by "account exists" when the database cannot be read, so that a script can tell
// "no such account" (1) from "not known" (2).
constexpr int kExitUsage = 2;
constexpr int kExitAccountExists = 3;

// One command of the command line: how it is called and what its options do.
struct Command
{
    // runCli() splits this at the blanks to match the arguments and compares the whole text with
    // its runners table, so the spelling must be the same in both places.
    const char* words;    // "serve", "account add"
    const char* summary;  // one line for the overview
    // May span several lines; the later ones carry their own indentation, since it is printed as
    // it stands.
    const char* synopsis; // after "usage: "
    QString details;      // for "vaultd COMMAND --help"
};

QString serveDetails()
{
    // Default-built, as in serve(), so that the help shows the very defaults that apply when an
    // option is absent.
    const ServerLimits limits;
    const ApiSettings settings;
    // Each arg() call fills the lowest-numbered marker still left, so the ten calls must stay in
    // the order of %1 to %10. Qt reads up to two digits after the percent sign, so %10 is the
    // tenth marker and not %1 followed by a zero.
    return QStringLiteral(
               "Serves the vault over HTTP, or HTTPS with --tls-cert and --tls-key, until\n"
               "SIGTERM or SIGINT, and prints one line once it listens.\n"
               "\n"
               "  --db PATH|URL                    the SQLite database, made on first use; it "
               "must\n"
               "                                   not be readable by group or others; or a\n"
               "                                   PostgreSQL URL (see vaultd --help)\n"
               "  --listen HOST:PORT               where to listen (default 127.0.0.1:8787; port "
               "0\n"
               "                                   picks a free one)\n"
               "  --tls-cert FILE --tls-key FILE   serve HTTPS with this certificate chain and key "
               "(PEM)\n"
               "  --pepper-file FILE               32-byte key mixed into every passcode hash\n"
               "                                   (default PATH.pepper, mode 0600)\n"
               "  --key-file FILE                  32-byte key that seals stored passwords, PC "
               "pins\n"
               "                                   and PC pin records (default PATH.key, mode "
               "0600);\n"
               "                                   given twice while a key rotation runs: the old "
               "key\n"
               "                                   and the new one\n"
               "  --max-connections N              open connections at most (default %1)\n"
               "  --max-connections-per-address N  from one address (default %2)\n"
               "  --handshake-timeout MS           for the TLS handshake (default %3)\n"
               "  --request-timeout MS             for the rest of the request (default %4)\n"
               "  --write-timeout MS               for the client to take its reply (default %5)\n"
               "  --session-idle-minutes N         a session unused this long ends (default %6)\n"
               "  --kdf-threads N                  passcode hashing workers (default %7)\n"
               "  --kdf-queue N                    hashings that may wait; beyond them sign-in\n"
               "                                   answers 503 (default %8)\n"
               "  --signin-per-minute N            sign-in requests per source address (default "
               "%9)\n"
               "  --source-failure-limit N         wrong passcodes per source address within an "
               "hour\n"
               "                                   before it is locked out (default %10)\n"
               "  --trusted-proxy ADDRESS[/BITS]   a reverse proxy whose PROXY header (v2) or\n"
               "                                   X-Forwarded-For names the client; repeatable\n"
               "\n"
               "The keys are made by \"vaultd init\"; for a new SQLite database, also by the "
               "first\n"
               "serve or account add. A key file that does not match the database is refused.\n"
               "Losing the pepper or the data key loses every passcode and every stored password:\n"
               "keep them apart from database backups. VAULTD_INSTANCE_NONCE, when set, is echoed\n"
               "in the start line and in every reply (X-Vaultd-Instance).\n")
        .arg(limits.maxConnections)
        .arg(limits.maxConnectionsPerAddress)
        .arg(limits.handshakeTimeoutMs)
        .arg(limits.requestTimeoutMs)
        .arg(limits.writeTimeoutMs)
        .arg(settings.sessionIdleSeconds / 60)
        .arg(settings.kdfThreads)
        .arg(settings.kdfQueue)
        .arg(settings.signInPerMinute)
        .arg(settings.sourceFailureLimit);
}

// The order here is the order of the overview and of the matching in runCli(). No entry's words
// begin with those of another, so the first match is the only one; a new entry must keep that, and
// needs a row in the runners table too.
const QList<Command>& commands()
{
    // Static, so that the pointer that g_command keeps to one element stays valid for the rest of
    // the run.
    static const QList<Command> all = {
        {"serve", "serve the vault over HTTP or HTTPS",
         "vaultd serve --db PATH [--listen HOST:PORT] [--tls-cert FILE --tls-key FILE]\n"
         "                    [--pepper-file FILE] [--key-file FILE]...\n"
         "                    [--max-connections N] [--max-connections-per-address N]\n"
         "                    [--handshake-timeout MS] [--request-timeout MS] [--write-timeout "
         "MS]\n"
         "                    [--session-idle-minutes N] [--kdf-threads N] [--kdf-queue N]\n"
         "                    [--signin-per-minute N] [--source-failure-limit N]\n"
         "                    [--trusted-proxy ADDRESS[/BITS]]...",
         serveDetails()},
        {"init", "make the pepper and data key of a new database",
         "vaultd init --db PATH|URL [--pepper-file FILE] [--key-file FILE]",
         QStringLiteral(
             "Makes the pepper and the data key (32 random bytes each, mode 0600, never over\n"
             "an existing file) and records their check values in the database, which must\n"
             "hold no account yet. Required before the first use of a PostgreSQL database;\n"
             "a new SQLite database gets its keys at its first serve or account add too.\n"
             "\n"
             "  --db PATH|URL        the database\n"
             "  --pepper-file FILE   where to make the pepper (default PATH.pepper; required\n"
             "                       with a URL)\n"
             "  --key-file FILE      where to make the data key (default PATH.key; required\n"
             "                       with a URL)\n")},
        {"keys rotate", "seal every stored secret anew under a new data key",
         "vaultd keys rotate --db PATH|URL [--key-file OLD]... --new-key-file NEW\n"
         "                          [--record-only]",
         QStringLiteral(
             "Records NEW as the database's newest data key (making the file, mode 0600, when\n"
             "it does not exist), then seals every stored secret anew under it in short\n"
             "transactions, so that running instances keep serving. Once no value under an\n"
             "old key remains the database forgets the old keys: their files may be removed\n"
             "and serve takes --key-file NEW alone. Run again to finish an interrupted\n"
             "rotation.\n"
             "\n"
             "  --db PATH|URL         the database\n"
             "  --key-file OLD        the data key in use (default PATH.key; required with a\n"
             "                        URL); once per key while an earlier rotation is unfinished\n"
             "  --new-key-file NEW    the new data key\n"
             "  --record-only         only record NEW, so that every instance can be restarted\n"
             "                        with --key-file OLD --key-file NEW before the values "
             "move\n")},
        {"account add", "add an account and print its passcode once",
         "vaultd account add --db PATH --account-key KEY --email EMAIL --name NAME\n"
         "                          --expiry YYYY-MM-DD [--passcode-stdin] [--pepper-file FILE]\n"
         "                          [--key-file FILE]",
         QStringLiteral(
             "Adds an account and prints its new six-digit passcode once on standard output;\n"
             "the database keeps only a slow salted hash of it. Exits with 3 when the account\n"
             "key is taken.\n"
             "\n"
             "  --db PATH             the database (made on first use)\n"
             "  --account-key KEY     the key the application is set up with\n"
             "  --email EMAIL         the account's e-mail address\n"
             "  --name NAME           the customer name the application shows\n"
             "  --expiry YYYY-MM-DD   the day the account expires\n"
             "  --passcode-stdin      read the passcode (six digits) from standard input\n"
             "                        instead of making one; nothing is printed then\n"
             "  --pepper-file FILE    as for serve (default PATH.pepper)\n"
             "  --key-file FILE       where the data key is made with the pepper for a new\n"
             "                        SQLite database (default PATH.key)\n")},
        {"account exists", "tell whether an account exists",
         "vaultd account exists --db PATH --account-key KEY",
         QStringLiteral(
             "Exits with 0 when the account exists, 1 when it does not (also when there\n"
             "is no database yet) and 2 when the database cannot be read.\n")},
        {"account unlock", "lift every sign-in lock-out of an account",
         "vaultd account unlock --db PATH --account-key KEY",
         QStringLiteral("Lifts every sign-in lock-out of the account, on every device, including\n"
                        "one that lasts until this command.\n")},
        {"account sessions", "list an account's sessions, or end them all",
         "vaultd account sessions --db PATH --account-key KEY [--revoke-all]",
         QStringLiteral("Lists the account's sessions: device, start, last use and end (never a\n"
                        "token). --revoke-all ends all of them instead.\n")},
        {"version set", "set the oldest application version the service accepts",
         "vaultd version set --db PATH --minimum X.Y",
         QStringLiteral("Applications older than X.Y are told to update by the version check.\n")},
        {"migrate", "copy a SQLite vault into an empty PostgreSQL database",
         "vaultd migrate --from PATH --to URL [--pepper-file FILE] [--key-file FILE]",
         QStringLiteral(
             "Copies a SQLite vault into an empty PostgreSQL database in one transaction,\n"
             "keeping row ids, and checks every table's row count. A target that holds data\n"
             "is refused. The vault keeps its pepper and key files (by default PATH.pepper and\n"
             "PATH.key): serve the copy with --pepper-file and --key-file naming them.\n")},
    };
    return all;
}

// The command being run, whose usage a usage error shows; none before one is recognised.
const Command* g_command = nullptr;

QString overview()
{
    QString text = QStringLiteral("usage: vaultd COMMAND [OPTIONS]\n"
                                  "\n"
                                  "The vault service of Tarvik 2FA.\n"
                                  "\n"
                                  "Commands:\n");
    // The negative width pads on the right: "account sessions", the longest name with 16
    // characters, is followed by four blanks, and the summaries line up.
    for (const Command& command : commands())
        text += QStringLiteral("  %1%2\n")
                    .arg(QLatin1String(command.words), -20)
                    .arg(QLatin1String(command.summary));
    text += QStringLiteral("\n"
                           "  vaultd COMMAND --help   the options of one command\n"
                           "  vaultd --help           this overview\n"
                           "  vaultd --version        the version of vaultd\n"
                           "\n"
                           "--db takes a SQLite file or a PostgreSQL URL: "
                           "postgresql://USER@HOST:PORT/DBNAME,\n"
                           "or postgresql:///DBNAME?host=/run/postgresql for a Unix socket. The "
                           "password never\n"
                           "goes in the URL: it comes from PGPASSWORD or a password file "
                           "(PGPASSFILE, ~/.pgpass).\n"
                           "With a URL, --pepper-file and --key-file are required, and every "
                           "instance names the\n"
                           "same files.\n");
    return text;
}

QString commandHelp(const Command& command)
{
    // The two-argument arg() fills both markers in one pass, so a percent sign inside the synopsis
    // or the details would not be taken for a marker.
    return QStringLiteral("usage: %1\n\n%2").arg(QLatin1String(command.synopsis), command.details);
}

// Writes to standard error, which leaves standard output to what a caller may want to read, such
// as a new passcode or the line that serve prints. The text goes in as an argument of the format,
// so percent signs in it are harmless.
void say(const QString& text)
{
    std::fprintf(stderr, "vaultd: %s\n", qPrintable(text));
}

// Returns the exit code as well, so that a runner can end with "return usageError(...)". Once
// runCli() has set g_command only that command's synopsis is shown; before that, the whole
// overview.
int usageError(const QString& text)
{
    say(text);
    if (g_command) {
        std::fprintf(stderr, "usage: %s\nRun \"vaultd %s --help\" for its options.\n",
                     g_command->synopsis, g_command->words);
    } else {
        std::fputs(qPrintable(overview()), stderr);
    }
    return kExitUsage;
}

// "--name value" and "--name=value" options, and bare flags.
struct Options
{
    // Keyed by the name without its dashes. An option that is not repeatable has its one value
    // here, as a second one is refused.
    QHash<QString, QString> values;    // the first value of a repeatable option
    QHash<QString, QStringList> lists; // every value of a repeatable option
    QSet<QString> flags;
    // Empty on success. To be looked at before the other members, which after an error hold just
    // what was read up to that point.
    QString error;
};

// Reads the arguments from left to right and stops at the first one it cannot place. All names are
// passed without their dashes; a name in `repeatable` must be in `valueNames` as well, since
// repetition is looked at only after the name has been found there.
Options parseOptions(const QStringList& args, const QSet<QString>& valueNames,
                     const QSet<QString>& flagNames, const QSet<QString>& repeatable = {})
{
    Options out;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        if (!arg.startsWith(QLatin1String("--"))) {
            out.error = QStringLiteral("unexpected argument \"%1\"").arg(arg);
            return out;
        }
        arg = arg.mid(2);
        QString value;
        bool inlineValue = false;
        if (const qsizetype eq = arg.indexOf(QLatin1Char('=')); eq >= 0) {
            value = arg.mid(eq + 1);
            arg = arg.left(eq);
            inlineValue = true;
        }
        // A flag takes no value: "--record-only=yes" fails this test, is not among the value names
        // either, and ends as an unknown option.
        if (flagNames.contains(arg) && !inlineValue) {
            out.flags.insert(arg);
        } else if (valueNames.contains(arg)) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    out.error = QStringLiteral("--%1 needs a value").arg(arg);
                    return out;
                }
                // The increment steps over the value, so that the loop does not read it as an
                // option. The value is taken as it stands, even when it begins with dashes.
                value = args[++i];
            }
            // With "--key-file a --key-file b" the list holds a and b, and `values` holds a.
            // Having the first one in `values` lets contains() answer whether the option was given
            // at all.
            if (repeatable.contains(arg)) {
                out.lists[arg].append(value);
                if (!out.values.contains(arg)) out.values.insert(arg, value);
                continue;
            }
            // A second value is an error, so that neither the first nor the last wins silently.
            if (out.values.contains(arg)) {
                out.error = QStringLiteral("--%1 is given twice").arg(arg);
                return out;
            }
            out.values.insert(arg, value);
        } else {
            out.error = QStringLiteral("unknown option --%1").arg(arg);
            return out;
        }
    }
    return out;
}

// The options of a command about one account: --db and --account-key, both needed, and
// `flagNames`.
Options parseAccountOptions(const QStringList& args, const char* command,
                            const QSet<QString>& flagNames = {})
{
    Options opts =
        parseOptions(args, {QStringLiteral("db"), QStringLiteral("account-key")}, flagNames);
    // A parse error is kept in preference to this one, since it may be the very reason why a
    // needed option is missing.
    if (opts.error.isEmpty() && (!opts.values.contains(QStringLiteral("db")) ||
                                 !opts.values.contains(QStringLiteral("account-key"))))
        opts.error = QStringLiteral("%1 needs --db and --account-key").arg(QLatin1String(command));
    return opts;
}

// Gives null on failure, after saying why; the caller adds no message and only picks the exit
// code. Opening a SQLite location may create the file, so a command that must not do so tests for
// the file first.
std::unique_ptr<Storage> openStorage(const QString& location)
{
    // The location is shown only as parsed: whatever the user typed is not echoed.
    QString error;
    // Parsed here for the error text and for display() in the message below; Storage itself is
    // given the location as it was passed in.
    const auto parsed = DatabaseLocation::parse(location, &error);
    if (!parsed) {
        say(QStringLiteral("cannot use the database: %1").arg(error));
        return nullptr;
    }
    auto storage = std::make_unique<Storage>(location);
    if (!storage->open(&error)) {
        say(QStringLiteral("cannot open the database %1: %2").arg(parsed->display(), error));
        return nullptr;
    }
    return storage;
}

// Decides for the callers whether the location can be tested as a file and whether the key file
// options have defaults. A location that is not a URL is handled as the path of a SQLite file.
bool isServerDatabase(const QString& location)
{
    return DatabaseLocation::looksLikeUrl(location);
}

// A key file named by an option, else beside a SQLite file; a database server has no
// "beside", so there the option is required (checked by requireKeyFiles).
QString keyFilePath(const Options& opts, const char* option, const char* suffix)
{
    // With "--db /srv/vault.db" and no option, the suffix ".pepper" gives /srv/vault.db.pepper.
    // The suffix is added to the whole name, so the database's own extension stays.
    const QString given = opts.values.value(QLatin1String(option));
    return given.isEmpty() ? opts.values.value(QStringLiteral("db")) + QLatin1String(suffix)
                           : given;
}

QString pepperPath(const Options& opts)
{
    return keyFilePath(opts, "pepper-file", ".pepper");
}

QString dataKeyPath(const Options& opts)
{
    // For a command that allows several --key-file options this is the first of them;
    // dataKeyPaths() gives them all.
    return keyFilePath(opts, "key-file", ".key");
}

// An empty text when the options name the key files that a database server needs.
QString missingKeyFiles(const Options& opts, bool needsDataKey)
{
    // A SQLite database needs neither option, as keyFilePath() derives both names from its path.
    if (!isServerDatabase(opts.values.value(QStringLiteral("db")))) return {};
    if (!opts.values.contains(QStringLiteral("pepper-file")))
        return QStringLiteral("a PostgreSQL database needs --pepper-file");
    // "account add" passes false: it hashes a passcode, for which the pepper is enough, and seals
    // nothing.
    if (needsDataKey && !opts.values.contains(QStringLiteral("key-file")))
        return QStringLiteral("a PostgreSQL database needs --key-file");
    return {};
}

// The data key files named by --key-file (repeatable), else the one beside a SQLite file.
QStringList dataKeyPaths(const Options& opts)
{
    // `lists` is filled only where the command declares --key-file repeatable. For the others it
    // is empty, and dataKeyPath() finds a single given file in `values`.
    const QStringList given = opts.lists.value(QStringLiteral("key-file"));
    return given.isEmpty() ? QStringList{dataKeyPath(opts)} : given;
}

// Says the reason itself when the file cannot be used, so callers just return on an empty result.
std::optional<QByteArray> loadKey(const QString& path)
{
    QString error;
    auto key = crypto::loadKeyFile(path, &error);
    if (!key) say(error);
    return key;
}

bool keyFileExists(const QString& path)
{
    // exists() follows links and is false for a link whose target is gone. Such a link still
    // counts as a key file here, so that no new key is made in its place; loading it then fails
    // with a message.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// Loads the pepper, and the data keys when `withDataKeys`, and hands them to `storage` for
// confirmKeys(). Keys are made implicitly only for a new SQLite database, in which nothing
// depends on a key yet; then the pepper and the data key are made together. Anywhere else
// a missing key file is refused: a new key would not open what the old one sealed.
bool loadKeys(Storage& storage, const Options& opts, bool withDataKeys)
{
    const QString pepperFile = pepperPath(opts);
    const QStringList keyFiles = dataKeyPaths(opts);
    QStringList absent;
    if (!keyFileExists(pepperFile)) absent.append(pepperFile);
    // With the pepper in place and no data keys asked for, a missing data key is not even noticed,
    // so "account add" can work on a vault in use without it. When the pepper is missing the data
    // keys are checked too, because a new database gets both together.
    if (withDataKeys || !absent.isEmpty()) {
        for (const QString& file : keyFiles) {
            if (!keyFileExists(file)) absent.append(file);
        }
    }
    bool madeDataKey = false;
    if (!absent.isEmpty()) {
        if (storage.isPostgres()) {
            say(QStringLiteral("no key file at %1; a new database gets its keys from \"vaultd "
                               "init\", one in use needs its own key files restored")
                    .arg(absent.first()));
            return false;
        }
        // Empty when the question could not be answered. That must not count as "holds nothing",
        // or a read error would lead to new keys for a database whose secrets depend on the old
        // ones.
        const auto keyed = storage.holdsKeyedData();
        if (!keyed) {
            say(QStringLiteral("the database could not be read"));
            return false;
        }
        // Several data keys name a rotation: of a database in use, whose keys are never made.
        if (*keyed || keyFiles.size() > 1) {
            say(QStringLiteral("no key file at %1, and this database already holds accounts or "
                               "sealed values: restore the file (vaultd makes keys only for a "
                               "new database, with \"vaultd init\")")
                    .arg(absent.first()));
            return false;
        }
        // Goes through the missing files only, so a key file that is already there is kept and
        // used. A failed creation is an error only if the file is still absent afterwards;
        // otherwise the other process's file is used.
        for (const QString& file : absent) {
            QString error;
            // Another process starting on the same new database may make it first.
            if (crypto::createKeyFile(file, &error)) {
                say(QStringLiteral("made the key file %1 for this new database; keep it apart "
                                   "from database backups")
                        .arg(file));
            } else if (!keyFileExists(file)) {
                say(error);
                return false;
            }
            // True once a data key was missing and now exists, whether made here or by another
            // process. The pepper does not count.
            madeDataKey = madeDataKey || file != pepperFile;
        }
    }
    // Read back from the file even when it was made just above: if two processes raced, both then
    // go on with the key that is on disk and not with one that lost.
    const auto pepper = loadKey(pepperFile);
    if (!pepper) return false;
    storage.setPepper(*pepper, pepperFile);
    // A data key made just now is handed over even when the caller did not ask for data keys, so
    // that confirmKeys() sees it along with the pepper of the new database.
    if (withDataKeys || madeDataKey) {
        QList<DataKey> keys;
        // One unreadable file fails the whole load: while a rotation is unfinished, values may be
        // sealed under any of the named keys.
        for (const QString& file : keyFiles) {
            const auto key = loadKey(file);
            if (!key) return false;
            keys.append(DataKey{*key, file});
        }
        storage.setDataKeys(keys);
    }
    return true;
}

// A whole number option within [low, high]; `fallback` when absent.
bool intOption(const Options& opts, const char* name, int low, int high, int fallback, int* out,
               QString* error)
{
    // An empty text counts as absent. The fallback is passed by value, so callers may name the
    // same variable as fallback and as target: an absent option leaves the default as it was.
    const QString text = opts.values.value(QString::fromLatin1(name));
    if (text.isEmpty()) {
        *out = fallback;
        return true;
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    // `ok` must be tested besides the range, because toInt() gives 0 for text such as "12x" or a
    // number too large for int, and 0 is within the range of --kdf-queue. For --kdf-threads, 65
    // parses but is refused, as the range ends at 64.
    if (!ok || value < low || value > high) {
        *error = QStringLiteral("--%1 wants a whole number from %2 to %3")
                     .arg(QLatin1String(name))
                     .arg(low)
                     .arg(high);
        return false;
    }
    *out = value;
    return true;
}

bool parseListen(const QString& text, QHostAddress* address, quint16* port)
{
    // An IPv6 host needs its brackets, as its colons could not be told from the one before the
    // port: "[::1]:8787" gives "[::1]" and "8787", while "::1:8787" does not match.
    static const QRegularExpression form(
        QStringLiteral("^(\\[[^\\]]+\\]|[^:\\[\\]]+):([0-9]{1,5})$"));
    const auto match = form.match(text);
    if (!match.hasMatch()) return false;
    QString host = match.captured(1);
    // Drops both brackets, which setAddress() does not take: "[::1]" has 5 characters, and the 3
    // from the second one on are "::1".
    if (host.startsWith(QLatin1Char('['))) host = host.mid(1, host.size() - 2);
    const int number = match.captured(2).toInt();
    // Five digits reach up to 99999. Without this test the cast below would wrap, so that 70000
    // became port 4464. Port 0 passes, and asks for a free one.
    if (number > 65535) return false;
    // The one name that is understood, as the IPv4 loopback address. Anything else must be a
    // numeric address, since setAddress() looks up no names.
    if (host == QLatin1String("localhost"))
        *address = QHostAddress(QHostAddress::LocalHost);
    else if (!address->setAddress(host))
        return false;
    *port = static_cast<quint16>(number);
    return true;
}

// SIGTERM and SIGINT end the event loop through a socket pair, the one thing a signal
// handler may safely touch.
int g_signalPipe[2] = {-1, -1};

// Runs at any point of the program, so it does no more than write one byte; the real work happens
// in the notifier's slot on the event loop. The result is dropped because a handler has no way to
// report it.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// The order matters: the pair exists before the notifier that watches it, and the handlers come
// last, so that a signal never finds an unset descriptor. The notifier belongs to `context` and
// goes with it. False leaves the caller to report the failure.
bool installStopSignals(QObject* context)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) return false;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [notifier]() {
        // One request to stop is enough. Once disabled, the notifier does not fire again for the
        // bytes of further signals while the program winds down.
        notifier->setEnabled(false);
        char byte;
        [[maybe_unused]] const auto got = ::read(g_signalPipe[0], &byte, 1);
        // Only ends exec(). serve() then returns in the normal way, and its local objects are
        // destroyed.
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are taken up again where the system allows it, instead
    // of failing with EINTR in code that does not expect it.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 &&
           ::sigaction(SIGINT, &action, nullptr) == 0;
}

// Refuses what the options alone show to be wrong before the database is opened, as opening may
// create it. Keys, sealing and the upgrade of old hashes all come before listen(), so that no
// request meets storage that is half prepared.
int serve(const QStringList& args)
{
    const Options opts = parseOptions(
        args,
        {QStringLiteral("db"), QStringLiteral("listen"), QStringLiteral("tls-cert"),
         QStringLiteral("tls-key"), QStringLiteral("pepper-file"), QStringLiteral("key-file"),
         QStringLiteral("max-connections"), QStringLiteral("max-connections-per-address"),
         QStringLiteral("handshake-timeout"), QStringLiteral("request-timeout"),
         QStringLiteral("write-timeout"), QStringLiteral("session-idle-minutes"),
         QStringLiteral("kdf-threads"), QStringLiteral("kdf-queue"),
         QStringLiteral("signin-per-minute"), QStringLiteral("source-failure-limit"),
         QStringLiteral("trusted-proxy")},
        {}, {QStringLiteral("key-file"), QStringLiteral("trusted-proxy")});
    if (!opts.error.isEmpty()) return usageError(opts.error);
    if (!opts.values.contains(QStringLiteral("db")))
        return usageError(QStringLiteral("serve needs --db PATH"));
    const bool hasCert = opts.values.contains(QStringLiteral("tls-cert"));
    // Unequal exactly when one of the two is given without the other.
    if (hasCert != opts.values.contains(QStringLiteral("tls-key")))
        return usageError(QStringLiteral("--tls-cert and --tls-key go together"));
    // Checked here, while a usage error can still be given and nothing is open; the later loop
    // that adds the proxies relies on it.
    for (const QString& proxy : opts.lists.value(QStringLiteral("trusted-proxy"))) {
        if (!HttpServer::parseNetwork(proxy))
            return usageError(QStringLiteral("--trusted-proxy wants an address or ADDRESS/BITS, "
                                             "not \"%1\"")
                                  .arg(proxy));
    }

    // The loopback address by default, so that serving other machines takes an explicit --listen.
    QHostAddress address(QHostAddress::LocalHost);
    quint16 port = 8787;
    if (const QString listen = opts.values.value(QStringLiteral("listen")); !listen.isEmpty()) {
        if (!parseListen(listen, &address, &port))
            return usageError(QStringLiteral("--listen wants HOST:PORT, e.g. 127.0.0.1:8787"));
    }

    ServerLimits limits;
    ApiSettings settings;
    // A variable of its own, because the option counts minutes and the setting seconds: 30 minutes
    // are stored as 1800.
    int idleMinutes = 0;
    QString error;
    constexpr int kDay = 24 * 60;
    // The chain stops at the first option that is out of range, so `error` speaks of that one. The
    // options after it are then not read, which does no harm, as the command ends here.
    if (!intOption(opts, "max-connections", 1, 100000, limits.maxConnections,
                   &limits.maxConnections, &error) ||
        !intOption(opts, "max-connections-per-address", 1, 100000, limits.maxConnectionsPerAddress,
                   &limits.maxConnectionsPerAddress, &error) ||
        !intOption(opts, "handshake-timeout", 100, 600000, limits.handshakeTimeoutMs,
                   &limits.handshakeTimeoutMs, &error) ||
        !intOption(opts, "request-timeout", 100, 600000, limits.requestTimeoutMs,
                   &limits.requestTimeoutMs, &error) ||
        !intOption(opts, "write-timeout", 100, 600000, limits.writeTimeoutMs,
                   &limits.writeTimeoutMs, &error) ||
        !intOption(opts, "session-idle-minutes", 1, kDay, int(settings.sessionIdleSeconds / 60),
                   &idleMinutes, &error) ||
        !intOption(opts, "kdf-threads", 1, 64, settings.kdfThreads, &settings.kdfThreads, &error) ||
        !intOption(opts, "kdf-queue", 0, 10000, settings.kdfQueue, &settings.kdfQueue, &error) ||
        !intOption(opts, "signin-per-minute", 1, 100000, settings.signInPerMinute,
                   &settings.signInPerMinute, &error) ||
        !intOption(opts, "source-failure-limit", 1, 100000, settings.sourceFailureLimit,
                   &settings.sourceFailureLimit, &error))
        return usageError(error);
    settings.sessionIdleSeconds = qint64(idleMinutes) * 60;
    // Follows the rate: "--signin-per-minute 30" gives a burst of 30 as well. Left alone, it would
    // keep its default whatever rate was chosen.
    settings.signInBurst = settings.signInPerMinute;
    if (const QString missing = missingKeyFiles(opts, true); !missing.isEmpty())
        return usageError(missing);

    const auto storage = openStorage(opts.values.value(QStringLiteral("db")));
    if (!storage) return kExitFailure;
    if (!loadKeys(*storage, opts, true)) return kExitFailure;
    // loadKeys() hands the pepper to the storage and does not return it. It is read again here for
    // the API settings and for the upgrade of old hashes below.
    const auto pepper = loadKey(pepperPath(opts));
    if (!pepper) return kExitFailure;
    settings.pepper = *pepper;
    // Needs the keys that loadKeys() has set, and is given its chance to refuse them before the
    // API exists.
    if (!storage->prepareSealing(&error)) {
        say(QStringLiteral("cannot use the keys: %1").arg(error));
        return kExitFailure;
    }
    // An empty result is a failure and ends the start; zero only means that there was nothing to
    // upgrade. Done before the server exists, so that no sign-in runs while hashes are being
    // rewritten by this process.
    const auto upgraded = storage->pepperLegacyHashes(*pepper);
    if (!upgraded) {
        say(QStringLiteral("the stored passcode hashes could not be upgraded"));
        return kExitFailure;
    }
    if (*upgraded > 0) say(QStringLiteral("peppered %1 stored passcode hashes").arg(*upgraded));

    // The order of these declarations counts: locals are destroyed in reverse, so the server goes
    // first, then the API, the clock and last the storage they work on.
    SystemClock clock;
    VaultApi api(*storage, clock, settings);
    HttpServer server(api);
    server.setLimits(limits);
    for (const QString& proxy : opts.lists.value(QStringLiteral("trusted-proxy")))
        server.addTrustedProxy(proxy);
    // A start script passes a nonce here and finds it in our replies: proof that the
    // program answering on the port is the one it started.
    const QByteArray nonce = qgetenv("VAULTD_INSTANCE_NONCE");
    if (!nonce.isEmpty()) server.setInstanceTag(nonce);
    // Set up before listen(), so that no connection can be accepted in plain HTTP when HTTPS was
    // asked for.
    if (hasCert && !server.useTls(opts.values.value(QStringLiteral("tls-cert")),
                                  opts.values.value(QStringLiteral("tls-key")), &error)) {
        say(error);
        return kExitFailure;
    }
    if (!server.listen(address, port, &error)) {
        say(QStringLiteral("cannot listen on %1:%2: %3")
                .arg(address.toString())
                .arg(port)
                .arg(error));
        return kExitFailure;
    }
    // After all the steps that can be slow or fail: until here a signal has its default action and
    // ends the process at once, as no loop runs yet to be woken. Before the start line, so that a
    // script that has read the line can already stop the service in an orderly way.
    if (!installStopSignals(&server)) {
        say(QStringLiteral("cannot install the signal handlers"));
        return kExitFailure;
    }
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    std::printf("vaultd listening on %s://%s:%u%s\n", server.isTls() ? "https" : "http",
                qPrintable(host), static_cast<unsigned>(server.port()),
                nonce.isEmpty()
                    ? ""
                    : qPrintable(QStringLiteral(" instance %1").arg(QString::fromLatin1(nonce))));
    // Standard output is block-buffered when it is a pipe or a file. Unflushed, the line would
    // reach a waiting script only when the service ends.
    std::fflush(stdout);
    QCoreApplication::exec();
    say(QStringLiteral("stopped"));
    return kExitOk;
}

int accountAdd(const QStringList& args)
{
    const Options opts =
        parseOptions(args,
                     {QStringLiteral("db"), QStringLiteral("account-key"), QStringLiteral("email"),
                      QStringLiteral("name"), QStringLiteral("expiry"),
                      QStringLiteral("pepper-file"), QStringLiteral("key-file")},
                     {QStringLiteral("passcode-stdin")});
    if (!opts.error.isEmpty()) return usageError(opts.error);
    // A value of blanks only is refused like a missing one. Trimming serves this test alone; what
    // is stored later is the text as given.
    for (const char* required : {"db", "account-key", "email", "name", "expiry"}) {
        if (opts.values.value(QString::fromLatin1(required)).trimmed().isEmpty())
            return usageError(
                QStringLiteral("account add needs --%1").arg(QLatin1String(required)));
    }
    const QString expiryText = opts.values.value(QStringLiteral("expiry"));
    const QDate expiry = QDate::fromString(expiryText, Qt::ISODate);
    static const QRegularExpression dateForm(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    // Both tests are needed: the pattern fixes the number of digits and allows nothing around
    // them, and isValid() refuses days that do not exist, such as 2025-02-30.
    if (!dateForm.match(expiryText).hasMatch() || !expiry.isValid())
        return usageError(QStringLiteral("--expiry wants a date as YYYY-MM-DD"));
    if (const QString missing = missingKeyFiles(opts, false); !missing.isEmpty())
        return usageError(missing);

    QString passcode;
    const bool fromStdin = opts.flags.contains(QStringLiteral("passcode-stdin"));
    // Read and checked before the database is opened, so that a bad passcode changes nothing.
    // Trimming takes off the carriage return of a line that ends in CR LF; at the end of input the
    // line is empty and is refused.
    if (fromStdin) {
        std::string line;
        std::getline(std::cin, line);
        passcode = QString::fromStdString(line).trimmed();
        static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
        if (!sixDigits.match(passcode).hasMatch())
            return usageError(QStringLiteral("the passcode on standard input must be six digits"));
    } else {
        passcode = crypto::randomPasscode();
    }

    const auto storage = openStorage(opts.values.value(QStringLiteral("db")));
    if (!storage) return kExitFailure;
    if (!loadKeys(*storage, opts, false)) return kExitFailure;
    const auto pepper = loadKey(pepperPath(opts));
    if (!pepper) return kExitFailure;
    // Must come before the passcode is hashed: a hash made with another pepper than the one serve
    // uses would never match at sign-in.
    if (QString error; !storage->confirmKeys(&error)) {
        say(QStringLiteral("cannot use the keys: %1").arg(error));
        return kExitFailure;
    }
    NewAccount account;
    account.accountKey = opts.values.value(QStringLiteral("account-key"));
    account.email = opts.values.value(QStringLiteral("email"));
    account.customerName = opts.values.value(QStringLiteral("name"));
    account.expiryDate = expiry;
    // A fresh salt for each account, so that two accounts with the same passcode get different
    // hashes.
    account.passcodeSalt = crypto::randomBytes(crypto::kSaltBytes);
    account.iterations = crypto::kDefaultPbkdf2Iterations;
    // The slow derivation comes first and the pepper is mixed into its result. The salt and the
    // iteration count are stored with the account, as the same hash can be worked out again only
    // with both.
    account.passcodeHash = crypto::pepperHash(
        crypto::derivePasscodeHash(passcode, account.passcodeSalt, account.iterations), *pepper);
    account.passcodeScheme = 1;
    // The passcode is printed after this switch only, so a failed or refused addition never shows
    // one that would not work. A taken key has its own exit code, 3, which lets a script treat it
    // as already done.
    switch (storage->addAccount(account)) {
    case Storage::AddAccountResult::Added:
        break;
    case Storage::AddAccountResult::AlreadyExists:
        say(QStringLiteral("the account \"%1\" already exists; nothing was changed")
                .arg(account.accountKey));
        return kExitAccountExists;
    case Storage::AddAccountResult::Failed:
        say(QStringLiteral("the account could not be stored"));
        return kExitFailure;
    }
    // A passcode read from standard input is known to whoever supplied it, so it is not repeated.
    if (!fromStdin) {
        // Shown this once only; the database keeps nothing but a slow salted hash.
        std::printf("%s\n", qPrintable(passcode));
        std::fflush(stdout);
    }
    say(QStringLiteral("account \"%1\" added").arg(account.accountKey));
    return kExitOk;
}

int accountExists(const QStringList& args)
{
    const Options opts = parseAccountOptions(args, "account exists");
    if (!opts.error.isEmpty()) return usageError(opts.error);
    // A missing database holds no account; checking must not create it.
    const QString db = opts.values.value(QStringLiteral("db"));
    // The answer is a plain "no", exit code 1, without a message. A database server cannot be
    // tested as a file and is asked in any case.
    if (!isServerDatabase(db) && !QFileInfo::exists(db)) return kExitFailure;
    const auto storage = openStorage(opts.values.value(QStringLiteral("db")));
    // Not exit code 1, which would claim that the account does not exist.
    if (!storage) return kExitUsage;
    const auto exists = storage->accountExists(opts.values.value(QStringLiteral("account-key")));
    if (!exists) return kExitUsage; // neither yes nor no: a start script must not provision on this
    return *exists ? kExitOk : kExitFailure;
}

// The account named by --account-key in --db, for the administrator's commands.
std::optional<Account> namedAccount(const Options& opts, std::unique_ptr<Storage>* storage,
                                    int* exitCode)
{
    // Hands the opened storage back through `storage`, so that the caller goes on with the same
    // one. `exitCode` is written only on failure and is to be used only when the result is empty.
    const QString db = opts.values.value(QStringLiteral("db"));
    // Tested first because opening a mistyped path could leave a new, empty database there.
    if (!isServerDatabase(db) && !QFileInfo::exists(db)) {
        say(QStringLiteral("no database at %1").arg(opts.values.value(QStringLiteral("db"))));
        *exitCode = kExitFailure;
        return std::nullopt;
    }
    *storage = openStorage(opts.values.value(QStringLiteral("db")));
    if (!*storage) {
        *exitCode = kExitFailure;
        return std::nullopt;
    }
    const auto account = (*storage)->accountByKey(opts.values.value(QStringLiteral("account-key")));
    if (!account) {
        say(QStringLiteral("no such account"));
        *exitCode = kExitFailure;
    }
    return account;
}

int accountUnlock(const QStringList& args)
{
    const Options opts = parseAccountOptions(args, "account unlock");
    if (!opts.error.isEmpty()) return usageError(opts.error);
    std::unique_ptr<Storage> storage;
    int exitCode = kExitOk;
    const auto account = namedAccount(opts, &storage, &exitCode);
    if (!account) return exitCode;
    // Uses the account's row id, not the key typed by the administrator; namedAccount() has
    // already turned one into the other.
    if (!storage->clearSignInGuards(account->id)) {
        say(QStringLiteral("the lock-outs could not be cleared"));
        return kExitFailure;
    }
    say(QStringLiteral("account unlocked"));
    return kExitOk;
}

int accountSessions(const QStringList& args)
{
    const Options opts =
        parseAccountOptions(args, "account sessions", {QStringLiteral("revoke-all")});
    if (!opts.error.isEmpty()) return usageError(opts.error);
    std::unique_ptr<Storage> storage;
    int exitCode = kExitOk;
    const auto account = namedAccount(opts, &storage, &exitCode);
    if (!account) return exitCode;
    if (opts.flags.contains(QStringLiteral("revoke-all"))) {
        // Empty on failure. Zero is a success: the account had no sessions, and the command prints
        // 0 and exits with 0.
        const auto ended = storage->deleteSessionsOf(account->id);
        if (!ended) {
            say(QStringLiteral("the sessions could not be ended"));
            return kExitFailure;
        }
        std::printf("%d session(s) ended\n", *ended);
        std::fflush(stdout);
        return kExitOk;
    }
    const auto sessions = storage->sessionsOf(account->id);
    // Only an empty optional is an error. An account without sessions gives an empty list, prints
    // nothing and exits with 0.
    if (!sessions) {
        say(QStringLiteral("the sessions could not be read"));
        return kExitFailure;
    }
    // Device, start, last use and end; never a token (only its hash is stored anyway).
    for (const SessionInfo& session : *sessions) {
        // One line per session with tabs between the fields, so that a script can split it
        // although the texts contain blanks.
        std::printf("%s\tstarted %s\tlast used %s\tends %s\n", qPrintable(session.deviceId),
                    qPrintable(session.createdAt.toString(Qt::ISODate)),
                    qPrintable(session.lastUsed.toString(Qt::ISODate)),
                    qPrintable(session.expiresAt.toString(Qt::ISODate)));
    }
    std::fflush(stdout);
    return kExitOk;
}

int versionSet(const QStringList& args)
{
    const Options opts = parseOptions(args, {QStringLiteral("db"), QStringLiteral("minimum")}, {});
    if (!opts.error.isEmpty()) return usageError(opts.error);
    if (!opts.values.contains(QStringLiteral("db")) ||
        !opts.values.contains(QStringLiteral("minimum")))
        return usageError(QStringLiteral("version set needs --db and --minimum"));
    const QString text = opts.values.value(QStringLiteral("minimum"));
    qsizetype suffix = 0;
    // fromString() reads as far as the text is a version and sets `suffix` to where it stopped.
    // "1.1beta" gives 1.1 with suffix 3 against a length of 7, and is refused below; "1.1" gives 3
    // and 3 and passes.
    const QVersionNumber minimum = QVersionNumber::fromString(text, &suffix);
    if (minimum.isNull() || suffix != text.size())
        return usageError(QStringLiteral("--minimum wants a version such as 1.1"));
    const auto storage = openStorage(opts.values.value(QStringLiteral("db")));
    if (!storage) return kExitFailure;
    // Stores the parsed version and not the typed text, so that "01.1" is kept as 1.1. The command
    // loads no key files.
    if (!storage->setSetting(QStringLiteral("minimum_version"), minimum.toString())) {
        say(QStringLiteral("the minimum version could not be stored"));
        return kExitFailure;
    }
    say(QStringLiteral("minimum application version set to %1").arg(minimum.toString()));
    return kExitOk;
}

// Works in two cases: a new database, which gets both keys, and a vault with accounts but nothing
// sealed, which gets only its data key. Whenever recording the keys fails, the files made in this
// run are removed again, so that a later run is not stopped by them.
int initKeys(const QStringList& args)
{
    const Options opts = parseOptions(
        args, {QStringLiteral("db"), QStringLiteral("pepper-file"), QStringLiteral("key-file")},
        {});
    if (!opts.error.isEmpty()) return usageError(opts.error);
    if (opts.values.value(QStringLiteral("db")).isEmpty())
        return usageError(QStringLiteral("init needs --db"));
    if (const QString missing = missingKeyFiles(opts, true); !missing.isEmpty())
        return usageError(missing);
    const auto storage = openStorage(opts.values.value(QStringLiteral("db")));
    if (!storage) return kExitFailure;
    const auto keyed = storage->holdsKeyedData();
    // An unreadable database is neither new nor in use; going on could make keys for one that
    // already has its own.
    if (!keyed) {
        say(QStringLiteral("the database could not be read"));
        return kExitFailure;
    }
    const QString pepperFile = pepperPath(opts);
    const QString keyFile = dataKeyPath(opts);
    QString error;
    if (*keyed) {
        // Accounts made before values were sealed, in a vault never served since: it has its
        // pepper but no data key, and nothing depends on one yet. Only this explicit step
        // makes that key; otherwise such a vault could never be served again.
        const auto sealed = storage->holdsSealedData();
        // All four must hold: the answer could be read, nothing is sealed yet, the pepper is there
        // and the data key is not. A missing pepper cannot be made anew, as the stored passcode
        // hashes may depend on it, and an existing data key leaves nothing to make.
        if (sealed && !*sealed && keyFileExists(pepperFile) && !keyFileExists(keyFile)) {
            const auto pepper = loadKey(pepperFile);
            if (!pepper) return kExitFailure;
            const auto key = crypto::createKeyFile(keyFile, &error);
            if (key) {
                storage->setPepper(*pepper, pepperFile);
                storage->setDataKeys({DataKey{*key, keyFile}});
                // The key counts only once the database has confirmed it. If that fails, the new
                // file is removed, and the next attempt finds this vault as it was.
                if (storage->confirmKeys(&error)) {
                    say(QStringLiteral("made the data key file %1 for this vault, whose accounts "
                                       "came before sealing; keep it apart from database backups")
                            .arg(keyFile));
                    return kExitOk;
                }
                ::unlink(QFile::encodeName(keyFile).constData());
            }
            // Reached when the file could not be made and when the key was not confirmed; `error`
            // holds the reason of whichever step failed.
            say(error);
            return kExitFailure;
        }
        say(QStringLiteral("this database already holds accounts, sealed values or keys; init "
                           "makes the keys of a new database only"));
        return kExitFailure;
    }
    // Key files are never written over, so a pepper file that is already there ends the command
    // here, before anything has been made.
    const auto pepper = crypto::createKeyFile(pepperFile, &error);
    if (!pepper) {
        say(error);
        return kExitFailure;
    }
    const auto key = crypto::createKeyFile(keyFile, &error);
    // On failure of either step control falls through to the removal of the pepper file, which
    // this run has made itself. The data key file is removed only where it was made too.
    if (key) {
        storage->setPepper(*pepper, pepperFile);
        storage->setDataKeys({DataKey{*key, keyFile}});
        if (storage->confirmKeys(&error)) {
            say(QStringLiteral("made the pepper file %1 and the data key file %2; keep them "
                               "apart from database backups")
                    .arg(pepperFile, keyFile));
            return kExitOk;
        }
        // Another init on the same database recorded its keys first: these open nothing.
        ::unlink(QFile::encodeName(keyFile).constData());
    }
    ::unlink(QFile::encodeName(pepperFile).constData());
    say(error);
    return kExitFailure;
}

// Runs in steps that can be repeated: confirm the old keys, make or reload the new one, record it
// in the database, move the values in batches and at last retire the old keys. A run that stops
// between them is finished by giving the same command again.
int keysRotate(const QStringList& args)
{
    const Options opts = parseOptions(
        args, {QStringLiteral("db"), QStringLiteral("key-file"), QStringLiteral("new-key-file")},
        {QStringLiteral("record-only")}, {QStringLiteral("key-file")});
    if (!opts.error.isEmpty()) return usageError(opts.error);
    const QString db = opts.values.value(QStringLiteral("db"));
    const QString newFile = opts.values.value(QStringLiteral("new-key-file"));
    if (db.isEmpty() || newFile.isEmpty())
        return usageError(QStringLiteral("keys rotate needs --db and --new-key-file"));
    // Only the data key is asked for: the pepper is neither needed nor loaded by this command.
    if (isServerDatabase(db) && !opts.values.contains(QStringLiteral("key-file")))
        return usageError(QStringLiteral("a PostgreSQL database needs --key-file"));
    if (!isServerDatabase(db) && !QFileInfo::exists(db)) {
        say(QStringLiteral("no database at %1").arg(db));
        return kExitFailure;
    }
    const QStringList oldFiles = dataKeyPaths(opts);
    // Compares the names as typed, which finds the plain mistake before anything is opened. The
    // same file under another spelling, such as "./vault.key", is found later by comparing the
    // keys themselves.
    if (oldFiles.contains(newFile))
        return usageError(QStringLiteral("--new-key-file names a key file in use"));
    const auto storage = openStorage(db);
    if (!storage) return kExitFailure;
    QList<DataKey> oldKeys;
    for (const QString& file : oldFiles) {
        const auto key = loadKey(file);
        if (!key) return kExitFailure;
        oldKeys.append(DataKey{*key, file});
    }
    storage->setDataKeys(oldKeys);
    QString error;
    // The old keys must fit the database before a new one is added. No pepper has been set here,
    // and the call passes false, unlike those of the other commands.
    if (!storage->confirmKeys(&error, false)) {
        say(QStringLiteral("cannot use the keys: %1").arg(error));
        return kExitFailure;
    }
    // The new key: made here unless it exists (a rotation taken up again).
    std::optional<QByteArray> newKey;
    // On a repeated run the file is there from the first one and must be loaded: another new key
    // would differ from the one under which values have already been sealed.
    if (keyFileExists(newFile)) {
        newKey = loadKey(newFile);
    } else {
        newKey = crypto::createKeyFile(newFile, &error);
        if (!newKey) say(error);
    }
    if (!newKey) return kExitFailure;
    // Catches a copy of an old key under another file name, with which the rotation would change
    // nothing.
    for (const DataKey& old : oldKeys) {
        if (old.key == *newKey)
            return usageError(QStringLiteral("--new-key-file holds a key in use"));
    }
    // Recorded before any value moves, so that the database knows the key under which the first
    // batch is sealed. The returned id names the key in all the steps that follow.
    const auto id = storage->addDataKey(DataKey{*newKey, newFile}, &error);
    if (!id) {
        say(QStringLiteral("cannot record the new key: %1").arg(error));
        return kExitFailure;
    }
    say(QStringLiteral("data key %1 is recorded (%2)").arg(*id).arg(newFile));
    // Ends here with every value still under its old key. The same command without the flag goes
    // on from this point, as the key file then exists and is loaded.
    if (opts.flags.contains(QStringLiteral("record-only"))) return kExitOk;

    // Short transactions, each retried a few times: serving instances write meanwhile.
    constexpr int kBatch = 200;
    // Counts attempts in a row without progress, not failures of the whole run: each batch that
    // moves something sets the count back to zero.
    constexpr int kAttempts = 20;
    qint64 moved = 0;
    int failures = 0;
    for (;;) {
        // Gives the number of values moved, or nothing on failure. With 450 values the counts
        // could be 200, 200, 50 and then 0, which leads on to retiring the old keys with `moved`
        // at 450.
        const auto count = storage->resealBatch(*id, kBatch);
        if (count && *count > 0) {
            moved += *count;
            failures = 0;
            continue;
        }
        // Nothing left in this pass: forget the old keys, unless an instance has just
        // sealed a value with one (then another pass).
        const auto retired = count ? storage->retireDataKeysExcept(*id) : std::nullopt;
        // Three outcomes: true means that the old keys are forgotten and the work is done; false
        // means that a value under an old key is left, so the loop goes round again at once; empty
        // means that the batch or the retiring failed, and the loop waits first.
        if (retired && *retired) break;
        // False counts as an attempt too, so the loop ends even if new values under an old key
        // kept appearing. The twentieth attempt returns before the pause, so the pauses add up to
        // at most 19 times 100 ms between two batches that move something.
        if (++failures >= kAttempts) {
            say(QStringLiteral("the rotation stopped after %1 values; run it again to finish")
                    .arg(moved));
            return kExitFailure;
        }
        if (!retired) QThread::msleep(100);
    }
    say(QStringLiteral("%1 values sealed anew under data key %2; no value under an older key "
                       "remains: serve with --key-file %3 alone, and the old key files may go")
            .arg(moved)
            .arg(*id)
            .arg(newFile));
    return kExitOk;
}

// Goes one way only, from a SQLite file to a PostgreSQL URL. The source is opened, given its key
// and sealed before the target is opened, so a problem with the source never touches the server.
int migrate(const QStringList& args)
{
    const Options opts = parseOptions(args,
                                      {QStringLiteral("from"), QStringLiteral("to"),
                                       QStringLiteral("pepper-file"), QStringLiteral("key-file")},
                                      {});
    if (!opts.error.isEmpty()) return usageError(opts.error);
    const QString from = opts.values.value(QStringLiteral("from"));
    const QString to = opts.values.value(QStringLiteral("to"));
    if (from.isEmpty() || to.isEmpty())
        return usageError(QStringLiteral("migrate needs --from PATH and --to URL"));
    if (isServerDatabase(from) || !isServerDatabase(to))
        return usageError(QStringLiteral("migrate copies a SQLite file (--from) into a PostgreSQL "
                                         "database (--to postgresql://...)"));
    // Opening a path that does not exist could create an empty vault, which would then be copied
    // as if it were the real one.
    if (!QFileInfo::exists(from)) {
        say(QStringLiteral("no database at %1").arg(from));
        return kExitFailure;
    }
    const auto source = openStorage(from);
    if (!source) return kExitFailure;
    // The source is sealed under its key first, so that no password reaches the server in
    // the clear; the copy keeps row ids, to which the sealed values are bound.
    const QString keyFile =
        opts.values.value(QStringLiteral("key-file"), from + QStringLiteral(".key"));
    if (!QFileInfo::exists(keyFile)) {
        say(QStringLiteral("no key file at %1 (--key-file)").arg(keyFile));
        return kExitFailure;
    }
    const auto dataKey = loadKey(keyFile);
    if (!dataKey) return kExitFailure;
    source->setDataKey(*dataKey);
    QString error;
    if (!source->prepareSealing(&error)) {
        say(QStringLiteral("cannot use the keys: %1").arg(error));
        return kExitFailure;
    }
    const auto target = openStorage(to);
    if (!target) return kExitFailure;
    QStringList report;
    // `report` is printed only after success, so no line of it can describe a copy that did not
    // happen.
    if (!target->copyFrom(*source, &report, &error)) {
        say(QStringLiteral("nothing was copied: %1").arg(error));
        return kExitFailure;
    }
    for (const QString& line : report)
        std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
    // The result of parse() is used without a test because openStorage() has already parsed the
    // same text successfully. display() is shown in place of the URL as typed.
    say(QStringLiteral("copied into %1; serve it with --pepper-file %2 --key-file %3")
            .arg(DatabaseLocation::parse(to, &error)->display(),
                 opts.values.value(QStringLiteral("pepper-file"), from + QStringLiteral(".pepper")),
                 keyFile));
    return kExitOk;
}

} // namespace

int runCli(const QStringList& arguments)
{
    // Drops the program name. The value() calls on these lists give an empty string past the end,
    // so a bare "vaultd" needs no size test before `first` is read.
    const QStringList args = arguments.mid(1);
    const QString first = args.value(0);
    const auto isHelp = [](const QString& arg) {
        return arg == QLatin1String("--help") || arg == QLatin1String("-h");
    };
    // Only "help" on its own shows the overview; with further words it goes on to the help of a
    // command or a group.
    if (isHelp(first) || (first == QLatin1String("help") && args.size() == 1)) {
        std::fputs(qPrintable(overview()), stdout);
        return kExitOk;
    }
    // With anything after it "--version" is not taken here, and ends below as an unknown option.
    if (first == QLatin1String("--version") && args.size() == 1) {
        std::printf("vaultd %s\n", VAULTD_VERSION);
        return kExitOk;
    }
    if (first.isEmpty()) return usageError(QStringLiteral("no command given"));
    if (first.startsWith(QLatin1Char('-')))
        return usageError(QStringLiteral("unknown option %1").arg(first));

    // "help COMMAND..." is "COMMAND... --help".
    const bool helpWord = first == QLatin1String("help");
    const QStringList words = helpWord ? args.mid(1) : args;
    using Run = int (*)(const QStringList&);
    // Each name in commands() needs a row here with the same words. A command without one would
    // show its help but never run.
    const std::pair<const char*, Run> runners[] = {
        {"serve", serve},
        {"init", initKeys},
        {"keys rotate", keysRotate},
        {"account add", accountAdd},
        {"account exists", accountExists},
        {"account unlock", accountUnlock},
        {"account sessions", accountSessions},
        {"version set", versionSet},
        {"migrate", migrate},
    };
    for (const Command& command : commands()) {
        const QStringList name = QString::fromLatin1(command.words).split(QLatin1Char(' '));
        // For "account add --db x" the first two words equal the name, and `rest` is "--db x".
        // mid() stops at the end of a short list, so "account" alone simply compares unequal.
        if (words.mid(0, name.size()) != name) continue;
        const QStringList rest = words.mid(name.size());
        // A help option anywhere wins over errors elsewhere: "serve --bogus --help" prints the
        // help and exits with 0, as the options have not been parsed yet.
        if (helpWord || std::any_of(rest.begin(), rest.end(), isHelp)) {
            std::fputs(qPrintable(commandHelp(command)), stdout);
            return kExitOk;
        }
        // Set before the runner is called, so that its usage errors show this command's synopsis
        // and not the overview.
        g_command = &command;
        for (const auto& [runnerWords, run] : runners) {
            // Compares the text, since equal literals in two tables need not share one address.
            if (qstrcmp(runnerWords, command.words) == 0) return run(rest);
        }
    }

    // A group ("account", "version") without a known subcommand lists its subcommands.
    QString group;
    // Reached only when no command matched. The test for a blank keeps one-word commands out, so a
    // group is a first word that has subcommands: "account" collects the synopses of its four.
    for (const Command& command : commands()) {
        const QString name = QString::fromLatin1(command.words);
        if (name.section(QLatin1Char(' '), 0, 0) == words.value(0) &&
            name.contains(QLatin1Char(' ')))
            group += QStringLiteral("  %1\n").arg(QLatin1String(command.synopsis));
    }
    if (!group.isEmpty()) {
        // "account --help" and "help account" print the list on standard output and exit with 0.
        // "account" alone and "account foo" print a complaint and the list on standard error and
        // exit with 2.
        const QString sub = words.value(1);
        const bool help = helpWord || isHelp(sub);
        std::FILE* out = help ? stdout : stderr;
        if (!help)
            say(sub.isEmpty()
                    ? QStringLiteral("%1 needs a subcommand").arg(words.value(0))
                    : QStringLiteral("unknown %1 subcommand \"%2\"").arg(words.value(0), sub));
        std::fprintf(out,
                     "usage:\n%s\nRun \"vaultd %s SUBCOMMAND --help\" for the options of one.\n",
                     qPrintable(group), qPrintable(words.value(0)));
        return help ? kExitOk : kExitUsage;
    }
    // g_command is still unset here, so the message is followed by the whole overview.
    return usageError(QStringLiteral("unknown command \"%1\"").arg(words.value(0)));
}

} // namespace vaultd
