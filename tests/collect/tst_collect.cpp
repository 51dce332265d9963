// kvarn-collect as a site runs it: the executable (KVARN_COLLECT) against
// several kvarn-sim installations, into SQLite and into a PostgreSQL server
// of the test's own. What the database holds is compared with what each
// installation answered (the emulator's log of its replies).

#include "base/installationtime.h"
#include "cli/clicopydb.h"
#include "collect/collector.h"
#include "collect/siteconfig.h"
#include "collect/storewriter.h"
#include "protocol/frame.h"
#include "serial/comproperties.h"
#include "store/sitestore.h"
#include "support/mqttbroker.h"
#include "support/pgserver.h"
#include "support/simprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

using Values = QMap<QByteArray, std::optional<QByteArray>>; // column -> value ("@@" as empty)

// Record n's answered values, from the emulator's log of its replies (of
// one station, when the emulator has several).
QMap<int, Values> answeredArchive(const SimProcess &sim, int station = 0)
{
    static const QRegularExpression segment(QStringLiteral("^([A-Z0-9_]+):A0*(\\d+)=(.*);$"));
    QList<QByteArray> replies;
    if (station == 0) {
        replies = sim.ReplyLines();
    } else {
        const QByteArray prefix = "[" + QByteArray::number(station) + "] -> ";
        for (const QByteArray &line : sim.LogLines())
            if (line.startsWith(prefix))
                replies << line.mid(prefix.size());
    }
    QMap<int, Values> records;
    for (const QByteArray &reply : std::as_const(replies)) {
        const QRegularExpressionMatch m = segment.match(QString::fromLatin1(reply));
        if (!m.hasMatch())
            continue;
        const QByteArray value = m.captured(3).toLatin1();
        records[m.captured(2).toInt()][m.captured(1).toLatin1()] =
            value == "@@" ? std::nullopt : std::optional<QByteArray>(value);
    }
    return records;
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray section(const QString &name, const QString &port, const QByteArray &more = {})
{
    return "[installation " + name.toUtf8() + "]\nPortNumber=" + port.toUtf8() + "\nTransferRate=115200 baud\n" + more +
           "\n";
}

struct Run {
    int Code = -1;
    QString Err;
};

Run collect(const QStringList &arguments, int timeoutMs = 180000)
{
    QProcess p;
    p.start(qEnvironmentVariable("KVARN_COLLECT"), arguments);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAllStandardError())};
}

// A database for one test: a file, or a database on the test's server.
class Site {
public:
    Site(PgServer *pg, const QString &name) : dir_(std::make_unique<QTemporaryDir>())
    {
        if (pg) {
            if (!pg->CreateDatabase(name))
                qFatal("%s", qPrintable(pg->ErrorText()));
            Url = pg->Url(name);
        } else {
            Url = QStringLiteral("sqlite:") + dir_->filePath(QStringLiteral("site.db"));
        }
    }
    QString Folder() const { return dir_->path(); }
    QString Config(const QByteArray &text) const
    {
        return writeFile(dir_->filePath(QStringLiteral("site.conf")), "[collect]\nDatabase=" + Url.toUtf8() + "\n" + text);
    }
    std::unique_ptr<TSiteStore> Store() const
    {
        static int n = 0;
        auto store = std::make_unique<TSiteStore>(QStringLiteral("test-%1").arg(++n));
        const std::optional<TStoreUrl> url = TStoreUrl::Parse(Url, nullptr);
        return url && store->Open(*url) == TSiteStore::OpenResult::Ok ? std::move(store) : nullptr;
    }
    // (installation, kind, detail) of every event, in order.
    QList<QStringList> Events() const
    {
        QList<QStringList> events;
        {
            QSqlDatabase db = Sql(QStringLiteral("events"));
            if (db.open()) {
                QSqlQuery q(db);
                q.exec(QStringLiteral("SELECT i.name, e.kind, e.detail FROM events e JOIN installations i ON "
                                      "i.id = e.installation_id ORDER BY e.at, e.kind"));
                while (q.next())
                    events << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("events"));
        return events;
    }
    // A connection of the test's own, for what the store does not read back.
    QSqlDatabase Sql(const QString &connection) const
    {
        const std::optional<TStoreUrl> url = TStoreUrl::Parse(Url, nullptr);
        QSqlDatabase db = QSqlDatabase::addDatabase(url->Driver, connection);
        db.setDatabaseName(url->Driver == QLatin1String("QSQLITE") ? url->Path : url->DatabaseName);
        db.setHostName(url->Host);
        db.setUserName(url->User);
        if (url->Port > 0)
            db.setPort(url->Port);
        return db;
    }
    QString Url;

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

// The stored records of an installation are exactly records first..last of
// what it answered, in the columns asked, texts byte for byte.
bool sameArchive(TSiteStore &store, const QString &name, const QMap<int, Values> &answered, int first, int last,
                 const QList<QByteArray> &columns, QString *why)
{
    const std::optional<TSiteStore::Rows> rows = store.Records(name, std::nullopt, std::nullopt);
    if (!rows)
        return *why = store.LastError(), false;
    if (rows->Values.size() != last - first + 1)
        return *why = QStringLiteral("%1: %2 records stored, %3 expected").arg(name).arg(rows->Values.size()).arg(last - first + 1),
               false;
    for (int n = first; n <= last; ++n) {
        const QList<std::optional<QByteArray>> &row = rows->Values[n - first];
        for (const QByteArray &column : QList<QByteArray>{"DATETIME"} + columns) {
            if (!answered.contains(n) || !answered[n].contains(column))
                return *why = QStringLiteral("%1: record %2 %3 was never answered").arg(name).arg(n).arg(QString::fromLatin1(column)), false;
            const qsizetype at = rows->Columns.indexOf(column);
            const std::optional<QByteArray> stored = at < 0 ? std::nullopt : row.value(at);
            if (stored != answered[n][column])
                return *why = QStringLiteral("%1: record %2 %3 is \"%4\", answered \"%5\"")
                                  .arg(name).arg(n).arg(QString::fromLatin1(column))
                                  .arg(QString::fromLatin1(stored.value_or("NULL")), QString::fromLatin1(answered[n][column].value_or("NULL"))),
                       false;
        }
    }
    return true;
}

// kvarn-collect running as a service on a site file; killed when the test ends.
class Service {
public:
    explicit Service(const QString &config) { P.start(qEnvironmentVariable("KVARN_COLLECT"), {"--config", config}); }
    ~Service()
    {
        P.kill();
        P.waitForFinished();
    }
    // Standard error so far.
    const QString &Log() { return err_ += QString::fromLocal8Bit(P.readAllStandardError()); }
    QProcess P;

private:
    QString err_;
};

int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

const QList<QByteArray> kAllColumns{"SERIALN", "DRYCONTACTIN", "DRYCONTACTOUT", "DRYCONTACTTHR", "KOEFFICIENT", "ALARM1",
                                    "ALARM2", "ALARM1ON", "ALARM2ON", "STATUS", "ACTIVITY"};

} // namespace

class TestCollect : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void siteFile_data();
    void siteFile();
    void exampleSiteFile();
    void badSiteFileSendsNothing();
    void oneCycle_data() { backends(); }
    void oneCycle();
    void killedDuringFirstDownload_data() { backends(); }
    void killedDuringFirstDownload();
    void serviceAlarmsMetricsAndStop_data() { backends(); }
    void serviceAlarmsMetricsAndStop();
    void writerKeepsNewestReadingsWhileAway();
    void liveState();
    void mqttWrongPassword();
    void multiDropLinesAndDeviceServers();
    void siteLargerThanTheProcess();
    void collectorsShareOneDatabase();
    void siteCopiedToPostgres();

private:
    void backends()
    {
        QTest::addColumn<bool>("postgres");
        QTest::newRow("sqlite") << false;
        QTest::newRow("postgresql") << true;
    }
    PgServer *server(bool postgres) { return postgres ? &pg_ : nullptr; }

    PgServer pg_;
    int databases_ = 0;
};

