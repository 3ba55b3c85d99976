// The record list of a large vault, from the reply's bytes to the records the list screen
// shows: how long the judge (JSON parse included) and the mapping take, and the peak memory.
// The reply is shaped as the reference service builds it (same fields, types and key order).
//
//   vault_list [RECORDS] [ROUNDS]      (defaults: 100000 records, 5 rounds)

#include "core/contact_entry.h"
#include "core/vault_service.h"
#include "reference_list.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // KiB on Linux
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args.at(1).toInt() : 100000;
    const int rounds = args.size() > 2 ? args.at(2).toInt() : 5;
    if (count <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: vault_list [RECORDS] [ROUNDS]\n");
        return 2;
    }

    const QByteArray body = testsupport::referenceVaultList(count);
    const long before = peakKiB();
    std::vector<qint64> judged, mapped;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        const vault::Verdict verdict =
            vault::judgeVaultList(vault::makeReply(200, "application/json", body));
        judged.push_back(clock.nsecsElapsed() / 1000000);
        if (verdict.outcome != vault::Outcome::Success || verdict.payload.size() != size_t(count)) {
            std::fprintf(stderr, "the list was not read whole\n");
            return 1;
        }
        clock.restart();
        const QDateTime now = QDateTime::currentDateTime();
        std::vector<ContactEntry> entries;
        entries.reserve(verdict.payload.size());
        for (const vault::Json& item : verdict.payload) {
            auto one = ContactEntry::fromListItem(item, now);
            if (!std::holds_alternative<ContactEntry>(one)) return 1;
            entries.push_back(std::get<ContactEntry>(std::move(one)));
        }
        mapped.push_back(clock.nsecsElapsed() / 1000000);
    }
    std::sort(judged.begin(), judged.end());
    std::sort(mapped.begin(), mapped.end());
    std::printf("%d records, %.1f MiB reply, %d rounds\n", count, body.size() / 1048576.0, rounds);
    std::printf("judge (JSON parse included): median %lld ms, worst %lld ms\n",
                qlonglong(judged[judged.size() / 2]), qlonglong(judged.back()));
    std::printf("mapping to records:          median %lld ms, worst %lld ms\n",
                qlonglong(mapped[mapped.size() / 2]), qlonglong(mapped.back()));
    std::printf("peak memory: %.0f MiB (%.0f MiB before the first round, reply built)\n",
                peakKiB() / 1024.0, before / 1024.0);
    return 0;
}
