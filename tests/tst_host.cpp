// orvane-launcher as a user runs it: a process loading the real plugin, talking to a loopback server.
#include "host/StatusView.h"
#include "support/TestBuild.h"
#include "support/TestHttpProxy.h"
#include "support/TestHttpServer.h"
#include "platform/QtCompat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace {
struct Outcome
{
    int Code = -1;
    QString Out, Err;
    QByteArray Describe() const { return QString("exit %1\n%2\n%3").arg(Code).arg(Out, Err).toUtf8(); }
};

void Launch(QProcess& p_Process, const QStringList& p_Arguments, const QStringList& p_Environment = {})
{
    QProcessEnvironment l_Env = QProcessEnvironment::systemEnvironment();
    for (const char* l_Name : {"KESTRUN_SERVER_URL", "KESTRUN_CDN_HOST", "http_proxy", "HTTP_PROXY", "no_proxy",
                               "NO_PROXY"})
        l_Env.remove(l_Name);
    for (const QString& l_Pair : p_Environment)
        l_Env.insert(l_Pair.section('=', 0, 0), l_Pair.section('=', 1));
    p_Process.setProcessEnvironment(l_Env);
    p_Process.start(QStringLiteral(KESTRUN_BIN_DIR "/orvane-launcher"), p_Arguments);
}

/// A run that hangs is killed and reported as exit -1.
Outcome Finished(QProcess& p_Process)
{
    Outcome l_Outcome;
    if (p_Process.waitForFinished(60000) && p_Process.exitStatus() == QProcess::NormalExit)
        l_Outcome.Code = p_Process.exitCode();
    p_Process.kill();
    p_Process.waitForFinished(5000);
    l_Outcome.Out = QString::fromUtf8(p_Process.readAllStandardOutput());
    l_Outcome.Err = QString::fromUtf8(p_Process.readAllStandardError());
    return l_Outcome;
}

Outcome Run(const QStringList& p_Arguments, const QStringList& p_Environment = {})
{
    QProcess l_Process;
    return Launch(l_Process, p_Arguments, p_Environment), Finished(l_Process);
}

/// The stdout lines of one event; *p_Ok turns false on a line that is not a JSON object.
QList<QJsonObject> Events(const QString& p_Out, const QString& p_Event, bool* p_Ok)
{
    QList<QJsonObject> l_Found;
    for (const QString& l_Line : p_Out.split('\n', Orvane::Compat::SkipEmptyParts))
    {
        QJsonParseError l_Error;
        const QJsonObject l_Object = QJsonDocument::fromJson(l_Line.toUtf8(), &l_Error).object();
        *p_Ok = *p_Ok && l_Error.error == QJsonParseError::NoError && !l_Object.isEmpty();
        if (l_Object.value("event").toString() == p_Event)
            l_Found.append(l_Object);
    }
    return l_Found;
}

/// A build published on a loopback server, and one user's settings file and install folder.
struct Published
{
    TestHttpServer Server;
    TestBuild Build;
    QTemporaryDir Temp;
    QString Settings = Temp.path() + "/conf/launcher.ini";
    QString Folder = Temp.path() + "/Games/BfA";

    Published()
    {
        Build.Add("Wow.exe", TestBuild::Pattern(70000, 1), 0x08);
        Build.Add("Data/base.bin", TestBuild::Pattern(300000, 2));
        Build.Add("Data/enUS/speech.bin", TestBuild::Pattern(5000, 3), 0, "enUS");
        Build.Add("Data/frFR/speech.bin", TestBuild::Pattern(5000, 4), 0, "frFR");
        Build.Add("Data/stream/a.bin", TestBuild::Pattern(120000, 5), 0, QString(), true);
    }
    bool Start() { return Server.Start() && (Build.Publish(Server), true); }
    QStringList Args(const QStringList& p_Command, const QStringList& p_Global = {}) const
    {
        return QStringList{"--settings", Settings, "--server", TestBuild::ServerUrl(Server), "--idle-timeout", "20"} +
               p_Global + p_Command;
    }
    /// Files of the enUS install that are not on disk byte for byte.
    QStringList Wrong() const
    {
        QStringList l_Wrong;
        for (const TestBuild::File& l_File : Build.Files)
            if (l_File.Locale != "frFR" && TestBuild::Read(Folder + "/" + l_File.Path) != l_File.Bytes)
                l_Wrong.append(l_File.Path);
        return l_Wrong;
    }
};
} // namespace