void TestCollect::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("KVARN_COLLECT")).isExecutable(), "KVARN_COLLECT names no executable");
    QVERIFY2(pg_.Start(), qPrintable(pg_.ErrorText()));
}

void TestCollect::siteFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error"); // empty: the file is good

    const QByteArray hall = "[installation hall]\nPortNumber=/dev/ttyUSB0\n";
    QTest::newRow("good") << QByteArray("; a comment\n[collect]\nMetrics=127.0.0.1:9410\nOnAlarm=/bin/notify \"a b\" c\n"
                                        "Site=plant/2\nStuckReadings=360\n[mqtt]\nBroker=mqtt://[::1]:1884\nDiscovery=off\n" + hall +
                                        "Device=2\nPollSeconds=1\nArchiveSeconds=60\nVariables=datetime,Activity,STATUS\n"
                                        "Since=2026-12-01 06:00\n[installation Зал 2]\nPortNumber=/dev/ttyUSB0\n")
                          << QString();
    QTest::newRow("unknown key") << QByteArray(hall + "Colour=red\n") << QStringLiteral("site.conf:3: unknown key Colour");
    QTest::newRow("bad rate") << QByteArray(hall + "TransferRate=9601 baud\n") << QStringLiteral("site.conf:3: TransferRate takes one of");
    QTest::newRow("bad device") << QByteArray(hall + "Device=0\n") << QStringLiteral("site.conf:3: Device takes");
    QTest::newRow("bad poll") << QByteArray(hall + "PollSeconds=1.5\n") << QStringLiteral("site.conf:3: PollSeconds takes");
    QTest::newRow("bad variable") << QByteArray(hall + "Variables=ACTIVITY,RADON\n") << QStringLiteral("site.conf:3: \"RADON\" is not");
    QTest::newRow("bad since") << QByteArray(hall + "Since=yesterday\n") << QStringLiteral("site.conf:3: Since takes");
    QTest::newRow("key twice") << QByteArray(hall + "Device=1\nDevice=2\n") << QStringLiteral("site.conf:4: Device is given twice");
    QTest::newRow("same name") << QByteArray(hall + "\n" + hall) << QStringLiteral("site.conf:4: a second installation named \"hall\"");
    QTest::newRow("same address") << QByteArray(hall + "[installation b]\nPortNumber=/dev/ttyUSB0\n")
                                  << QStringLiteral("site.conf:3: \"b\" has the port and device of \"hall\"");
    QTest::newRow("line settings differ") << QByteArray(hall + "[installation b]\nPortNumber=/dev/ttyUSB0\nDevice=2\nStopBits=2 bit\n")
                                          << QStringLiteral("site.conf:3: \"b\" shares the port");
    QTest::newRow("settings file and keys") << QByteArray(hall + "LineSettings=commport.cfg\n")
                                            << QStringLiteral("site.conf:3: LineSettings and the nine line keys");
    QTest::newRow("unknown section") << QByteArray("[collector]\n") << QStringLiteral("site.conf:1: unknown section");
    QTest::newRow("bad database") << QByteArray("[collect]\nDatabase=mysql://x\n" + hall) << QStringLiteral("site.conf:2: Database:");
    QTest::newRow("bad metrics") << QByteArray("[collect]\nMetrics=127.0.0.1\n" + hall) << QStringLiteral("site.conf:2: Metrics takes");
    QTest::newRow("key outside") << QByteArray("Device=1\n" + hall) << QStringLiteral("site.conf:1: Device before any section");
    QTest::newRow("no installation") << QByteArray("[collect]\n") << QStringLiteral("site.conf: no [installation NAME]");
    QTest::newRow("bad broker") << QByteArray("[mqtt]\nBroker=http://h\n" + hall) << QStringLiteral("site.conf:2: Broker takes");
    QTest::newRow("bad QoS") << QByteArray("[mqtt]\nBroker=mqtt://h\nQoS=2\n" + hall) << QStringLiteral("site.conf:3: QoS takes 0 or 1");
    QTest::newRow("wildcard topic") << QByteArray("[mqtt]\nBroker=mqtt://h\nTopic=a/#\n" + hall) << QStringLiteral("site.conf:3: Topic takes");
    QTest::newRow("TLS files on mqtt://") << QByteArray("[mqtt]\nBroker=mqtt://h\nCAFile=/etc/hostname\n" + hall)
                                         << QStringLiteral("site.conf: [mqtt] CAFile");
    QTest::newRow("no broker") << QByteArray("[mqtt]\nQoS=0\n" + hall) << QStringLiteral("site.conf: the [mqtt] section names no Broker");
    QTest::newRow("stale under two polls") << QByteArray("[collect]\nStaleSeconds=15\n" + hall + "PollSeconds=10\n")
                                           << QStringLiteral("site.conf:2: StaleSeconds of \"hall\" is shorter than two polls");
    QTest::newRow("bad stuck") << QByteArray(hall + "StuckReadings=-1\n") << QStringLiteral("site.conf:3: StuckReadings takes");
    QTest::newRow("not UTF-8") << QByteArray(hall + "; \xcf\xf0\xe8\n") << QStringLiteral("site.conf: the file is not UTF-8");
}

void TestCollect::siteFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QString why;
    const std::optional<TSiteConfig> config = TSiteConfig::Parse(text, QStringLiteral("site.conf"), QStringLiteral("/srv"), &why);
    if (!error.isEmpty()) {
        QVERIFY(!config);
        QVERIFY2(why.startsWith(error), qPrintable(why));
        return;
    }
    QVERIFY2(config, qPrintable(why));
    QCOMPARE(config->Database, QStringLiteral("sqlite:/srv/kvarn-site.db"));
    QCOMPARE(int(config->Metrics->Port), 9410);
    QCOMPARE(config->OnAlarm, (QStringList{"/bin/notify", "a b", "c"}));
    QCOMPARE(config->Installations.size(), 2);
    const TSiteInstallation &hall = config->Installations[0];
    QCOMPARE(int(hall.Device), 2);
    QCOMPARE(hall.Columns, (QList<QByteArray>{"ACTIVITY", "STATUS"}));
    QCOMPARE(*hall.Since, QDateTime(QDate(2026, 12, 1), QTime(6, 0), Qt::UTC));
    QCOMPARE(hall.Settings.TransferRate, QByteArray("9600 baud"));
    const TSiteInstallation &second = config->Installations[1];
    QCOMPARE(second.Name, QStringLiteral("Зал 2"));
    QCOMPARE(second.Columns, kAllColumns);
    QCOMPARE(config->Lines(), (QList<QList<int>>{{0, 1}}));
    QCOMPARE(hall.StaleSeconds, 30);
    QCOMPARE(second.StuckReadings, 360);
    QCOMPARE(config->Mqtt->Host, QStringLiteral("::1"));
    QCOMPARE(int(config->Mqtt->Port), 1884);
    QCOMPARE(config->Mqtt->Topic, QStringLiteral("kvarn/plant_2"));
    QVERIFY(config->Mqtt->Discovery.isEmpty());
    QVERIFY(config->Mqtt->ClientId.startsWith("kvarn-collect-"));
}

// The example the package installs is a good site file.
void TestCollect::exampleSiteFile()
{
    QString why;
    const std::optional<TSiteConfig> config =
        TSiteConfig::Load(qEnvironmentVariable("KVARN_SOURCE_DIR") + "/dist/collect.conf", &why);
    QVERIFY2(config, qPrintable(why));
    QCOMPARE(config->Lines().size(), 2);
}

