#include "collect/collector.h"

#include "collect/alarmcommand.h"
#include "collect/collectmetrics.h"
#include "collect/eurdepsite.h"
#include "collect/eurdepwriter.h"
#include "collect/linepoller.h"
#include "collect/mqttclient.h"
#include "collect/mqttpublisher.h"
#include "collect/storewriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <csignal>
#include <limits>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

void CollectLog(const QString &line)
{
    static std::mutex mutex;
    const QByteArray text = line.toLocal8Bit() + '\n';
    std::lock_guard lock(mutex);
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

TCollector::TCollector(TSiteConfig config, const TStoreUrl &url, bool once, bool verbose, QObject *parent)
    : QObject(parent), config_(std::move(config)), url_(url), once_(once), verbose_(verbose),
      stop_(std::make_shared<std::atomic<bool>>(false))
{
    qRegisterMetaType<TStoreBatch>();
    qRegisterMetaType<TInstallationStatus>();
    qRegisterMetaType<TAlarmNotice>();
    QStringList names;
    for (const TSiteInstallation &inst : config_.Installations)
        names << inst.Name;
    metrics_ = new TCollectMetrics(names, this);
    alarm_ = new TAlarmCommand(config_.OnAlarm, this);
}

TCollector::~TCollector()
{
    if (!ended_ && running_ > 0) {
        stop_->store(true);
        for (TLinePoller *poller : pollers_)
            QMetaObject::invokeMethod(poller, &TLinePoller::Wake, Qt::QueuedConnection);
    }
    if (mqttClient_)
        mqttClient_->Stop();
    for (QThread *thread : lineThreads_) {
        thread->quit();
        thread->wait();
        delete thread;
    }
    qDeleteAll(pollers_);
    if (writerThread_) {
        QMetaObject::invokeMethod(writer_.get(), [this]() { writer_->Close(); }, Qt::BlockingQueuedConnection);
        writerThread_->quit();
        writerThread_->wait();
    }
    if (eurdepThread_) {
        QMetaObject::invokeMethod(eurdep_.get(), &TEurdepWriter::Close, Qt::BlockingQueuedConnection);
        eurdepThread_->quit();
        eurdepThread_->wait();
    }
}

bool TCollector::startEurdep()
{
    if (config_.EurdepDir.isEmpty() || once_)
        return true;
    if (const QString problem = EurdepExportProblem(config_.Installations); !problem.isEmpty()) {
        CollectLog(QStringLiteral("EurdepDir: %1").arg(problem));
        return false;
    }
    eurdepThread_ = std::make_unique<QThread>();
    eurdepThread_->setObjectName(QStringLiteral("kvarn-eurdep"));
    eurdep_ = std::make_unique<TEurdepWriter>(config_, url_);
    eurdep_->moveToThread(eurdepThread_.get());
    eurdepThread_->start();
    bool opened = false;
    QString error;
    QMetaObject::invokeMethod(eurdep_.get(), [&]() { opened = eurdep_->Open(&error); }, Qt::BlockingQueuedConnection);
    if (!opened) {
        CollectLog(QStringLiteral("EURDEP: %1").arg(error));
        return false;
    }
    CollectLog(QStringLiteral("EURDEP files every %1 minutes into %2")
                   .arg(config_.EurdepPeriodSeconds / 60)
                   .arg(config_.EurdepDir));
    QMetaObject::invokeMethod(eurdep_.get(), &TEurdepWriter::Run, Qt::QueuedConnection);
    return true;
}

int TCollector::Start(const std::optional<TMetricsAddress> &metrics)
{
    for (const QString &warning : config_.Warnings)
        CollectLog(QStringLiteral("warning: ") + warning);
    QStringList names;
    QList<TStoreStart> starts;
    const QDateTime started = QDateTime::currentDateTimeUtc();
    for (const TSiteInstallation &inst : config_.Installations) {
        names << inst.Name;
        starts << TStoreStart{inst.Name, inst.PollSeconds, inst.ArchiveSeconds, started};
    }

    writerThread_ = std::make_unique<QThread>();
    writerThread_->setObjectName(QStringLiteral("kvarn-writer"));
    writer_ = std::make_unique<TStoreWriter>(url_);
    writer_->SetCollector(config_.Collector);
    writer_->moveToThread(writerThread_.get());
    writerThread_->start();
    TStoreWriter::Opened opened;
    QMetaObject::invokeMethod(writer_.get(), [&]() { opened = writer_->Open(names, starts); }, Qt::BlockingQueuedConnection);
    if (opened.Result != int(TSiteStore::OpenResult::Ok)) {
        const char *why = opened.Result == int(TSiteStore::OpenResult::BadSchema) ? "holds another schema"
                          : opened.Result == int(TSiteStore::OpenResult::BadUrl) ? "is no database URL"
                                                                                  : "cannot be reached";
        CollectLog(QStringLiteral("the database %1 %2: %3").arg(url_.Display(), QLatin1String(why), opened.Error));
        return kCollectBad;
    }
    if (verbose_)
        CollectLog(QStringLiteral("the database %1 is open").arg(url_.Display()));
    for (auto it = opened.Counts.cbegin(); it != opened.Counts.cend(); ++it)
        metrics_->SetRecordsStored(it.key(), it.value());
    if (!startEurdep())
        return kCollectBad;

    if (metrics) {
        metricsPort_ = metrics_->Listen(*metrics);
        if (metricsPort_ == 0) {
            CollectLog(QStringLiteral("the metrics cannot listen at %1 port %2").arg(metrics->Host.toString()).arg(metrics->Port));
            return kCollectBad;
        }
        CollectLog(QStringLiteral("metrics at http://%1:%2/metrics").arg(metrics->Host.toString()).arg(metricsPort_));
    }

    connect(writer_.get(), &TStoreWriter::RecordsStored, metrics_, &TCollectMetrics::SetRecordsStored);
    if (config_.Mqtt) {
        // The broker's messages come in the client's thread and are handled in this one.
        mqtt_ = new TMqttPublisher(*config_.Mqtt, config_.Site, names, this);
        QPointer<TMqttPublisher> publisher(mqtt_);
        mqttClient_ = std::make_unique<TMqttClient>(
            *config_.Mqtt, mqtt_->StatusTopic(), mqtt_->Subscriptions(),
            [publisher](const QString &topic, const QByteArray &payload) {
                QMetaObject::invokeMethod(publisher, [=]() {
                    if (publisher)
                        publisher->Received(topic, payload);
                }, Qt::QueuedConnection);
            },
            CollectLog);
        mqtt_->Start(mqttClient_.get());
        mqttClient_->Start();
    }
    connect(alarm_, &TAlarmCommand::BecameIdle, this, [this]() {
        if (running_ == 0 && !ended_)
            end();
    });
    for (const QList<int> &line : config_.Lines()) {
        QList<TSiteInstallation> installations;
        for (int i : line)
            installations << config_.Installations[i];
        auto *poller = new TLinePoller(installations, opened.Cursors, once_, stop_, verbose_);
        auto *thread = new QThread();
        thread->setObjectName(QStringLiteral("kvarn-line"));
        poller->moveToThread(thread);
        connect(poller, &TLinePoller::Batch, writer_.get(), &TStoreWriter::Write);
        connect(poller, &TLinePoller::NeedCursor, writer_.get(), &TStoreWriter::RefreshCursor);
        connect(writer_.get(), &TStoreWriter::CursorKnown, poller, &TLinePoller::SetCursor);
        connect(writer_.get(), &TStoreWriter::WriteFailed, poller, &TLinePoller::WriteFailed);
        connect(poller, &TLinePoller::StatusChanged, metrics_, &TCollectMetrics::Update);
        connect(poller, &TLinePoller::Notice, alarm_, &TAlarmCommand::Notify);
        if (mqtt_) {
            connect(poller, &TLinePoller::StatusChanged, mqtt_, &TMqttPublisher::Update);
            connect(poller, &TLinePoller::Recorded, mqtt_, &TMqttPublisher::Event);
        }
        connect(poller, &TLinePoller::Finished, this, &TCollector::lineFinished);
        connect(thread, &QThread::started, poller, &TLinePoller::Run);
        pollers_ << poller;
        lineThreads_ << thread;
        ++running_;
    }
    CollectLog(QStringLiteral("collecting %1 installation(s) on %2 line(s) into %3%4")
                   .arg(names.size())
                   .arg(lineThreads_.size())
                   .arg(url_.Display(), once_ ? QStringLiteral(", one cycle") : QString()));
    for (QThread *thread : lineThreads_)
        thread->start();
    return kCollectOk;
}

void TCollector::Stop()
{
    if (stop_->exchange(true))
        return;
    CollectLog(QStringLiteral("stopping after the exchanges in progress"));
    for (TLinePoller *poller : pollers_)
        QMetaObject::invokeMethod(poller, &TLinePoller::Wake, Qt::QueuedConnection);
}

void TCollector::lineFinished(const QStringList &failed)
{
    if (!failed.isEmpty()) {
        anyFailed_ = true;
        CollectLog(QStringLiteral("no full answer from: %1").arg(failed.join(", ")));
    }
    if (--running_ > 0)
        return;
    // Every line has ended: its last batches were queued before its end.
    if (!once_ || alarm_->Idle())
        end();
    else
        CollectLog(QStringLiteral("waiting for the alarm command to end"));
}

void TCollector::end()
{
    if (ended_)
        return;
    ended_ = true;
    bool written = false;
    QMetaObject::invokeMethod(writer_.get(), [&]() { written = writer_->Flush(); }, Qt::BlockingQueuedConnection);
    if (mqttClient_)
        mqttClient_->Stop();
    int code = kCollectOk;
    if (once_)
        code = !written ? kCollectBad : anyFailed_ ? kCollectFailed : kCollectOk;
    emit Finished(code);
}

std::optional<int> ReserveFileDescriptors(int lines, QString *error)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        *error = QStringLiteral("the limit of open files cannot be read");
        return std::nullopt;
    }
    const auto need = rlim_t(kBaseFileDescriptors) + rlim_t(lines) * kFileDescriptorsPerLine;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < need && limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < need) {
        const qint64 served = limit.rlim_cur > rlim_t(kBaseFileDescriptors)
                                  ? qint64(limit.rlim_cur - kBaseFileDescriptors) / kFileDescriptorsPerLine
                                  : 0;
        *error = QStringLiteral("%1 lines need about %2 open files, but this process may open %3: it can serve "
                                "%4 lines at most (raise LimitNOFILE= of the service, or split the site)")
                     .arg(lines)
                     .arg(qulonglong(need))
                     .arg(qulonglong(limit.rlim_cur))
                     .arg(served);
        return std::nullopt;
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<int>::max()
                                           : int(std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<int>::max()));
}