class tst_host : public QObject
{
    Q_OBJECT

private slots:
    /// Speed and time left come from Done over the last seconds, not from the module's lagging
    /// average, and the time left shows only once the rate is known.
    void progressLine()
    {
        Orvane::Launcher::ApplicationStatus l_Status;
        l_Status.Busy = true;
        l_Status.DownloadStatus = 3;
        l_Status.Total = 400000000;
        l_Status.Speed = 130 * 1024; // the module's average early in a fast transfer
        Orvane::Host::RateMeter l_Meter;
        l_Meter.Add(0, 0, l_Status.Total);
        QCOMPARE(l_Meter.Rate(), qint64(-1));
        QVERIFY(!Orvane::Host::StatusView::FormatLine(l_Status, 200, l_Meter.Rate()).contains("left"));
        for (qint64 l_Ms = 100; l_Ms <= 1500; l_Ms += 100)
            l_Meter.Add(l_Ms, l_Status.Done = l_Ms * 200000, l_Status.Total); // 200 MB/s
        const QString l_Line = Orvane::Host::StatusView::FormatLine(l_Status, 200, l_Meter.Rate());
        QVERIFY2(l_Line.endsWith("190.7 MiB/s  1s left"), qPrintable(l_Line));
        l_Meter.Add(1600, 0, l_Status.Total); // a new phase starts over
        QCOMPARE(l_Meter.Rate(), qint64(-1));
    }

    void infoReadsIdentityThroughTheLoader()
    {
        // Reading the identity touches nothing of the user's.
        QTemporaryDir l_Temp;
        const Outcome l_Run = Run({"--settings", l_Temp.path() + "/launcher.ini", "--json", "info"});
        bool l_Ok = true;
        const QJsonObject l_Info = Events(l_Run.Out, "info", &l_Ok).value(0);
        QVERIFY2(l_Run.Code == 0 && l_Ok && QDir(l_Temp.path()).isEmpty(), l_Run.Describe());
        QCOMPARE(l_Info.value("name").toString() + "/" + l_Info.value("folder").toString(),
                 QString("Battle for Azeroth/wow_bfa"));
        const QJsonArray l_Resources = l_Info.value("resources").toArray();
        QCOMPARE(l_Resources.size(), 9);
        for (int l_I = 0; l_I < 9; ++l_I)
        {
            // Only the reserved kind is null; the embedded images are there once loaded.
            const QJsonObject l_Resource = l_Resources.at(l_I).toObject();
            QCOMPARE(l_Resource.value("value").isNull(), l_I == 7);
            QCOMPARE(l_Resource.value("embeddedBytes").toDouble() > 0, l_I == 0 || l_I == 3 || l_I == 4);
        }
    }

