// kvarn-collect as a site runs it: the executable (KVARN_COLLECT) against
// several kvarn-sim installations, into SQLite and into a PostgreSQL server
// of the test's own. What the database holds is compared with what each
// installation answered (the emulator's log of its replies).

#include "collect/collector.h"
#include "collect/siteconfig.h"
#include "collect/storewriter.h"
#include "protocol/frame.h"
#include "serial/comproperties.h"
#include "store/sitestore.h"
#include "support/pgserver.h"
#include "support/simprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
    void multiDropLinesAndDeviceServers();
    void siteLargerThanTheProcess();
    void collectorsShareOneDatabase();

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
    QTest::newRow("good") << QByteArray("; a comment\n[collect]\nMetrics=127.0.0.1:9410\nOnAlarm=/bin/notify \"a b\" c\n" + hall +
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
    QProcess p;
    p.start(qEnvironmentVariable("KVARN_COLLECT"), {"--config", config});
    QVERIFY(p.waitForStarted());
    const std::unique_ptr<QProcess, void (*)(QProcess *)> ender(&p, [](QProcess *q) {
        q->kill();
        q->waitForFinished();
    });
    QString err;
    auto log = [&]() { return err += QString::fromLocal8Bit(p.readAllStandardError()); };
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
        const qsizetype asked = e.RequestLines().count("ACTIVITY=??;");
        QTRY_VERIFY_WITH_TIMEOUT(e.RequestLines().count("ACTIVITY=??;") >= asked + 3, 30000);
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
            QVERIFY2(q.value(0).toInt() >= 3, qPrintable(err));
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

    QProcess p;
    p.start(qEnvironmentVariable("KVARN_COLLECT"), {"--config", config});
    QVERIFY(p.waitForStarted());
    const std::unique_ptr<QProcess, void (*)(QProcess *)> ender(&p, [](QProcess *q) {
        q->kill();
        q->waitForFinished();
    });
    QString err;
    auto log = [&]() { return err += QString::fromLocal8Bit(p.readAllStandardError()); };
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
    log();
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

QTEST_GUILESS_MAIN(TestCollect)
#include "tst_collect.moc"