// --- the program ---------------------------------------------------------------------

QString CollectHelpText()
{
    return QStringLiteral(
        "Usage: kvarn-collect --config FILE [--db URL] [--once] [--metrics HOST:PORT] [--verbose]\n"
        "\n"
        "Reads every installation of a site file into one database: live readings,\n"
        "new archive records and events, until stopped (SIGTERM, SIGINT), or one cycle.\n"
        "\n"
        "  --config FILE        the site file (INI, UTF-8; see kvarn-collect(1))\n"
        "  --db URL             the database instead of the site file's Database:\n"
        "                       sqlite:PATH or postgresql://USER[:PASSWORD]@HOST[:PORT]/DB\n"
        "                       (also ?host=/socket/dir)\n"
        "  --once               one live reading and every new archive record of each\n"
        "                       installation, then exit\n"
        "  --metrics HOST:PORT  serve GET /metrics (Prometheus text format) there\n"
        "  --verbose            every exchange on standard error\n"
        "  --help               this text\n"
        "\n"
        "Exit status: 0 every installation answered (or stopped by a signal), 1 an\n"
        "installation did not answer (the others are still stored), 2 a bad site\n"
        "file, command line or database.\n");
}

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

} // namespace

int KvarnCollectMain(const QStringList &arguments)
{
    QString configPath, db, metricsText;
    bool once = false, verbose = false, metricsGiven = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        auto value = [&](QString &out) {
            if (i + 1 >= arguments.size()) {
                CollectLog(QStringLiteral("%1 needs a value (kvarn-collect --help)").arg(a));
                return false;
            }
            out = arguments[++i];
            return true;
        };
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(CollectHelpText().toLocal8Bit().constData(), stdout);
            return kCollectOk;
        } else if (a == QLatin1String("--config")) {
            if (!value(configPath))
                return kCollectBad;
        } else if (a == QLatin1String("--db")) {
            if (!value(db))
                return kCollectBad;
        } else if (a == QLatin1String("--metrics")) {
            if (!value(metricsText))
                return kCollectBad;
            metricsGiven = true;
        } else if (a == QLatin1String("--once")) {
            once = true;
        } else if (a == QLatin1String("--verbose")) {
            verbose = true;
        } else {
            CollectLog(QStringLiteral("unknown argument \"%1\" (kvarn-collect --help)").arg(a));
            return kCollectBad;
        }
    }
    if (configPath.isEmpty()) {
        CollectLog(QStringLiteral("--config FILE names the site file (kvarn-collect --help)"));
        return kCollectBad;
    }
    QString error;
    std::optional<TSiteConfig> config = TSiteConfig::Load(configPath, &error);
    if (!config) {
        CollectLog(error);
        return kCollectBad;
    }
    // Every line holds its port and its thread's wake-up descriptor open: a
    // site the process cannot hold is refused here rather than failing at
    // random later.
    if (!ReserveFileDescriptors(int(config->Lines().size()), &error)) {
        CollectLog(QStringLiteral("%1: %2").arg(configPath, error));
        return kCollectBad;
    }
    std::optional<TMetricsAddress> metrics = config->Metrics;
    if (metricsGiven) {
        metrics = TMetricsAddress::Parse(metricsText);
        if (!metrics) {
            CollectLog(QStringLiteral("--metrics takes HOST:PORT (127.0.0.1:9410), not \"%1\"").arg(metricsText));
            return kCollectBad;
        }
    }
    const QString urlText = db.isEmpty() ? config->Database : AbsoluteStoreUrl(db, QDir::currentPath());
    const std::optional<TStoreUrl> url = TStoreUrl::Parse(urlText, &error);
    if (!url) {
        CollectLog(QStringLiteral("%1: %2").arg(db.isEmpty() ? configPath : QStringLiteral("--db"), error));
        return kCollectBad;
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        CollectLog(QStringLiteral("no signal pipe"));
        return kCollectBad;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    TCollector collector(std::move(*config), *url, once, verbose);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &collector, [&]() {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
        collector.Stop();
    });
    int code = kCollectOk;
    QObject::connect(&collector, &TCollector::Finished, qApp, [&](int c) {
        code = c;
        QCoreApplication::exit(c);
    });
    const int started = collector.Start(metrics);
    if (started != kCollectOk)
        return started;
    QCoreApplication::exec();
    return code;
}