    void exitStatus_data()
    {
        // %closed: a port nobody listens on; %silent: a server that accepts and never answers.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "130 interrupted";
        QTest::newRow("no command") << QStringList{} << 2 << "no command";
        QTest::newRow("global option late") << QStringList{"status", "--json"} << 2 << "before the command";
        QTest::newRow("unknown locale") << QStringList{"--locale", "xxYY", "status"} << 2 << "unknown locale";
        // A refused file is never run, whatever the command.
        QTest::newRow("plugin of another interface")
            << QStringList{"--plugin", KESTRUN_OTHER_PLUGIN_PATH, "--server", "%closed", "status"} << 2
            << "\"Orvane.OtherInterface\"";
        QTest::newRow("not a plugin") << QStringList{"--plugin", KESTRUN_SOURCE_DIR "/README.md", "status"} << 2
                                      << "not a Qt plugin";
        QTest::newRow("content store on status") << QStringList{"status", "--content-store"} << 2
                                                 << "unknown option --content-store for status";
        QTest::newRow("CDN host with a path") << QStringList{"--casc-cdn", "h:1/x", "status"} << 2 << "--casc-cdn";
        QTest::newRow("CDN host with a bad port") << QStringList{"--casc-cdn", "h:port", "status"} << 2 << "--casc-cdn";
        QTest::newRow("CDN host with a scheme") << QStringList{"--casc-cdn", "http://h", "status"} << 2 << "--casc-cdn";
        QTest::newRow("running") << QStringList{"running"} << 1 << "not running";
        QTest::newRow("negative rate") << QStringList{"--limit-rate", "-5", "status"} << 2 << "--limit-rate needs";
        QTest::newRow("proxy of another scheme") << QStringList{"--proxy", "ftp://127.0.0.1:1", "status"} << 2
                                                 << "proxy needs an http:// or socks5:// URL";
        // Proxy credentials never reach a message.
        QTest::newRow("proxy with credentials, of another scheme")
            << QStringList{"--proxy", "ftp://alice:s3cret@127.0.0.1:1", "status"} << 2
            << "proxy needs an http:// or socks5:// URL, not \"ftp://127.0.0.1:1\"";
        QTest::newRow("proxy with credentials, unreachable")
            << QStringList{"--proxy", "http://alice:s3cret@127.0.0.1:1", "--server", "%closed", "status"} << 1
            << "could not read the game's build information";
        QTest::newRow("unreachable server") << QStringList{"--server", "%closed", "status"} << 1
                                            << "could not read the game's build information";
        QTest::newRow("idle limit") << QStringList{"--server", "%silent", "--idle-timeout", "1", "status"} << 1
                                    << "no answer from the application server";
    }

    void exitStatus()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, expected);
        QTcpServer l_Silent, l_Closed; // the kernel accepts connections; nobody answers
        QVERIFY(l_Silent.listen(QHostAddress::LocalHost) && l_Closed.listen(QHostAddress::LocalHost));
        const QString l_Url("http://127.0.0.1:%1/");
        arguments.replaceInStrings("%silent", l_Url.arg(l_Silent.serverPort()))
            .replaceInStrings("%closed", l_Url.arg(l_Closed.serverPort()));
        l_Closed.close();
        QTemporaryDir l_Temp;
        const QString l_Settings = l_Temp.path() + "/launcher.ini";
        const Outcome l_Run = Run(QStringList{"--settings", l_Settings} + arguments);
        QVERIFY2(l_Run.Code == code && (l_Run.Out + l_Run.Err).contains(expected), l_Run.Describe());
        QVERIFY2(!(l_Run.Out + l_Run.Err).contains("s3cret"), l_Run.Describe());
        if (code == 2)
            QVERIFY(l_Run.Out.isEmpty() && !QFile::exists(l_Settings));
    }

