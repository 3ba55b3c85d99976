// A vault of many records as a person meets it, each figure beside its floor, in one run:
//   - the floors: the fastest JSON parser here (simdjson On-Demand, reading every field of
//     every record) and its DOM parse, on the same body; the previous parser for comparison;
//   - reading the reply (parse, map, search index) as the worker does it;
//   - the record list screen against a service on its own thread: from the click on
//     "Refresh Vault" to the first painted card, the user-interface thread's share, the
//     longest stall of its event loop, and the memory the list adds;
//   - search keystrokes and scrolling (Page Down, the wheel), each until painted.
// CPU time, not wall time: the machine may be shared. The reply is shaped as the reference
// service sends it.
//
//   records [RECORDS] [ROUNDS]      (defaults: 100000 records, 5 rounds)
//   QT_QPA_PLATFORM=offscreen is the usual platform (bench/records.sh sets it).

#include "core/record_search.h"
#include "core/service_url.h"
#include "core/vault_list.h"
#include "reference_list.h"
#include "screens/contact_list_model.h"
#include "screens/contact_list_screen.h"
#include "stall_watch.h"
#include "test_world.h"

#include <QApplication>
#include <QLineEdit>
#include <QMutex>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// From /proc/self/status, in KiB: "VmRSS" (now) or "VmHWM" (peak).
long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return -1;
}