// A site file with a fault is refused before any port is opened; a password
// that other users can read is warned about.
void TestCollect::badSiteFileSendsNothing()
{
    SimProcess sim;
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorText()));
    QTemporaryDir dir;
    const QString config = writeFile(dir.filePath("site.conf"),
                                     "[collect]\nDatabase=sqlite:site.db\n" + section("hall", sim.LinkPath(), "PollSeconds=0"));
    const Run run = collect({"--config", config, "--once"});
    QCOMPARE(run.Code, 2);
    QVERIFY2(run.Err.contains(config + ":6: PollSeconds takes"), qPrintable(run.Err));
    QVERIFY(sim.RequestLines().isEmpty());
    QVERIFY(!QFile::exists(dir.filePath("site.db")));

    // A file that is no site database is refused, not altered.
    const QByteArray notADatabase = "these are someone else's notes\n";
    writeFile(dir.filePath("notes.db"), notADatabase);
    const QString good = writeFile(dir.filePath("good.conf"), section("hall", sim.LinkPath()));
    const Run refused = collect({"--config", good, "--db", "sqlite:" + dir.filePath("notes.db"), "--once"});
    QCOMPARE(refused.Code, 2);
    QVERIFY(sim.RequestLines().isEmpty());
    QFile notes(dir.filePath("notes.db"));
    QVERIFY(notes.open(QIODevice::ReadOnly));
    QCOMPARE(notes.readAll(), notADatabase);

    const QString secret = writeFile(dir.filePath("secret.conf"), "[collect]\nDatabase=postgresql://kvarn:hunter2@127.0.0.1:1/site\n" +
                                                                      section("hall", sim.LinkPath()));
    QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    const Run warned = collect({"--config", secret, "--once"});
    QCOMPARE(warned.Code, 2); // nothing listens there
    QVERIFY2(warned.Err.contains("holds a database password and other users can read it"), qPrintable(warned.Err));
    QVERIFY2(!warned.Err.contains("hunter2"), qPrintable(warned.Err));
}

// One cycle over four installations: three answer (one with lost and late
// replies, one from a time on), one has no port. Then a second cycle.
void TestCollect::oneCycle()
{
    QFETCH(bool, postgres);
    Site site(server(postgres), QStringLiteral("cycle%1").arg(++databases_));
    SimProcess a, b, c;
    QVERIFY2(a.Start({"--records", "40", "--set", "SERIALN=1001", "--set", "ACTIVITY:A003=@@"}), qPrintable(a.ErrorText()));
    QVERIFY2(b.Start({"--records", "25", "--set", "SERIALN=1002", "--seed", "7", "--fault", "9,30:silent", "--fault",
                      "14:delay:700", "--fault", "22:bad-payload"}),
             qPrintable(b.ErrorText()));
    QVERIFY2(c.Start({"--records", "60", "--set", "SERIALN=1003", "--set", "DATETIME=01/12/2026 12.00.00"}), qPrintable(c.ErrorText()));
    // The alarm command takes a while and fails: --once waits for it and says so.
    const QString out = site.Folder() + "/alarms.txt";
    const QString script = writeFile(site.Folder() + "/alarm.sh", "#!/bin/sh\nsleep 1\necho \"$KVARN_INSTALLATION $KVARN_EVENT\" >> \"$1\"\nexit 3\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto sections = [&](const QString &hallLink) {
        return "OnAlarm=" + script.toUtf8() + " " + out.toUtf8() + "\n" + section("hall-1", hallLink) +
               section("shaft \"B\"", b.LinkPath(), "Variables=ACTIVITY,STATUS") +
               section("annex", c.LinkPath(), "Since=2026-12-01 11:41") + section("lost", site.Folder() + "/no-such-tty");
    };
    const QString config = site.Config(sections(a.LinkPath()));

    const Run first = collect({"--config", config, "--once"});
    QCOMPARE(first.Code, 1);
    QFile alarms(out);
    QVERIFY(alarms.open(QIODevice::ReadOnly));
    QVERIFY(alarms.readAll().contains("lost link-lost\n"));
    QVERIFY2(first.Err.contains("lost: the alarm command " + script + " exited with 3"), qPrintable(first.Err));
    QVERIFY2(first.Err.contains("lost: link-lost the port"), qPrintable(first.Err));

    std::unique_ptr<TSiteStore> store = site.Store();
    QVERIFY(store);
    QString why;
    QVERIFY2(sameArchive(*store, "hall-1", answeredArchive(a), 1, 40, kAllColumns, &why), qPrintable(why));
    QVERIFY2(sameArchive(*store, "shaft \"B\"", answeredArchive(b), 1, 25, {"ACTIVITY", "STATUS"}, &why), qPrintable(why));
    QVERIFY2(sameArchive(*store, "annex", answeredArchive(c), 41, 60, kAllColumns, &why), qPrintable(why));
    const std::optional<QList<TSiteStore::Summary>> summary = store->Installations();
    QVERIFY(summary);
    QMap<QString, TSiteStore::Summary> by;
    for (const TSiteStore::Summary &s : *summary)
        by[s.Installation] = s;
    QCOMPARE(by["hall-1"].Serial, QByteArray("1001"));
    QCOMPARE(by["annex"].Serial, QByteArray("1003"));
    QVERIFY(by["hall-1"].LastReading && by["hall-1"].LastReading->Activity);
    QVERIFY(!by["lost"].LastReading);
    const QList<QStringList> events = site.Events();
    QCOMPARE(std::count_if(events.begin(), events.end(), [](const QStringList &e) { return e[0] == "lost" && e[1] == "link-lost"; }), 1);
    QVERIFY(std::any_of(events.begin(), events.end(), [](const QStringList &e) { return e[0] == "annex" && e[1] == "clock"; }));
    QVERIFY(std::none_of(events.begin(), events.end(), [](const QStringList &e) { return e[0] == "hall-1" && e[1] != "alarm"; }));

    // The second cycle reads each newest record once and stores nothing again.
    const qsizetype asked = a.RequestLines().size();
    const Run second = collect({"--config", config, "--once"});
    QCOMPARE(second.Code, 1);
    store = site.Store();
    QVERIFY2(sameArchive(*store, "hall-1", answeredArchive(a), 1, 40, kAllColumns, &why), qPrintable(why));
    QVERIFY2(sameArchive(*store, "annex", answeredArchive(c), 41, 60, kAllColumns, &why), qPrintable(why));
    QCOMPARE(store->RecordCount("shaft \"B\""), std::optional<qint64>(25));
    const QList<QByteArray> again = a.RequestLines().mid(asked);
    QCOMPARE(std::count_if(again.begin(), again.end(), [](const QByteArray &r) { return r.contains(":A"); }), 1);

    // hall-1's archive starts afresh, its newest record older than the one
    // stored: read again from the start, nothing deleted.
    SimProcess fresh;
    QVERIFY2(fresh.Start({"--records", "10", "--set", "SERIALN=1001", "--set", "DATETIME=01/11/2026 08.00.00"}),
             qPrintable(fresh.ErrorText()));
    site.Config(sections(fresh.LinkPath()));
    QCOMPARE(collect({"--config", config, "--once"}).Code, 1);
    store = site.Store();
    QCOMPARE(store->RecordCount("hall-1"), std::optional<qint64>(50));
    const QList<QStringList> later = site.Events();
    QCOMPARE(std::count_if(later.begin(), later.end(), [](const QStringList &e) { return e[0] == "hall-1" && e[1] == "archive-reset"; }), 1);
}