#ifdef Q_OS_UNIX
    /// "--" ends the options; the first start, which shows its notice, launches the game and exits 0
    /// like every later one.
    void firstStartAndEndOfOptions()
    {
        Published l_Game;
        l_Game.Build.Files[0].Bytes = "#!/bin/sh\nexit 0\n";
        l_Game.Build.Files[0].Flags = 0x08 | 0x02; // the client, made executable
        QVERIFY(l_Game.Start());
        Outcome l_Run = Run(l_Game.Args({"install", "--", l_Game.Folder}));
        QVERIFY2(l_Run.Code == 0 && l_Game.Wrong().isEmpty(), l_Run.Describe());
        for (int l_Start = 0; l_Start < 2; ++l_Start)
        {
            l_Run = Run(l_Game.Args({"start"}, {"--"}));
            QVERIFY2(l_Run.Code == 0 && l_Run.Out.contains("Battle for Azeroth started."), l_Run.Describe());
        }
    }

    void installInterruptResumeRepairUninstall()
    {
        Published l_Game;
        l_Game.Build.Add("Data/big.bin", TestBuild::Pattern(4 * 1024 * 1024, 9));
        QVERIFY(l_Game.Start());
        TestHttpServer::Fault l_Slow;
        l_Slow.BytesPerSecond = 512 * 1024;
        l_Game.Server.SetFault("/wow_bfa/files/Data/big.bin", l_Slow);
        QSettings(l_Game.Settings, QSettings::IniFormat).setValue("other_game.Installed", true);

        // Ctrl-C during a transfer: exit 130, the ".part" file kept; the next run continues from it.
        QProcess l_Process;
        Launch(l_Process, l_Game.Args({"install", l_Game.Folder}, {"--json"}));
        const QString l_Part = l_Game.Folder + "/Data/big.bin.part";
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(l_Part).size() > 256 * 1024; }, 30000));
        ::kill(pid_t(l_Process.processId()), SIGINT);
        Outcome l_Run = Finished(l_Process);
        bool l_Ok = true;
        QVERIFY2(l_Run.Code == 130 && Events(l_Run.Out, "exit", &l_Ok).value(0).value("code").toInt() == 130 && l_Ok,
                 l_Run.Describe());
        QVERIFY(QFileInfo(l_Part).size() > 256 * 1024 && !QFile::exists(l_Game.Folder + "/Data/big.bin"));
        l_Game.Server.ClearFaults();
        l_Run = Run(l_Game.Args({"update"}));
        QVERIFY2(l_Run.Code == 0 && l_Game.Wrong().isEmpty(), l_Run.Describe());
        const auto l_Requests = l_Game.Server.Requests("/wow_bfa/files/Data/big.bin");
        QVERIFY(std::any_of(l_Requests.begin(), l_Requests.end(), [](const TestHttpServer::Request& p_Request) {
            return p_Request.Range.startsWith("bytes=") && p_Request.Range != "bytes=0-";
        }));
        // The host hands the module a folder that ends with "/".
        QCOMPARE(QSettings(l_Game.Settings, QSettings::IniFormat).value("wow_bfa.InstallFolder").toString(),
                 QDir(l_Game.Folder).absolutePath() + "/");

        // A damaged and a deleted file come back with repair.
        QFile l_Damaged(l_Game.Folder + "/Data/base.bin");
        QVERIFY(l_Damaged.open(QIODevice::ReadWrite) && l_Damaged.seek(1000) && l_Damaged.write("damage") == 6);
        l_Damaged.close();
        QVERIFY(QFile::remove(l_Game.Folder + "/Data/stream/a.bin"));
        l_Run = Run(l_Game.Args({"repair"}));
        QVERIFY2(l_Run.Code == 0 && l_Game.Wrong().isEmpty(), l_Run.Describe());

        // Uninstall removes the files and only this game's keys.
        l_Run = Run(l_Game.Args({"uninstall", "--delete-files"}));
        QVERIFY2(l_Run.Code == 0, l_Run.Describe());
        for (const TestBuild::File& l_File : l_Game.Build.Files)
            QVERIFY2(!QFile::exists(l_Game.Folder + "/" + l_File.Path), qPrintable(l_File.Path));
        QCOMPARE(QSettings(l_Game.Settings, QSettings::IniFormat).allKeys(), QStringList{"other_game.Installed"});
    }