// The peak so far becomes the current size (Linux: "5" to clear_refs).
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double worst(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

template <class F> double cpuOf(F&& work)
{
    const double start = threadCpuMs();
    work();
    return threadCpuMs() - start;
}

// Answers every request with one reply, from a thread of its own, as the vault service
// would: the user-interface thread under test does none of the sending.
class BodyServer : public QObject
{
public:
    void setBody(const QByteArray& body)
    {
        QMutexLocker lock(&m_mutex);
        m_body = body;
    }
    quint16 start()
    {
        m_thread.start();
        moveToThread(&m_thread);
        quint16 port = 0;
        QMetaObject::invokeMethod(
            this,
            [this, &port] {
                m_server = new QTcpServer(this);
                connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
                if (m_server->listen(QHostAddress::LocalHost)) port = m_server->serverPort();
            },
            Qt::BlockingQueuedConnection);
        return port;
    }
    void stop()
    {
        QMetaObject::invokeMethod(
            this, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            auto head = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
                *head += socket->readAll();
                if (!head->contains("\r\n\r\n")) return;
                QByteArray body;
                {
                    QMutexLocker lock(&m_mutex);
                    body = m_body;
                }
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Connection: close\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n");
                socket->write(body);
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    QThread m_thread;
    QTcpServer* m_server = nullptr;
    QMutex m_mutex;
    QByteArray m_body;
};

// Counts the paint events of a widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Runs the event loop until `done` or the time is up, sleeping while nothing happens (a
// spinning wait would be counted as the thread's CPU time).
bool waitFor(const std::function<bool()>& done, int ms = 120000)
{
    QElapsedTimer clock;
    clock.start();
    QTimer heartbeat; // wakes the loop now and then, so that the time limit is seen
    heartbeat.start(20);
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The fastest parser reading every field of every record, as the list needs them.
double onDemandWalk(const simdjson::padded_string& body, size_t expected)
{
    simdjson::ondemand::parser parser;
    size_t records = 0, bytes = 0;
    const double spent = cpuOf([&] {
        simdjson::ondemand::document doc = parser.iterate(body);
        for (auto field : doc.get_object()) {
            if (field.unescaped_key().value() != "data") continue;
            for (auto item : field.value().get_array()) {
                for (auto member : item.get_object()) {
                    auto value = member.value();
                    switch (value.type().value()) {
                    case simdjson::ondemand::json_type::string:
                        bytes += value.get_string().value().size();
                        break;
                    case simdjson::ondemand::json_type::number:
                        bytes += size_t(value.get_int64().value());
                        break;
                    default:
                        break;
                    }
                }
                ++records;
            }
        }
    });
    if (records != expected) std::fprintf(stderr, "On-Demand walk read %zu records\n", records);
    return spent + double(bytes % 2) * 0; // keeps the reads
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args.at(1).toInt() : 100000;
    const int rounds = args.size() > 2 ? args.at(2).toInt() : 5;
    if (count <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: records [RECORDS] [ROUNDS]\n");
        return 2;
    }
    const QByteArray body = testsupport::referenceVaultList(count);
    const QDateTime now = QDateTime::currentDateTime();

    // ---- Parsers and the reader, on this thread ---------------------------------------
    std::vector<double> onDemand, dom, reader, index, general;
    const simdjson::padded_string padded(body.constData(), size_t(body.size()));
    for (int round = 0; round < rounds; ++round) {
        onDemand.push_back(onDemandWalk(padded, size_t(count)));
        simdjson::dom::parser parser;
        dom.push_back(cpuOf([&] {
            simdjson::dom::element root;
            if (parser.parse(padded).get(root)) std::fprintf(stderr, "DOM parse failed\n");
        }));
        vault::RecordList list;
        reader.push_back(cpuOf([&] {
            list = vault::readRecordList(vault::unparsedReply(200, "application/json", body), now);
        }));
        if (list.entries.size() != size_t(count)) {
            std::fprintf(stderr, "the list was not read whole\n");
            return 1;
        }
        index.push_back(cpuOf([&] { RecordSearch search(list.entries); }));
    }
    const double nlohmannParse = cpuOf([&] {
        const auto parsed = nlohmann::ordered_json::parse(body.begin(), body.end());
        if (!parsed.is_object()) std::fprintf(stderr, "nlohmann parse failed\n");
    });
    general.push_back(cpuOf([&] {
        const vault::RecordList list = vault::readRecordListGenerally(
            vault::unparsedReply(200, "application/json", body), now);
        if (list.entries.size() != size_t(count)) std::fprintf(stderr, "general path failed\n");
    }));

    // ---- The screen ------------------------------------------------------------------
    BodyServer server;
    server.setBody(R"({"success":"1","data":[]})");
    const quint16 port = server.start();
    testsupport::TestWorld world({.token = QStringLiteral("bench-token")});
    vault::setCurrentServiceUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    auto* screen = new ContactListScreen();
    if (!world.show(screen) || !waitFor([&] { return !screen->isLoading(); })) {
        std::fprintf(stderr, "the list screen did not open\n");
        return 1;
    }
    QWidget* viewport = screen->listView()->viewport();
    PaintCounter painted(viewport);
    testsupport::TestWorld::settle(300);
    server.setBody(body);
    StallWatch stalls;

    // Load: from the click to the first painted card.
    const long rssBefore = statusKiB("VmRSS");
    resetPeak();
    double uiAtHandBack = -1;
    const auto handBack =
        QObject::connect(screen->listModel(), &QAbstractItemModel::modelAboutToBeReset, [&] {
            if (uiAtHandBack < 0) uiAtHandBack = threadCpuMs();
        });
    stalls.start();
    const double process0 = processCpuMs();
    const double ui0 = threadCpuMs();
    QTest::mouseClick(screen->refreshButton(), Qt::LeftButton);
    int paintsBefore = painted.paints;
    waitFor([&] { return !screen->isLoading() && screen->listModel()->rowCount() == count; });
    paintsBefore = painted.paints;
    waitFor([&] { return painted.paints > paintsBefore; });
    const double uiLoad = threadCpuMs() - ui0;
    const double processLoad = processCpuMs() - process0;
    const double uiAfterHandBack = threadCpuMs() - uiAtHandBack;
    const double loadStall = stalls.stop();
    QObject::disconnect(handBack);
    testsupport::TestWorld::settle(1000); // the old records are let go on a worker
    const long rssAfter = statusKiB("VmRSS");
    const long peak = statusKiB("VmHWM");

    // Search: type a query key by key, then take it back, each keystroke until painted: the
    // field always, the list too when it changed.
    QLineEdit* field = screen->searchField();
    PaintCounter fieldPainted(field);
    bool listChanged = false;
    QObject::connect(screen->listModel(), &QAbstractItemModel::modelReset,
                     [&] { listChanged = true; });
    // `typing`: the field must show the key, and the list its new records if they changed;
    // otherwise (scrolling) the list must be painted.
    const auto untilPainted = [&](const std::function<void()>& act, bool typing = true) {
        const int viewportBefore = painted.paints;
        const int fieldBefore = fieldPainted.paints;
        listChanged = false;
        const double start = threadCpuMs();
        act();
        waitFor(
            [&] {
                const bool listShown = painted.paints > viewportBefore;
                if (!typing) return listShown;
                return fieldPainted.paints > fieldBefore && (listShown || !listChanged);
            },
            5000);
        return threadCpuMs() - start;
    };
    field->setFocus();
    testsupport::TestWorld::settle(100);
    std::vector<double> keystrokes, keyAlone;
    const QString typed = QStringLiteral("user09999");
    stalls.start();
    for (const QChar c : typed)
        keystrokes.push_back(untilPainted(
            [&] { keyAlone.push_back(cpuOf([&] { QTest::keyClick(field, c.toLatin1()); })); }));
    const bool verbose = qEnvironmentVariableIsSet("RECORDS_VERBOSE");
    if (verbose)
        for (int i = 0; i < int(typed.size()); ++i)
            std::printf("typed '%s': %.1f ms (filter %.1f ms)\n", qPrintable(typed.left(i + 1)),
                        keystrokes[size_t(i)], keyAlone[size_t(i)]);
    const int found = screen->listModel()->rowCount();
    // RECORDS_SHOT=FILE: the window as the search left it, to look at.
    if (const QString shot = qEnvironmentVariable("RECORDS_SHOT"); !shot.isEmpty())
        screen->window()->grab().save(shot);
    for (int i = 0; i < typed.size(); ++i) {
        keystrokes.push_back(untilPainted([&] { QTest::keyClick(field, Qt::Key_Backspace); }));
        if (verbose)
            std::printf("back to '%s': %.1f ms\n", qPrintable(field->text()), keystrokes.back());
    }
    const double searchStall = stalls.stop();
    // For a profiler: RECORDS_REPAINTS=N repaints the list N times more.
    for (int i = qEnvironmentVariableIntValue("RECORDS_REPAINTS"); i > 0; --i)
        viewport->repaint();
    std::vector<double> repaints, pageRepaints;
    for (int i = 0; i < 9; ++i) {
        repaints.push_back(cpuOf([&] { viewport->repaint(); }));
        pageRepaints.push_back(cpuOf([&] { screen->repaint(); }));
    }

    // Scrolling: Page Down, then the wheel, each step until painted.
    ContactListView* list = screen->listView();
    list->setFocus();
    list->setCurrentIndex(screen->listModel()->index(0, 0));
    testsupport::TestWorld::settle(100);
    std::vector<double> frames;
    stalls.start();
    for (int i = 0; i < 60; ++i)
        frames.push_back(untilPainted([&] { QTest::keyClick(list, Qt::Key_PageDown); }, false));
    for (int i = 0; i < 60; ++i)
        frames.push_back(untilPainted(
            [&] {
                const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
                QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120),
                                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(viewport, &wheel);
            },
            false));
    const double scrollStall = stalls.stop();
    const int scrolledTo = list->verticalScrollBar()->value();
    server.stop();

    // ---- Figures ---------------------------------------------------------------------
    const double floor = std::min(median(onDemand), median(dom));
    // The least any list of these records can hold: their id, value and two extra texts.
    double textMb = 0;
    for (const ContactEntry& e : screen->entries())
        textMb += double(e.id.size() + e.value.size()) * 2 +
                  double(e.extraDetails.at("entity_id").dump().size() +
                         e.extraDetails.at("created_at").dump().size() - 4);
    textMb /= 1 << 20;
    const double lastByteToCard = median(reader) + median(index) + uiAfterHandBack;
    std::printf("%d records, %.1f MiB reply; CPU time (thread or process clocks), medians of "
                "%d rounds\n\n",
                count, body.size() / 1048576.0, rounds);
    std::printf("%-46s %10s   %s\n", "figure", "value", "floor / target");
    const auto row = [](const char* name, double value, const QString& note) {
        std::printf("%-46s %7.1f ms   %s\n", name, value, qPrintable(note));
    };
    row("floor: simdjson On-Demand, every field", median(onDemand), "the fastest parser here");
    row("floor: simdjson DOM parse alone", median(dom), QString());
    row("previous: nlohmann parse alone", nlohmannParse, QString());
    row("previous: judge and map (general path)", general.front(), QString());
    row("reading the reply (worker: parse + map)", median(reader),
        QStringLiteral("%1 x floor").arg(median(reader) / floor, 0, 'f', 2));
    row("search index (worker)", median(index), QString());
    row("UI thread, hand-back to first painted card", uiAfterHandBack, QString());
    row("LOAD: last byte to first painted card", lastByteToCard,
        QStringLiteral("%1 x floor (target <= 3 x, <= 250 ms)")
            .arg(lastByteToCard / floor, 0, 'f', 2));
    row("load, whole process, click to painted card", processLoad,
        QStringLiteral("(HTTP both ends, the service's thread included)"));
    row("load, UI thread, click to painted card", uiLoad, QString());
    row("load: longest event-loop stall (wall)", loadStall, QStringLiteral("target <= 16 ms"));
    std::printf("%-46s %7.1f MB   target <= 50 MB (floor: the texts themselves, %.1f MB)\n",
                "MEMORY: the loaded list adds", (rssAfter - rssBefore) / 1024.0, textMb);
    std::printf("%-46s %7.1f MB   target <= 100 MB\n", "memory: peak during the load, above before",
                (peak - rssBefore) / 1024.0);
    row("SEARCH: keystroke until painted, median", median(keystrokes),
        QStringLiteral("target <= 5 ms (%1 found for \"%2\")").arg(found).arg(typed));
    row("search: keystroke, worst", worst(keystrokes), QString());
    row("search: the key press alone (filter), median", median(keyAlone),
        QStringLiteral("the rest: layout and painting"));
    row("the list's viewport repainted, nothing changed", median(repaints), QString());
    row("the whole page repainted, nothing changed", median(pageRepaints), QString());
    row("search: longest event-loop stall (wall)", searchStall, QStringLiteral("target <= 16 ms"));
    row("SCROLL: Page Down / wheel step, median", median(frames), QString());
    row("scroll: step, worst", worst(frames), QStringLiteral("target <= 16 ms"));
    row("scroll: longest event-loop stall (wall)", scrollStall,
        QStringLiteral("target <= 16 ms (scrolled to %1 px)").arg(scrolledTo));
    return 0;
}