// A kill -9 in the middle of a long first download, then a second run:
// every record is there exactly once.
void TestCollect::killedDuringFirstDownload()
{
    QFETCH(bool, postgres);
    Site site(server(postgres), QStringLiteral("kill%1").arg(++databases_));
    SimProcess sim;
    QVERIFY2(sim.Start({"--records", "700", "--set", "SERIALN=77"}), qPrintable(sim.ErrorText()));
    const QString config = site.Config(section("long", sim.LinkPath(), "Variables=ACTIVITY"));
    QProcess p;
    p.start(qEnvironmentVariable("KVARN_COLLECT"), {"--config", config, "--once"});
    QVERIFY(p.waitForStarted());
    auto stored = [&]() -> qint64 {
        std::unique_ptr<TSiteStore> store = site.Store();
        return store ? store->RecordCount("long").value_or(0) : 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(stored() >= 200, 120000);
    ::kill(pid_t(p.processId()), SIGKILL);
    QVERIFY(p.waitForFinished());
    QVERIFY(stored() < 700);

    const Run rerun = collect({"--config", config, "--once"});
    QCOMPARE(rerun.Code, 0);
    std::unique_ptr<TSiteStore> store = site.Store();
    QString why;
    QVERIFY2(sameArchive(*store, "long", answeredArchive(sim), 1, 700, {"ACTIVITY"}, &why), qPrintable(why));
}

// The service: alarm levels reach the events and the alarm command, the
// metrics show the last readings, a database that goes away for a while
// loses no reading, and SIGTERM ends it within seconds with exit 0.
void TestCollect::serviceAlarmsMetricsAndStop()
{
    QFETCH(bool, postgres);
    Site site(server(postgres), QStringLiteral("service%1").arg(++databases_));
    SimProcess e, f;
    QVERIFY2(e.Start({"--records", "5", "--set", "ALARM1=100", "--set", "ALARM2=1000", "--activity",
                      "10,10,500,500,2000,2000,10"}),
             qPrintable(e.ErrorText()));
    QVERIFY2(f.Start({"--records", "5", "--set", "ALARM1ON=1", "--set", "STATUS=16", "--set", "ACTIVITY=321.5"}),
             qPrintable(f.ErrorText()));
    // g's second reading goes unanswered (its STATUS, three times): the link
    // is lost, and restored by the third.
    SimProcess g;
    QVERIFY2(g.Start({"--records", "1", "--fault", "21-23:silent"}), qPrintable(g.ErrorText()));
    const QString out = site.Folder() + "/alarm log.txt";
    const QString script = writeFile(site.Folder() + "/alarm.sh",
                                     "#!/bin/sh\necho \"$KVARN_INSTALLATION|$KVARN_EVENT|$KVARN_LEVEL|$KVARN_ACTIVITY|$KVARN_TIME\" >> \"$1\"\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const int port = freePort();
    const QString config = site.Config("Metrics=127.0.0.1:" + QByteArray::number(port) + "\nOnAlarm=" + script.toUtf8() +
                                       " \"" + out.toUtf8() + "\"\n" + section("e", e.LinkPath(), "PollSeconds=1") +
                                       section("f", f.LinkPath(), "PollSeconds=3600") +
                                       section("g", g.LinkPath(), "PollSeconds=1"));
    Service service(config);
    QProcess &p = service.P;
    QVERIFY(p.waitForStarted());
    auto log = [&]() { return service.Log(); };
    auto alarmLines = [&]() {
        QFile file(out);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts) : QStringList();
    };
    QTRY_VERIFY_WITH_TIMEOUT(alarmLines().filter(QRegularExpression("^e\\|alarm\\|0")).size() == 1, 60000);
    const QStringList ran = alarmLines();
    QCOMPARE(ran.filter(QRegularExpression("^e\\|alarm\\|")).replaceInStrings(QRegularExpression("\\|[^|]*\\|[^|]*$"), ""),
             (QStringList{"e|alarm|1", "e|alarm|2", "e|alarm|0"}));
    QVERIFY2(ran.contains(QRegularExpression("^f\\|alarm\\|1\\|321\\.5\\|20\\d\\d-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")), qPrintable(ran.join('\n')));
    QVERIFY2(ran.contains(QRegularExpression("f\\|fault\\|1\\|321\\.5\\|.*")), qPrintable(ran.join(u'\n')));
    QCOMPARE(ran.filter(QRegularExpression("^g\\|")).replaceInStrings(QRegularExpression("\\|[^|]*\\|[^|]*\\|[^|]*$"), ""),
             (QStringList{"g|link-lost", "g|link-restored"}));

    // The metrics of f, polled once, are its stored reading.
    QNetworkAccessManager net;
    QNetworkReply *reply = net.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port))));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    const QByteArray metrics = reply->readAll();
    reply->deleteLater();
    QProcess promtool;
    promtool.start("promtool", {"check", "metrics"});
    promtool.write(metrics);
    promtool.closeWriteChannel();
    QVERIFY(promtool.waitForFinished());
    QVERIFY2(promtool.exitCode() == 0, promtool.readAllStandardError().constData());
    for (const char *line : {"kvarn_activity_bq_per_m3{installation=\"f\"} 321.5", "kvarn_alarm_level{installation=\"f\"} 1",
                             "kvarn_status{installation=\"f\"} 16", "kvarn_link_up{installation=\"f\"} 1",
                             "kvarn_archive_records_stored{installation=\"f\"} 5",
                             "kvarn_exchange_failures_total{installation=\"f\"} 0"})
        QVERIFY2(metrics.contains(QByteArray(line) + '\n'), metrics.constData());
    const QRegularExpressionMatch stamp =
        QRegularExpression("kvarn_last_reading_timestamp_seconds\\{installation=\"f\"\\} ([0-9.e+]+)").match(QString::fromLatin1(metrics));
    QVERIFY(stamp.hasMatch());
    {
        std::unique_ptr<TSiteStore> store = site.Store();
        QVERIFY(store);
        const std::optional<QList<TSiteStore::Summary>> summary = store->Installations();
        QVERIFY(summary);
        for (const TSiteStore::Summary &s : *summary)
            if (s.Installation == "f") {
                QVERIFY(s.LastReading);
                QCOMPARE(s.LastReading->Activity, std::optional<QByteArray>("321.5"));
                QVERIFY(std::abs(s.LastReading->At.toMSecsSinceEpoch() / 1000.0 - stamp.captured(1).toDouble()) < 0.002);
            }
    }

    QDateTime down, up;
    if (postgres) {
        // The server goes away for a while: the readings wait and are written after.
        down = QDateTime::currentDateTimeUtc();
        QVERIFY2(pg_.Stop(), qPrintable(pg_.ErrorText()));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("cannot be reached"), 30000);
        const qsizetype asked = e.RequestLines().count("STATUS=??;"); // once a reading
        QTRY_VERIFY_WITH_TIMEOUT(e.RequestLines().count("STATUS=??;") >= asked + 3, 30000);
        up = QDateTime::currentDateTimeUtc();
        QVERIFY2(pg_.Start(), qPrintable(pg_.ErrorText()));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("answers again"), 30000);
    }

    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(20000));
    QVERIFY2(stopping.elapsed() < 10000, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    log();

    const QList<QStringList> events = site.Events();
    QStringList levels;
    for (const QStringList &event : events)
        if (event[0] == "e" && event[1] == "alarm")
            levels << event[2];
    QCOMPARE(levels, (QStringList{"1", "2", "0"}));
    if (postgres) {
        // Every poll of e made during the outage is stored.
        QSqlDatabase db = site.Sql("outage");
        QVERIFY(db.open());
        {
            QSqlQuery q(db);
            q.prepare("SELECT count(*) FROM readings r JOIN installations i ON i.id = r.installation_id WHERE i.name = 'e' "
                      "AND r.at > ? AND r.at < ?");
            q.addBindValue(down);
            q.addBindValue(up);
            QVERIFY(q.exec() && q.next());
            QVERIFY2(q.value(0).toInt() >= 3, qPrintable(log()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("outage");
}

// While the server is away the writer keeps the newest readings up to its
// bound, drops the archive records (the line reads them again), and writes
// what it kept with a count of what it dropped once the server is back.
void TestCollect::writerKeepsNewestReadingsWhileAway()
{
    Site site(&pg_, QStringLiteral("writer%1").arg(++databases_));
    TStoreWriter writer(*TStoreUrl::Parse(site.Url, nullptr), 3);
    QCOMPARE(writer.Open({"hall"}).Result, int(TSiteStore::OpenResult::Ok));
    QSignalSpy failed(&writer, &TStoreWriter::WriteFailed);
    QSignalSpy cursor(&writer, &TStoreWriter::CursorKnown);
    auto batch = [](int n, bool record) {
        TStoreBatch b{"hall", QByteArray("9"), {"ACTIVITY"}, {}, {}, {}};
        const QDateTime at = QDateTime(QDate(2026, 12, 7), QTime(10, 0), Qt::UTC).addSecs(n);
        b.Readings << TStoreReading{at, QByteArray::number(n), QByteArray("0"), QByteArray("0"), QByteArray("0")};
        if (record)
            b.Records << TStoreRecord{"07/12/2026 10.00.0" + QByteArray::number(n), {QByteArray::number(n)}};
        return b;
    };
    writer.Write(batch(0, true));
    QVERIFY2(pg_.Stop(), qPrintable(pg_.ErrorText()));
    for (int n = 1; n <= 5; ++n)
        writer.Write(batch(n, n == 2));
    QCOMPARE(failed.size(), 1);
    writer.RefreshCursor("hall"); // the line asks where to go on from
    QVERIFY2(pg_.Start(), qPrintable(pg_.ErrorText()));
    QTRY_COMPARE_WITH_TIMEOUT(cursor.size(), 1, 30000);
    QCOMPARE(cursor.first().at(1).toByteArray(), QByteArray("07/12/2026 10.00.00"));
    QVERIFY(!writer.Flush()); // nothing waits, but a batch of records was not stored
    writer.Close();

    QSqlDatabase db = site.Sql("writer");
    QVERIFY(db.open());
    {
        QSqlQuery q(db);
        QVERIFY(q.exec("SELECT activity FROM readings ORDER BY at"));
        QStringList kept;
        while (q.next())
            kept << q.value(0).toString();
        QCOMPARE(kept, (QStringList{"0", "3", "4", "5"}));
        QVERIFY(q.exec("SELECT detail FROM events WHERE kind = 'readings-dropped'"));
        QVERIFY(q.next());
        QVERIFY2(q.value(0).toString().startsWith("2 readings dropped"), qPrintable(q.value(0).toString()));
        QVERIFY(q.exec("SELECT count(*) FROM records"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);
    }
    db.close();
}

// A time as SQLite holds it ("2026-12-07 10:00:00.123Z").
QDateTime storedTime(const QVariant &text)
{
    return QDateTime::fromString(text.toString().replace(u' ', u'T'), Qt::ISODateWithMs).toUTC();
}

// The readings stored for one installation: activity, alarm1on, alarm2on.
QList<QStringList> storedReadings(const Site &site, const QString &name)
{
    QList<QStringList> rows;
    {
        QSqlDatabase db = site.Sql(QStringLiteral("readings"));
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT r.activity, r.alarm1on, r.alarm2on, r.status FROM readings r JOIN installations i "
                                     "ON i.id = r.installation_id WHERE i.name = ? ORDER BY r.at"));
            q.addBindValue(name);
            q.exec();
            while (q.next())
                rows << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()};
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("readings"));
    return rows;
}

// The service's live state, in the database and over MQTT:
// - "pairs" gives the flags of the measurement that the next read of ACTIVITY
//   returns, as the installation does, with the activity crossing both
//   thresholds from one read to the next: every stored reading and alarm
//   event holds flags and activity of one measurement;
// - "frozen" repeats its activity (stuck, then stuck-end), "quiet" stops
//   answering for a while (stale, then stale-end), "alarmed" stands at alarm
//   level 2 and is polled once, "flip" changes its alarm level all along;
// - the broker goes away until flip has had events, and comes back empty:
//   every retained state is published again, the events of the gap arrive in
//   order and none is missed or repeated, no poll is missed;
// - kill -9 of the collector leaves "offline" as its status.
void TestCollect::liveState()
{
    Site site(nullptr, QString());
    MqttBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.ErrorText()));
    // A config left by an installation no longer in the site file.
    const QString gone = "ha/sensor/kvarn_plant/gone_activity/config";
    QCOMPARE(QProcess::execute("mosquitto_pub", {"-p", QString::number(broker.Port()), "-r", "-q", "1", "-t", gone, "-m", "{}"}), 0);
    std::optional<MqttSubscriber> before(std::in_place, broker.Port(), QStringList{"kvarn/plant/#", "ha/#"}, "before");
    QTRY_VERIFY_WITH_TIMEOUT(broker.Log().contains(" as before "), 10000);

    SimProcess pairs, frozen, quiet, alarmed, flip;
    QVERIFY2(pairs.Start({"--records", "1", "--set", "ALARM1=1000", "--set", "ALARM2=5000", "--activity",
                          "100,7000,7000,7000,7000,100,100,100,100,2000,2000,2000,2000"}),
             qPrintable(pairs.ErrorText()));
    QVERIFY2(frozen.Start({"--records", "1", "--activity", "5,5,5,5,5,5,6"}), qPrintable(frozen.ErrorText()));
    QVERIFY2(quiet.Start({"--records", "1", "--fault", "30-45:silent"}), qPrintable(quiet.ErrorText()));
    QVERIFY2(alarmed.Start({"--records", "1", "--set", "ALARM2ON=1", "--set", "SERIALN=4711", "--set", "STATUS=80"}),
             qPrintable(alarmed.ErrorText()));
    // Two polls at 100, two at 2000, and so on: an alarm event every other second.
    QStringList levels;
    for (int i = 0; i < 200; ++i)
        levels << (i % 8 < 4 ? "100" : "2000");
    QVERIFY2(flip.Start({"--records", "1", "--set", "ALARM1=1000", "--activity", levels.join(',')}),
             qPrintable(flip.ErrorText()));
    const int metricsPort = freePort();
    const QString config = site.Config(
        "Site=plant\nStaleSeconds=2\nMetrics=" + QByteArray::number(metricsPort) + "\n[mqtt]\nBroker=" + broker.Url().toUtf8() +
        "\nDiscovery=ha\nQoS=1\n" + section("pairs", pairs.LinkPath(), "PollSeconds=1") +
        section("frozen", frozen.LinkPath(), "PollSeconds=1\nStuckReadings=3") + section("quiet", quiet.LinkPath(), "PollSeconds=1") +
        section("alarmed", alarmed.LinkPath(), "PollSeconds=3600\nStaleSeconds=7200") + section("flip", flip.LinkPath(), "PollSeconds=1"));
    Service service(config);
    QProcess &p = service.P;
    QVERIFY(p.waitForStarted());
    auto log = [&]() { return service.Log(); };
    auto kinds = [&](const QString &name, const QString &prefix) {
        QStringList found;
        for (const QStringList &event : site.Events())
            if (event[0] == name && event[1].startsWith(prefix))
                found << event[1];
        return found;
    };
    auto progress = [&]() {
        return QStringLiteral("%1 readings of pairs; frozen %2; quiet %3; flip %4")
            .arg(storedReadings(site, "pairs").size())
            .arg(kinds("frozen", "stuck").join(' '), kinds("quiet", "stale").join(' '), kinds("flip", "alarm").join(' '));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(storedReadings(site, "pairs").size() >= 4 && kinds("frozen", "stuck").size() >= 2 &&
                                  kinds("quiet", "stale").size() >= 2 && kinds("flip", "alarm").size() >= 2,
                              qPrintable(progress() + log()), 60000);

    QStringList seen;
    for (const QStringList &r : storedReadings(site, "pairs")) {
        const double a = r[0].toDouble();
        QCOMPARE(r.mid(1, 2), (QStringList{a >= 1000 ? "1" : "0", a >= 5000 ? "1" : "0"}));
        if (seen.isEmpty() || seen.last() != r[0])
            seen << r[0];
    }
    QCOMPARE(seen, (QStringList{"7000", "100", "2000"}));
    QCOMPARE(kinds("pairs", "alarm"), (QStringList{"alarm", "alarm", "alarm"}));
    QStringList pairLevels;
    for (const QStringList &event : site.Events())
        if (event[0] == "pairs")
            pairLevels << event[2];
    QCOMPARE(pairLevels, (QStringList{"2", "0", "1"}));
    QCOMPARE(kinds("frozen", "stuck").mid(0, 2), (QStringList{"stuck", "stuck-end"}));
    QCOMPARE(kinds("quiet", "stale"), (QStringList{"stale", "stale-end"}));

    // What a subscriber saw: the alarm within 2 s of its reading, the states
    // as stored, the links' changes, the discovery configs.
    auto last = [&](MqttSubscriber &sub, const QString &topic) {
        const QList<MqttSubscriber::Message> all = sub.Messages(topic);
        return all.isEmpty() ? MqttSubscriber::Message() : all.last();
    };
    auto events = [&](MqttSubscriber &sub, const QString &name) {
        QStringList found;
        for (const MqttSubscriber::Message &m : sub.Messages("kvarn/plant/" + name + "/event"))
            found << m.Json().value("kind").toString() + ' ' + m.Json().value("at").toString() + ' ' + m.Json().value("detail").toString();
        return found;
    };
    QTRY_COMPARE_WITH_TIMEOUT(last(*before, "kvarn/plant/alarmed/state").Json().value("serialn").toString(), QString("4711"), 10000);
    const QJsonObject state = last(*before, "kvarn/plant/alarmed/state").Json();
    const QStringList reading = storedReadings(site, "alarmed").value(0);
    QCOMPARE(state.value("activity").toDouble(), reading.value(0).toDouble());
    QCOMPARE(state.value("alarm").toInt(), 2);
    QCOMPARE(state.value("status").toInt(), 80);
    QCOMPARE(state.value("faults").toArray().size(), 2);
    QCOMPARE(state.value("link").toString(), QString("up"));
    QCOMPARE(state.value("unit").toString(), QString("Bq/m3"));
    const MqttSubscriber::Message alarm = before->Messages("kvarn/plant/alarmed/event").value(0);
    QCOMPARE(alarm.Json().value("kind").toString(), QString("alarm"));
    QCOMPARE(alarm.Json().value("level").toInt(), 2);
    {
        QSqlDatabase db = site.Sql("alarmtime");
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("SELECT r.at FROM readings r JOIN installations i ON i.id = r.installation_id WHERE i.name = 'alarmed'") && q.next());
        const qint64 late = storedTime(q.value(0)).msecsTo(alarm.At);
        QVERIFY2(late >= -50 && late < 2000, qPrintable(QString::number(late)));
    }
    QSqlDatabase::removeDatabase("alarmtime");
    QCOMPARE(last(*before, "kvarn/plant/pairs/state").Json().value("alarm").toInt(), 1);
    QCOMPARE(events(*before, "frozen").mid(0, 2).replaceInStrings(QRegularExpression(" .*"), ""), (QStringList{"stuck", "stuck-end"}));
    auto changes = [&](const QString &topic, const QString &key) {
        QStringList values;
        for (const MqttSubscriber::Message &m : before->Messages(topic)) {
            const QString value = key.isEmpty() ? QString::fromUtf8(m.Payload) : m.Json().value(key).toString();
            if (values.isEmpty() || values.last() != value)
                values << value;
        }
        return values;
    };
    QTRY_COMPARE_WITH_TIMEOUT(changes("kvarn/plant/quiet/state", "link"), (QStringList{"up", "lost", "stale", "up"}), 5000);
    QCOMPARE(changes("kvarn/plant/quiet/availability", QString()), (QStringList{"online", "offline", "online"}));
    const QJsonObject discovery = last(*before, "ha/sensor/kvarn_plant/alarmed_activity/config").Json();
    QCOMPARE(discovery.value("unit_of_measurement").toString(), QString("Bq/m³"));
    QCOMPARE(discovery.value("state_class").toString(), QString("measurement"));
    QCOMPARE(discovery.value("unique_id").toString(), QString("kvarn_plant_alarmed_activity"));
    QCOMPARE(discovery.value("state_topic").toString(), QString("kvarn/plant/alarmed/state"));
    QCOMPARE(discovery.value("device").toObject().value("model").toString(), QString("КВАРН-Т"));
    QCOMPARE(discovery.value("device").toObject().value("serial_number").toString(), QString("4711"));
    for (const char *other : {"ha/sensor/kvarn_plant/pairs_alarm/config", "ha/sensor/kvarn_plant/pairs_faults/config",
                              "ha/binary_sensor/kvarn_plant/pairs_link/config"})
        QVERIFY2(!last(*before, other).Json().value("unique_id").toString().isEmpty(), other);
    QVERIFY(last(*before, gone).Payload.isEmpty());
    const qsizetype configs = before->Messages("ha/sensor/kvarn_plant/flip_activity/config").size();
    QCOMPARE(QProcess::execute("mosquitto_pub", {"-p", QString::number(broker.Port()), "-t", "ha/status", "-m", "online"}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(before->Messages("ha/sensor/kvarn_plant/flip_activity/config").size(), configs + 1, 5000);

    // The broker goes away just after an event of flip (the next is two
    // polls away) until flip has had two more, and comes back without its
    // retained messages.
    const qsizetype flips = events(*before, "flip").size();
    QTRY_VERIFY_WITH_TIMEOUT(events(*before, "flip").size() > flips, 10000);
    broker.Stop();
    const QStringList sawBefore = events(*before, "flip");
    before.reset();
    const qsizetype flipped = kinds("flip", "alarm").size();
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("MQTT " + broker.Url()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(kinds("flip", "alarm").size() >= flipped + 2, 30000);
    QVERIFY2(broker.Start(), qPrintable(broker.ErrorText()));
    MqttSubscriber after(broker.Port(), {"kvarn/plant/#"}, "after");
    QTRY_VERIFY_WITH_TIMEOUT(broker.Log().contains(" as after "), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(log().count(QRegularExpression("MQTT \\S+: connected")), 2, 40000);
    QTRY_VERIFY_WITH_TIMEOUT(!after.Messages("kvarn/plant/alarmed/state").isEmpty(), 10000);
    QCOMPARE(after.Messages("kvarn/plant/alarmed/state").last().Json().value("alarm").toInt(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(events(after, "flip").size() >= 2, 10000);

    QNetworkAccessManager net;
    QNetworkReply *reply = net.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(metricsPort))));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    const QByteArray metrics = reply->readAll();
    reply->deleteLater();
    for (const char *line : {"kvarn_missed_polls_total{installation=\"flip\"} 0", "kvarn_stale{installation=\"quiet\"} 0",
                             "kvarn_link_up{installation=\"flip\"} 1"})
        QVERIFY2(metrics.contains(QByteArray(line) + '\n'), metrics.constData());

    ::kill(pid_t(p.processId()), SIGKILL);
    QVERIFY(p.waitForFinished());
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(last(after, "kvarn/plant/status").Payload), QString("offline"), 10000);
    QStringList stored;
    {
        QSqlDatabase db = site.Sql("flipevents");
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("SELECT e.kind, e.at, e.detail FROM events e JOIN installations i ON i.id = e.installation_id "
                       "WHERE i.name = 'flip' ORDER BY e.at, e.kind"));
        while (q.next())
            stored << q.value(0).toString() + ' ' + storedTime(q.value(1)).toString(Qt::ISODate) + ' ' + q.value(2).toString();
    }
    QSqlDatabase::removeDatabase("flipevents");
    const QStringList published = sawBefore + events(after, "flip");
    QCOMPARE(published, stored.mid(0, published.size()));
}

// A broker that refuses the password: said once, and collecting goes on.
void TestCollect::mqttWrongPassword()
{
    Site site(nullptr, QString());
    MqttBroker broker;
    QVERIFY2(broker.Start({{"kvarn", "right"}}), qPrintable(broker.ErrorText()));
    SimProcess sim;
    QVERIFY2(sim.Start({"--records", "1"}), qPrintable(sim.ErrorText()));
    const QString config = site.Config("[mqtt]\nBroker=" + broker.Url().toUtf8() + "\nUser=kvarn\nPassword=wrong\n" +
                                       section("hall", sim.LinkPath(), "PollSeconds=1"));
    Service service(config);
    QVERIFY(service.P.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(storedReadings(site, "hall").size() >= 5, 30000);
    ::kill(pid_t(service.P.processId()), SIGTERM);
    QVERIFY(service.P.waitForFinished(20000));
    QCOMPARE(service.P.exitCode(), 0);
    QCOMPARE(service.Log().count("not authorised"), 1);
    QVERIFY2(broker.Log().count("New connection from") >= 2, qPrintable(broker.Log()));
}

// Three stations and an absent one on one pseudo-terminal, two stations
// behind one serial device server and one behind another, which is
// restarted mid-run: every station's archive is stored once under its own
// serial number, the absent one loses its link without holding up the
// others' polls, and the restarted server is reconnected.
void TestCollect::multiDropLinesAndDeviceServers()
{
    Site site(nullptr, QString());
    SimProcess line, server, single;
    QVERIFY2(line.Start({"--stations", "1,2,5", "--records", "10"}), qPrintable(line.ErrorText()));
    QVERIFY2(server.StartTcp({"--stations", "3,4", "--records", "6", "--seed", "9"}), qPrintable(server.ErrorText()));
    const QStringList singleOptions{"--records", "8", "--set", "DATETIME=01/12/2026 12.00.00", "--set", "SERIALN=555"};
    QVERIFY2(single.StartTcp(singleOptions), qPrintable(single.ErrorText()));
    QByteArray sections;
    for (int device : {1, 2, 5, 7})
        sections += section(QStringLiteral("m%1").arg(device), line.LinkPath(),
                            "Device=" + QByteArray::number(device) + (device == 7 ? "\nPollSeconds=3" : "\nPollSeconds=1"));
    for (int device : {3, 4})
        sections += section(QStringLiteral("t%1").arg(device), server.TcpAddress(),
                            "Device=" + QByteArray::number(device) + "\nPollSeconds=1");
    sections += section("single", single.TcpAddress(), "PollSeconds=1\nArchiveSeconds=2");
    const QString config = site.Config(sections);

    Service service(config);
    QProcess &p = service.P;
    QVERIFY(p.waitForStarted());
    auto log = [&]() { return service.Log(); };
    auto stored = [&]() {
        std::unique_ptr<TSiteStore> store = site.Store();
        qint64 records = 0;
        for (const QString &name : {"m1", "m2", "m5", "t3", "t4", "single"})
            records += store ? store->RecordCount(name).value_or(0) : 0;
        return records;
    };
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("m7: link-lost") && stored() == 3 * 10 + 2 * 6 + 8, 90000);
    const int port = single.TcpPort();
    QVERIFY(single.Stop());
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("single: link-lost"), 20000);
    QVERIFY2(single.StartTcp(singleOptions, 15000, port), qPrintable(single.ErrorText()));
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("single: link-restored"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(single.RequestLines().count("ACTIVITY=??;") >= 2, 20000);
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 0);
    const QString err = log();
    QVERIFY2(!err.contains("m1: link-lost") && !err.contains("m5: link-lost") && !err.contains("t3: link-lost"),
             qPrintable(err));

    std::unique_ptr<TSiteStore> store = site.Store();
    QVERIFY(store);
    QString why;
    for (int device : {1, 2, 5})
        QVERIFY2(sameArchive(*store, QStringLiteral("m%1").arg(device), answeredArchive(line, device), 1, 10, kAllColumns,
                             &why),
                 qPrintable(why));
    for (int device : {3, 4})
        QVERIFY2(sameArchive(*store, QStringLiteral("t%1").arg(device), answeredArchive(server, device), 1, 6,
                             kAllColumns, &why),
                 qPrintable(why));
    QCOMPARE(store->RecordCount("single"), std::optional<qint64>(8));
    const std::optional<QList<TSiteStore::Summary>> summary = store->Installations();
    QVERIFY(summary);
    QMap<QString, QByteArray> serials;
    for (const TSiteStore::Summary &s : *summary)
        serials[s.Installation] = s.Serial;
    QCOMPARE(serials["m1"], QByteArray("1047"));
    QCOMPARE(serials["m5"], QByteArray("1051"));
    QCOMPARE(serials["t4"], QByteArray("1050"));

    const QList<QStringList> events = site.Events();
    auto count = [&](const QString &name, const QString &kind) {
        return std::count_if(events.begin(), events.end(),
                             [&](const QStringList &e) { return e[0] == name && e[1] == kind; });
    };
    QCOMPARE(count("m7", "link-lost"), 1);
    QCOMPARE(count("single", "link-lost"), 1);
    QCOMPARE(count("single", "link-restored"), 1);

    // Readings of the answering stations on the shared line keep their
    // period: no gap longer than the period and one failed exchange of the
    // absent station (three attempts of a whole frame's read time-out).
    QString error;
    const std::optional<TSiteConfig> parsed = TSiteConfig::Load(config, &error);
    QVERIFY2(parsed, qPrintable(error));
    const TComTimeouts t = TComProperties::ComputeTimeouts(
        TComProperties::CalcCharTime(*TComProperties::ParseRate(parsed->Installations.first().Settings.TransferRate)),
        parsed->Installations.first().Settings.LatencyPeriod, false, 0, 0);
    const qint64 exchangeMs = 3 * (qint64(t.ReadTotalTimeoutMultiplier) * kFrameBufferSize + t.ReadTotalTimeoutConstant);
    {
        QSqlDatabase db = site.Sql("gaps");
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("SELECT i.name, r.at FROM readings r JOIN installations i ON i.id = r.installation_id "
                       "WHERE i.name IN ('m1', 'm2', 'm5') ORDER BY i.name, r.at"));
        QMap<QString, QList<QDateTime>> at;
        while (q.next())
            at[q.value(0).toString()] << q.value(1).toDateTime();
        QCOMPARE(at.size(), 3);
        for (auto it = at.cbegin(); it != at.cend(); ++it) {
            QVERIFY2(it->size() >= 5, qPrintable(it.key()));
            // The first seconds hold the archives' first downloads.
            for (int i = 3; i < it->size(); ++i) {
                const qint64 gap = it->at(i - 1).msecsTo(it->at(i));
                QVERIFY2(gap <= 1000 + exchangeMs + 600,
                         qPrintable(QStringLiteral("%1: %2 ms between readings").arg(it.key()).arg(gap)));
            }
        }
        QVERIFY(q.exec("SELECT count(*) FROM readings r JOIN installations i ON i.id = r.installation_id "
                       "WHERE i.name = 'm7'"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
    }
    QSqlDatabase::removeDatabase("gaps");
}

// Every line holds descriptors open: a site larger than the process may
// hold is refused at start, saying how many lines it can serve; below the
// hard limit the soft one is raised, and 600 installations on missing ports
// start, lose their links and end.
void TestCollect::siteLargerThanTheProcess()
{
    Site site(nullptr, QString());
    auto sections = [&](int count) {
        QByteArray text;
        for (int i = 0; i < count; ++i)
            text += section(QStringLiteral("room-%1").arg(i), site.Folder() + QStringLiteral("/tty%1").arg(i));
        return site.Config(text);
    };
    auto run = [](const QString &config, rlim_t soft, rlim_t hard) {
        QProcess p;
        p.setChildProcessModifier([soft, hard] {
            const rlimit limit{soft, hard};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
        p.start(qEnvironmentVariable("KVARN_COLLECT"), {"--config", config, "--once"});
        p.waitForFinished(300000);
        return Run{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                   QString::fromLocal8Bit(p.readAllStandardError())};
    };
    const int fit = (512 - kBaseFileDescriptors) / kFileDescriptorsPerLine;
    const Run refused = run(sections(fit + 1), 512, 512);
    QCOMPARE(refused.Code, 2);
    QVERIFY2(refused.Err.contains(QStringLiteral("can serve %1 lines at most").arg(fit)), qPrintable(refused.Err));
    QVERIFY(!QFile::exists(site.Folder() + "/site.db"));

    const Run many = run(sections(600), 1024, 4096);
    QCOMPARE(many.Code, 1);
    QVERIFY2(many.Err.contains("collecting 600 installation(s) on 600 line(s)"), qPrintable(many.Err.left(2000)));
    const QList<QStringList> events = site.Events();
    QCOMPARE(std::count_if(events.begin(), events.end(), [](const QStringList &e) { return e[1] == "link-lost"; }), 600);
}

// Two collectors on one PostgreSQL database at once: each with an
// installation of its own, and both with one installation (a failover pair,
// here two emulators of one installation). Every record is stored once, the
// running count is right, both collectors' readings are kept under their
// names, and neither logs an error. Then a third site file gives one of
// those names to an installation of another serial number: refused, with an
// event, and nothing of it stored under that name.
void TestCollect::collectorsShareOneDatabase()
{
    Site site(&pg_, QStringLiteral("shared%1").arg(++databases_));
    const QStringList pairOptions{"--records", "25", "--seed", "5", "--set", "SERIALN=333", "--set",
                                  "DATETIME=01/12/2026 12.00.00"};
    SimProcess a, b, pair1, pair2, stranger;
    QVERIFY2(a.Start({"--records", "20", "--set", "SERIALN=111"}), qPrintable(a.ErrorText()));
    QVERIFY2(b.Start({"--records", "15", "--set", "SERIALN=222", "--seed", "3"}), qPrintable(b.ErrorText()));
    QVERIFY2(pair1.Start(pairOptions), qPrintable(pair1.ErrorText()));
    QVERIFY2(pair2.Start(pairOptions), qPrintable(pair2.ErrorText()));
    QVERIFY2(stranger.Start({"--records", "9", "--set", "SERIALN=999"}), qPrintable(stranger.ErrorText()));
    auto siteFile = [&](const QString &file, const QByteArray &collector, const QByteArray &sections) {
        return writeFile(site.Folder() + "/" + file,
                         "[collect]\nDatabase=" + site.Url.toUtf8() + "\nCollector=" + collector + "\n" + sections);
    };
    const QString one = siteFile("one.conf", "pc-1", section("a", a.LinkPath()) + section("pair", pair1.LinkPath()));
    const QString two = siteFile("two.conf", "pc-2", section("b", b.LinkPath()) + section("pair", pair2.LinkPath()));
    QProcess first, second;
    first.start(qEnvironmentVariable("KVARN_COLLECT"), {"--config", one, "--once"});
    second.start(qEnvironmentVariable("KVARN_COLLECT"), {"--config", two, "--once"});
    QVERIFY(first.waitForFinished(120000) && second.waitForFinished(120000));
    const QString logs = QString::fromLocal8Bit(first.readAllStandardError() + second.readAllStandardError());
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(!logs.contains("did not take") && !logs.contains("error", Qt::CaseInsensitive), qPrintable(logs));

    std::unique_ptr<TSiteStore> store = site.Store();
    QVERIFY(store);
    QString why;
    QVERIFY2(sameArchive(*store, "a", answeredArchive(a), 1, 20, kAllColumns, &why), qPrintable(why));
    QVERIFY2(sameArchive(*store, "b", answeredArchive(b), 1, 15, kAllColumns, &why), qPrintable(why));
    QVERIFY2(sameArchive(*store, "pair", answeredArchive(pair1), 1, 25, kAllColumns, &why), qPrintable(why));
    QCOMPARE(store->RecordCount("pair"), std::optional<qint64>(25));
    auto collectors = [&](const QString &name) {
        QStringList found;
        {
            QSqlDatabase db = site.Sql("collectors");
            if (db.open()) {
                QSqlQuery q(db);
                q.prepare("SELECT DISTINCT r.collector FROM readings r JOIN installations i ON i.id = r.installation_id "
                          "WHERE i.name = ? ORDER BY 1");
                q.addBindValue(name);
                q.exec();
                while (q.next())
                    found << q.value(0).toString();
            }
        }
        QSqlDatabase::removeDatabase("collectors");
        return found;
    };
    QCOMPARE(collectors("pair"), (QStringList{"pc-1", "pc-2"}));
    QCOMPARE(collectors("a"), QStringList{"pc-1"});

    const QString three = siteFile("three.conf", "pc-3", section("a", stranger.LinkPath()));
    const Run refused = collect({"--config", three, "--once"});
    QCOMPARE(refused.Code, 2);
    QVERIFY2(refused.Err.contains("a: serial-mismatch") && refused.Err.contains("999"), qPrintable(refused.Err));
    store = site.Store();
    QVERIFY2(sameArchive(*store, "a", answeredArchive(a), 1, 20, kAllColumns, &why), qPrintable(why));
    QCOMPARE(collectors("a"), QStringList{"pc-1"});
    const QList<QStringList> events = site.Events();
    QVERIFY(std::any_of(events.begin(), events.end(),
                        [](const QStringList &e) { return e[0] == "a" && e[1] == "serial-mismatch"; }));
}

// A SQLite site copied into PostgreSQL by kvarnctl copy-db, killed once
// midway and run again: every row there once, the running count right; the
// collector on the new database then fetches only the newer records.
void TestCollect::siteCopiedToPostgres()
{
    Site sqlite(nullptr, QString());
    const QStringList options{"--set", "SERIALN=4242", "--set", "DATETIME=01/12/2026 12.00.00"};
    SimProcess sim;
    QVERIFY2(sim.Start(QStringList{"--records", "30"} + options), qPrintable(sim.ErrorText()));
    QCOMPARE(collect({"--config", sqlite.Config(section("hall", sim.LinkPath())), "--once"}).Code, 0);
    const int big = 60000;
    {
        std::unique_ptr<TSiteStore> store = sqlite.Store();
        QVERIFY(store);
        const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        for (int first = 0; first < big; first += 5000) {
            TStoreBatch batch{"big", QByteArray("77"), {"ACTIVITY"}, {}, {}, {}};
            for (int n = first; n < first + 5000; ++n)
                batch.Records << TStoreRecord{InstallationTimeText(start.addSecs(n * 60LL)), {QByteArray::number(n)}};
            QVERIFY2(store->Write(batch), qPrintable(store->LastError()));
        }
    }
    Site pg(&pg_, QStringLiteral("copy%1").arg(++databases_));
    auto copied = [&](const QString &name) {
        std::unique_ptr<TSiteStore> store = pg.Store();
        return store ? store->RecordCount(name).value_or(0) : 0;
    };
    const QStringList copy{"copy-db", "--from", sqlite.Url, "--to", pg.Url};
    QProcess p;
    p.start(qEnvironmentVariable("KVARN_CTL"), copy);
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(copied("big") >= kCopyRows, 60000);
    QCOMPARE(p.state(), QProcess::Running); // killed midway, not after the end
    ::kill(pid_t(p.processId()), SIGKILL);
    QVERIFY(p.waitForFinished());
    QVERIFY(copied("big") < big);
    p.start(qEnvironmentVariable("KVARN_CTL"), copy);
    QVERIFY(p.waitForFinished(120000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());

    std::unique_ptr<TSiteStore> store = pg.Store();
    QVERIFY(store);
    QCOMPARE(store->RecordCount("big"), std::optional<qint64>(big));
    QCOMPARE(store->Records("big", std::nullopt, std::nullopt)->Values.size(), qsizetype(big));
    QString why;
    QVERIFY2(sameArchive(*store, "hall", answeredArchive(sim), 1, 30, kAllColumns, &why), qPrintable(why));
    auto rows = [](const Site &site, const QString &table) {
        int count = -1;
        {
            QSqlDatabase db = site.Sql("rows");
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("SELECT count(*) FROM %1").arg(table)) && q.next())
                    count = q.value(0).toInt();
            }
        }
        QSqlDatabase::removeDatabase("rows");
        return count;
    };
    for (const QString &table : {"readings", "events"})
        QCOMPARE(rows(pg, table), rows(sqlite, table));

    // Five newer records on the installation (its clock five minutes on):
    // only those are read in full.
    SimProcess later;
    QStringList moved = options;
    moved[3] = "DATETIME=01/12/2026 12.05.00";
    QVERIFY2(later.Start(QStringList{"--records", "35"} + moved), qPrintable(later.ErrorText()));
    QCOMPARE(collect({"--config", pg.Config(section("hall", later.LinkPath())), "--once"}).Code, 0);
    store = pg.Store();
    QCOMPARE(store->RecordCount("hall"), std::optional<qint64>(35));
    QStringList full;
    for (const QByteArray &request : later.RequestLines())
        if (request.contains("ACTIVITY:A"))
            full << QString::fromLatin1(request.mid(request.indexOf("ACTIVITY:A") + 10, 3));
    QCOMPARE(full, (QStringList{"031", "032", "033", "034", "035"}));
}

QTEST_GUILESS_MAIN(TestCollect)
#include "tst_collect.moc"