#endif

    void proxyCarriesEveryRequest_data()
    {
        // %proxy: the test proxy's URL. Loopback hosts go through it too.
        QTest::addColumn<QStringList>("global");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("proxied");
        QTest::newRow("--proxy") << QStringList{"--proxy", "%proxy"} << QStringList{} << true;
        QTest::newRow("http_proxy") << QStringList{} << QStringList{"http_proxy=%proxy"} << true;
        QTest::newRow("HTTP_PROXY") << QStringList{} << QStringList{"HTTP_PROXY=%proxy"} << true;
        QTest::newRow("no_proxy names the server")
            << QStringList{} << QStringList{"http_proxy=%proxy", "no_proxy=example.org, 127.0.0.1"} << false;
        QTest::newRow("--proxy none") << QStringList{"--proxy", "none"} << QStringList{"http_proxy=%proxy"} << false;
    }

    void proxyCarriesEveryRequest()
    {
        QFETCH(QStringList, global);
        QFETCH(QStringList, environment);
        QFETCH(bool, proxied);
        Published l_Game;
        TestHttpProxy l_Proxy;
        QVERIFY(l_Game.Start() && l_Proxy.Start());
        global.replaceInStrings("%proxy", l_Proxy.Url());
        environment.replaceInStrings("%proxy", l_Proxy.Url());
        const Outcome l_Run = Run(l_Game.Args({"install", l_Game.Folder}, global), environment);
        QVERIFY2(l_Run.Code == 0 && l_Game.Wrong().isEmpty(), l_Run.Describe());
        QStringList l_Direct; // what reached the server, as the proxy would have recorded it
        for (const TestHttpServer::Request& l_Request : l_Game.Server.Requests())
            l_Direct << QString::fromLatin1(l_Request.Method) + " " + l_Game.Server.Url(l_Request.Path);
        QVERIFY(l_Direct.size() > l_Game.Build.Files.size());
        QStringList l_Seen = l_Proxy.Requests();
        l_Seen.sort(); // size requests run side by side
        l_Direct.sort();
        QCOMPARE(l_Seen, proxied ? l_Direct : QStringList());
    }

    void limitRateBoundsTheInstall()
    {
        Published l_Game;
        l_Game.Build.Add("Data/big.bin", TestBuild::Pattern(3 * 1024 * 1024, 9));
        QVERIFY(l_Game.Start());
        QSettings(l_Game.Settings, QSettings::IniFormat).setValue("wow_bfa.DownloadRateLimit", 7);
        QElapsedTimer l_Clock;
        l_Clock.start();
        const Outcome l_Run = Run(l_Game.Args({"install", l_Game.Folder}, {"--limit-rate", "1M"}));
        QVERIFY2(l_Run.Code == 0 && l_Game.Wrong().isEmpty(), l_Run.Describe());
        // A lower bound only: 3.5 MiB at 1 MiB/s, less the one second the average is taken over.
        QVERIFY2(l_Clock.elapsed() >= 2400, qPrintable(QString::number(l_Clock.elapsed())));
        // The limit held for the run; the stored one is back.
        QCOMPARE(QSettings(l_Game.Settings, QSettings::IniFormat).value("wow_bfa.DownloadRateLimit").toInt(), 7);
        QVERIFY(Run(l_Game.Args({"status"}, {"--limit-rate", "2X"})).Code == 2);

        // A limited run killed mid-file leaves the stored limit as it was.
        QVERIFY(Run(l_Game.Args({"uninstall", "--delete-files"})).Code == 0);
        QSettings(l_Game.Settings, QSettings::IniFormat).setValue("wow_bfa.DownloadRateLimit", 7);
        QProcess l_Process;
        Launch(l_Process, l_Game.Args({"install", l_Game.Folder}, {"--limit-rate", "256K"}));
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(l_Game.Folder + "/Data/big.bin.part").size() > 0; }, 30000));
        l_Process.kill();
        l_Process.waitForFinished(30000);
        QCOMPARE(QSettings(l_Game.Settings, QSettings::IniFormat).value("wow_bfa.DownloadRateLimit").toInt(), 7);
    }

    void fileThatNeverVerifiesFails()
    {
        Published l_Game;
        l_Game.Build.Files[1].Md5 = QString(32, 'A');
        QVERIFY(l_Game.Start());
        const Outcome l_Run = Run(l_Game.Args({"install", l_Game.Folder}));
        QVERIFY2(l_Run.Code == 1 && (l_Run.Out + l_Run.Err).contains("Data/base.bin"), l_Run.Describe());
        // The files that could be fetched are in place.
        QCOMPARE(l_Game.Wrong(), QStringList{"Data/base.bin"});
    }
};

QTEST_GUILESS_MAIN(tst_host)
#include "tst_host.moc"
