// orvane-launcher as a user runs it: a process loading the real plugin, talking to a loopback server.
#include "host/StatusView.h"
#include "support/TestBuild.h"
#include "support/TestHttpProxy.h"
#include "support/TestHttpServer.h"
#include "support/ToolRun.h"
#include "platform/QtCompat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {
using Outcome = ToolRun;

/// The user's environment without what would point a run elsewhere or size its lines, plus p_Environment.
QProcessEnvironment Environment(const QStringList& p_Environment = {})
{
    QProcessEnvironment l_Env = QProcessEnvironment::systemEnvironment();
    for (const char* l_Name : {"KESTRUN_SERVER_URL", "KESTRUN_CDN_HOST", "http_proxy", "HTTP_PROXY", "no_proxy",
                               "NO_PROXY", "COLUMNS", "QT_LOGGING_RULES"})
        l_Env.remove(l_Name);
    for (const QString& l_Pair : p_Environment)
        l_Env.insert(l_Pair.section('=', 0, 0), l_Pair.section('=', 1));
    return l_Env;
}

void Launch(QProcess& p_Process, const QStringList& p_Arguments, const QStringList& p_Environment = {})
{
    p_Process.setProcessEnvironment(Environment(p_Environment));
    p_Process.start(QStringLiteral(KESTRUN_BIN_DIR "/orvane-launcher"), p_Arguments);
}

/// A run that crashes or hangs fails the test.
Outcome Finished(QProcess& p_Process)
{
    return ToolRun::Wait(p_Process, 60000);
}

Outcome Run(const QStringList& p_Arguments, const QStringList& p_Environment = {})
{
    QProcess l_Process;
    return Launch(l_Process, p_Arguments, p_Environment), Finished(l_Process);
}

#ifdef Q_OS_UNIX
/// A run in the terminal script(1) gives it, after p_Setup (shell commands ending in "; ").
Outcome InTerminal(const QStringList& p_Arguments, const QString& p_Setup = QString())
{
    QStringList l_Command{KESTRUN_BIN_DIR "/orvane-launcher"};
    for (const QString& l_Argument : p_Arguments)
        l_Command << "'" + l_Argument + "'";
    QProcess l_Terminal;
    l_Terminal.setProcessEnvironment(Environment());
    return ToolRun::Run(l_Terminal, "script", {"-qec", p_Setup + "exec " + l_Command.join(' '), "/dev/null"});
}
#endif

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
    /// Starts with one more file, "Data/big.bin", served at 512 KiB/s: a run still fetching it can be interrupted.
    bool StartWithSlowFile(int p_Bytes)
    {
        Build.Add("Data/big.bin", TestBuild::Pattern(p_Bytes, 9));
        TestHttpServer::Fault l_Slow;
        l_Slow.BytesPerSecond = 512 * 1024;
        Server.SetFault("/wow_bfa/files/Data/big.bin", l_Slow);
        return Start();
    }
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
            if (l_File.Locale != "frFR" && ReadFile(Folder + "/" + l_File.Path) != l_File.Bytes)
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
    /// average, and the time left shows only once the rate is known. With sizes still unknown the
    /// total grows while the bytes flow: the rate holds across that; a new pass starts over.
    void progressLine()
    {
        Orvane::Launcher::ApplicationStatus l_Status;
        l_Status.Busy = true;
        l_Status.DownloadStatus = 3;
        l_Status.Total = 1000000000;
        l_Status.Speed = 130 * 1024; // the module's average early in a fast transfer
        Orvane::Host::RateMeter l_Meter;
        l_Meter.Add(0, 0);
        QCOMPARE(l_Meter.Rate(), qint64(-1));
        QVERIFY(!Orvane::Host::StatusView::FormatLine(l_Status, 200, l_Meter.Rate()).contains("left"));
        for (qint64 l_Ms = 100; l_Ms <= 1500; l_Ms += 100)
            l_Meter.Add(l_Ms, l_Status.Done = l_Ms * 200000); // 200 MB/s
        QString l_Line = Orvane::Host::StatusView::FormatLine(l_Status, 200, l_Meter.Rate());
        QVERIFY2(l_Line.endsWith("190.7 MiB/s  4s left"), qPrintable(l_Line));

        l_Meter.Add(1600, 0); // a new pass starts over
        QCOMPARE(l_Meter.Rate(), qint64(-1));

        // Sizes learnt on the way, through the view (its first line shows in the log): every record comes
        // with a larger total, and the rate is known from the second half-second on.
        Orvane::Host::StatusView l_View(Orvane::Host::StatusView::Plain);
        l_Status.Done = 0;
        for (qint64 l_Ms = 0; l_Ms <= 1000; l_Ms += 100)
        {
            l_Status.Total += 1000000;
            l_View.Show(l_Status, l_Ms);
            l_Status.Done += 20000000;
            if (l_Ms >= 500)
                QCOMPARE(l_View.Rate(), qint64(200000000));
        }
    }

    /// The words keep the room the terminal has: the bar shrinks, then goes, then the least needed
    /// figures go, and the text is cut only when nothing else is left to give way.
    void progressLineFitsTheTerminal_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("line");
        const QString l_Text("Downloading streammed files...");
        const QString l_Figures("  41%  12.0 MiB / 29.1 MiB  2.0 MiB/s  9s left  file 57 of 140");
        QTest::newRow("wide") << 200 << l_Text + " [########............]" + l_Figures;
        QTest::newRow("bar shrinks") << 110 << l_Text + " [#####.........]" + l_Figures;
        QTest::newRow("no bar") << 100 << l_Text + l_Figures;
        QTest::newRow("80 columns") << 80 << l_Text + "  41%  12.0 MiB / 29.1 MiB  2.0 MiB/s  9s left";
        QTest::newRow("narrow") << 40 << l_Text + "  41%";
        QTest::newRow("text cut last") << 30 << "Downloading streammed...  41%";
    }

    void progressLineFitsTheTerminal()
    {
        QFETCH(int, width);
        QFETCH(QString, line);
        Orvane::Launcher::ApplicationStatus l_Status;
        l_Status.Busy = true;
        l_Status.DownloadStatus = 3;
        l_Status.Message = "Downloading streammed files...";
        l_Status.Percent = 41;
        l_Status.Done = qint64(12) << 20;
        l_Status.Total = qint64(29.1 * (1 << 20));
        l_Status.Detail = "File 57 of 140";
        l_Status.DetailValue = 57;
        l_Status.DetailVisible = true;
        const QString l_Line = Orvane::Host::StatusView::FormatLine(l_Status, width, 2 << 20);
        QCOMPARE(l_Line, line);
        QVERIFY(l_Line.size() < width);
    }

    /// A step of unknown length is drawn as such, in text and JSON: the module's 100 there measures nothing.
    /// Sizes read alike side by side.
    void unknownLengthStepsAreDrawnAsSuch_data()
    {
        QTest::addColumn<int>("downloadStatus");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("line");
        QTest::newRow("waiting for the turn") << 0 << qint64(0) << "Waiting for the download turn [~~~~~~~~~~~~~~~~~~~~]  ...";
        QTest::newRow("game running") << 1 << qint64(0) << "Waiting for the game to close [~~~~~~~~~~~~~~~~~~~~]  ...";
        QTest::newRow("sizes summed") << 2 << qint64(10 << 20) << "Preparing [~~~~~~~~~~~~~~~~~~~~]  ...  10.0 MiB to fetch";
        QTest::newRow("stopped, nothing counted") << 4 << qint64(0) << "Stopped [~~~~~~~~~~~~~~~~~~~~]  ...";
    }

    void unknownLengthStepsAreDrawnAsSuch()
    {
        QFETCH(int, downloadStatus);
        QFETCH(qint64, total);
        QFETCH(QString, line);
        Orvane::Launcher::ApplicationStatus l_Status;
        l_Status.ApplicationState = 2;
        l_Status.Busy = true;
        l_Status.DownloadStatus = downloadStatus;
        l_Status.Percent = 100;
        l_Status.Total = total;
        QCOMPARE(Orvane::Host::StatusView::FormatLine(l_Status, 200, -1), line);
        QVERIFY(Orvane::Host::StatusView::ToJson(l_Status).value("Percent").isNull());
        // Stopped before a byte of a phase whose sizes are known: what was done, not the module's 100.
        l_Status.DownloadStatus = 4;
        l_Status.Total = 10 << 20;
        QVERIFY2(Orvane::Host::StatusView::FormatLine(l_Status, 200, -1).contains("  0%  0 B / 10.0 MiB"),
                 qPrintable(Orvane::Host::StatusView::FormatLine(l_Status, 200, -1)));
        QCOMPARE(Orvane::Host::StatusView::ToJson(l_Status).value("Percent").toInt(-1), 0);
        QCOMPARE(Orvane::Host::StatusView::HumanBytes((10 << 20) - 1) + " / " +
                     Orvane::Host::StatusView::HumanBytes(10 << 20),
                 QString("10.0 MiB / 10.0 MiB"));
    }

    void infoReadsIdentityThroughTheLoader()
    {
        // Reading the identity touches nothing of the user's.
        QTemporaryDir l_Temp;
        const Outcome l_Run = Run({"--settings", l_Temp.path() + "/launcher.ini", "--json", "info"});
        bool l_Ok = true;
        const QJsonObject l_Info = Events(l_Run.OutText(), "info", &l_Ok).value(0);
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
            << QStringList{"--proxy", "http://alice:s3cret@127.0.0.1:1", "--server", "%closed", "locales"} << 1
            << "could not read the game's build information";
        // The one-line error says why, without --verbose: the proxy by name, the server's answer.
        QTest::newRow("unreachable server") << QStringList{"--server", "%closed", "locales"} << 1
                                            << "could not read the game's build information from %closed: "
                                               "connection refused\n";
        QTest::newRow("proxy refuses") << QStringList{"--proxy", "%closed", "--server", "%empty", "locales"} << 1
                                       << "from %empty: the proxy 127.0.0.1:";
        QTest::newRow("not found") << QStringList{"--server", "%empty", "locales"} << 1
                                   << "from %empty: the server answered 404 (not found)";
        QTest::newRow("timed out") << QStringList{"--server", "%silent", "locales"} << 1
                                   << "from %silent: timed out";
        QTest::newRow("no server named") << QStringList{"locales"} << 1 << "pass --server URL";
        QTest::newRow("idle limit") << QStringList{"--server", "%silent", "--idle-timeout", "1", "locales"} << 1
                                    << "no answer from the application server";
        // status tells what is known locally without the server.
        QTest::newRow("status, server down") << QStringList{"--server", "%closed", "status"} << 0
                                             << "Installed:     no";
        QTest::newRow("status, server silent") << QStringList{"--server", "%silent", "--idle-timeout", "1", "status"}
                                               << 0 << "did not answer for 1 s; the rows above are what is known locally";
    }

    void exitStatus()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, expected);
        QTcpServer l_Silent, l_Closed; // the kernel accepts connections; nobody answers
        TestHttpServer l_Empty;        // answers 404 to everything
        QVERIFY(l_Silent.listen(QHostAddress::LocalHost) && l_Closed.listen(QHostAddress::LocalHost) && l_Empty.Start());
        const QString l_Url("http://127.0.0.1:%1/");
        auto l_Fill = [&](QString p_Text) {
            return p_Text.replace("%silent", l_Url.arg(l_Silent.serverPort()))
                .replace("%closed", l_Url.arg(l_Closed.serverPort()))
                .replace("%empty", l_Url.arg(l_Empty.Port()));
        };
        for (QString& l_Argument : arguments)
            l_Argument = l_Fill(l_Argument);
        expected = l_Fill(expected);
        l_Closed.close();
        QTemporaryDir l_Temp;
        const QString l_Settings = l_Temp.path() + "/launcher.ini";
        // A stall limit the test can wait for.
        const Outcome l_Run = Run(QStringList{"--settings", l_Settings} + arguments, {"KESTRUN_STALL_TIMEOUT_MS=2000"});
        QVERIFY2(l_Run.Code == code && (l_Run.OutText() + l_Run.ErrText()).contains(expected), l_Run.Describe());
        QVERIFY2(!(l_Run.OutText() + l_Run.ErrText()).contains("s3cret"), l_Run.Describe());
        if (code == 2)
            QVERIFY(l_Run.OutText().isEmpty() && !QFile::exists(l_Settings));
    }

    /// status reads the installation from the settings and the disk: with the server down it still
    /// says what is installed where, and that the server could not be reached. A report shows no
    /// progress before its answer, in a terminal or not.
    void statusWithoutTheServer()
    {
        Published l_Game;
        QVERIFY(l_Game.Start());
        Outcome l_Run = Run(l_Game.Args({"install", l_Game.Folder}));
        QVERIFY2(l_Run.Code == 0 && l_Game.Wrong().isEmpty(), l_Run.Describe());
        QSettings(l_Game.Settings, QSettings::IniFormat).setValue("wow_bfa.InstallLocale", "frFR");
        const QString l_Folder = QDir(l_Game.Folder).absolutePath() + "/";
        const QStringList l_Rows{"Game:          Battle for Azeroth (wow_bfa)", "Installed:     yes",
                                 "Folder:        " + l_Folder, "Locale:        frFR"};

        l_Run = Run(l_Game.Args({"status"}));
        QVERIFY2(l_Run.Code == 0 && l_Run.OutText().split('\n').mid(0, 4) == l_Rows &&
                     l_Run.OutText().contains("Build:         8.3.7 b1\n") && !l_Run.OutText().contains("reached"),
                 l_Run.Describe());

        QTcpServer l_Closed;
        QVERIFY(l_Closed.listen(QHostAddress::LocalHost));
        const QString l_Down = QString("http://127.0.0.1:%1/").arg(l_Closed.serverPort());
        l_Closed.close();
        const QStringList l_Offline{"--settings", l_Game.Settings, "--server", l_Down, "--idle-timeout", "20"};
        l_Run = Run(l_Offline + QStringList{"status"});
        QVERIFY2(l_Run.Code == 0 && l_Run.OutText().split('\n').mid(0, 4) == l_Rows &&
                     l_Run.OutText().contains("Build:         8.3.7 b1\n") &&
                     l_Run.OutText().contains("Content store: no\n") &&
                     l_Run.OutText().contains("Server:        " + l_Down + ": connection refused; the rows above are "
                                              "what is known locally\n"),
                 l_Run.Describe());

        l_Run = Run(l_Offline + QStringList{"--json", "status"});
        bool l_Ok = true;
        const QJsonObject l_Result = Events(l_Run.OutText(), "result", &l_Ok).value(0);
        QVERIFY2(l_Run.Code == 0 && l_Ok && l_Result.value("installed").toBool() &&
                     l_Result.value("folder").toString() == l_Folder && l_Result.value("locale") == "frFR" &&
                     l_Result.value("build") == "8.3.7 b1" && l_Result.value("serverReached") == false,
                 l_Run.Describe());

#ifdef Q_OS_UNIX
        // In a terminal (script(1) gives the run one), the report comes alone: no progress line first.
        if (QStandardPaths::findExecutable("script").isEmpty())
            QFAIL("script(1) (util-linux) is needed to give the launcher a terminal");
        l_Run = InTerminal(l_Offline + QStringList{"status"});
        const QString l_Screen = l_Run.OutText().remove('\r');
        QVERIFY2(l_Run.Code == 0 && ("\n" + l_Screen).contains("\n" + l_Rows.first()) && !l_Screen.contains('[') &&
                     !l_Screen.contains("Initialising"),
                 l_Run.Describe());
#endif
    }

#ifdef Q_OS_UNIX
    /// In a terminal the progress line takes the terminal's own width (script(1) gives the run a
    /// terminal of 60 columns; nothing exports COLUMNS): no redraw is wider, and the bar shows.
    void progressLineKeepsToTheTerminal()
    {
        Published l_Game;
        QVERIFY(l_Game.StartWithSlowFile(1024 * 1024));
        const Outcome l_Run = InTerminal(l_Game.Args({"install", l_Game.Folder}), "stty cols 60; ");
        QVERIFY2(l_Run.Code == 0 && l_Game.Wrong().isEmpty(), l_Run.Describe());
        int l_Bars = 0;
        for (const QString& l_Line : l_Run.OutText().split(QRegularExpression("[\\r\\n]")))
        {
            if (!l_Line.contains('%'))
                continue; // the result and the notices are lines of their own
            QVERIFY2(l_Line.size() < 60, qPrintable(l_Line));
            l_Bars += l_Line.contains("] ") && l_Line.contains("%  ") ? 1 : 0;
        }
        QVERIFY2(l_Bars > 0, l_Run.Describe());
    }
#endif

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
            QVERIFY2(l_Run.Code == 0 && l_Run.OutText().contains("Battle for Azeroth started."), l_Run.Describe());
        }
    }

    void installInterruptResumeRepairUninstall()
    {
        Published l_Game;
        QVERIFY(l_Game.StartWithSlowFile(4 * 1024 * 1024));
        QSettings(l_Game.Settings, QSettings::IniFormat).setValue("other_game.Installed", true);

        // Ctrl-C during a transfer: exit 130, the ".part" file kept; the next run continues from it.
        QProcess l_Process;
        Launch(l_Process, l_Game.Args({"install", l_Game.Folder}, {"--json"}));
        const QString l_Part = l_Game.Folder + "/Data/big.bin.part";
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(l_Part).size() > 256 * 1024; }, 30000));
        ::kill(pid_t(l_Process.processId()), SIGINT);
        Outcome l_Run = Finished(l_Process);
        bool l_Ok = true;
        QVERIFY2(l_Run.Code == 130 && Events(l_Run.OutText(), "exit", &l_Ok).value(0).value("code").toInt() == 130 && l_Ok,
                 l_Run.Describe());
        const qint64 l_Kept = QFileInfo(l_Part).size();
        QVERIFY(l_Kept > 256 * 1024 && !QFile::exists(l_Game.Folder + "/Data/big.bin"));
        l_Game.Server.ClearFaults();
        l_Game.Server.ClearRequests();
        l_Run = Run(l_Game.Args({"update"}));
        // The transfer goes on from exactly what the ".part" held.
        QStringList l_Ranges;
        for (const TestHttpServer::Request& l_Request : l_Game.Server.Requests("/wow_bfa/files/Data/big.bin"))
            if (!l_Request.Range.isEmpty())
                l_Ranges << QString::fromLatin1(l_Request.Range);
        QVERIFY2(l_Ranges.value(0) == QStringLiteral("bytes=%1-").arg(l_Kept), qPrintable(l_Ranges.join(", ")));
        QVERIFY2(l_Run.Code == 0 && l_Game.Wrong().isEmpty(), l_Run.Describe());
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

#ifdef Q_OS_UNIX
    /// SIGTERM ends a run in order, as Ctrl-C does, with 143: the transfer stops, its ".part" stays.
    void sigtermStopsInOrder()
    {
        Published l_Game;
        QVERIFY(l_Game.StartWithSlowFile(4 * 1024 * 1024));
        QProcess l_Process;
        Launch(l_Process, l_Game.Args({"install", l_Game.Folder}, {"--json"}));
        const QString l_Part = l_Game.Folder + "/Data/big.bin.part";
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(l_Part).size() > 0; }, 30000));
        ::kill(pid_t(l_Process.processId()), SIGTERM);
        const Outcome l_Run = Finished(l_Process);
        bool l_Ok = true;
        QVERIFY2(l_Run.Code == 143 && Events(l_Run.OutText(), "exit", &l_Ok).value(0).value("code").toInt() == 143 &&
                     l_Ok,
                 l_Run.Describe());
        QVERIFY(QFileInfo(l_Part).size() > 0 && !QFile::exists(l_Game.Folder + "/Data/big.bin"));
        // A program sent the signal: no word of Ctrl-C.
        QVERIFY2(l_Run.ErrText().contains("terminated; stopping in order") && !l_Run.ErrText().contains("Ctrl-C"),
                 l_Run.Describe());
    }

    /// The first Ctrl-C stops in order, which waits for the module: a second one quits at once, and
    /// without it a module whose work never ends is still left once the shutdown limit passes.
    void interruptingAStuckModule_data()
    {
        QTest::addColumn<QString>("idleTimeout");
        QTest::addColumn<bool>("second");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("unexpected");
        // Without an idle limit the shutdown limit is two minutes: only the second Ctrl-C ends it in time.
        QTest::newRow("second Ctrl-C") << "0" << true << "" << "took too long";
        // With one, the shutdown limit is that limit, ten seconds at least (and the idle limit must not
        // end the wait for the first state before the Ctrl-C).
        QTest::newRow("shutdown limit") << "10" << false << "stopping took too long; exiting without a clean shutdown"
                                        << "";
    }

    void interruptingAStuckModule()
    {
        QFETCH(QString, idleTimeout);
        QFETCH(bool, second);
        QFETCH(QString, expected);
        QFETCH(QString, unexpected);
        QTemporaryDir l_Temp;
        QProcess l_Process;
        Launch(l_Process, {"--plugin", KESTRUN_STUBBORN_PLUGIN_PATH, "--settings", l_Temp.path() + "/launcher.ini",
                           "--idle-timeout", idleTimeout, "status"});
        const pid_t l_Pid = pid_t(l_Process.processId());
        QByteArray l_Out, l_Err;
        QVERIFY(QTest::qWaitFor([&] { return (l_Out += l_Process.readAllStandardOutput()).contains("stubborn: working"); },
                                30000));
        ::kill(l_Pid, SIGINT);
        QVERIFY(QTest::qWaitFor([&] { return (l_Err += l_Process.readAllStandardError()).contains("Ctrl-C again"); },
                                30000));
        if (second)
            ::kill(l_Pid, SIGINT);
        const Outcome l_Run = ToolRun::Wait(l_Process, 60000);
        const QString l_Said = QString::fromUtf8(l_Err + l_Run.Err);
        QVERIFY2(l_Run.Code == 130 && l_Said.contains(expected) && (unexpected.isEmpty() || !l_Said.contains(unexpected)),
                 l_Run.Describe());
    }

    /// Launchers that share a settings file take turns: while another holds the turn a run waits,
    /// fetching nothing, and gives up after the idle time; once the turn is free it goes on.
    void downloadTurnIsWaitedFor()
    {
        Published l_Game;
        QVERIFY(l_Game.Start());
        const QString l_Conf = QFileInfo(l_Game.Settings).absolutePath();
        QVERIFY(QDir().mkpath(l_Conf));
        const QByteArray l_LockFile = QFile::encodeName(l_Conf + "/launcher.download.lock");
        int l_Lock = ::open(l_LockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(l_Lock >= 0 && ::flock(l_Lock, LOCK_EX | LOCK_NB) == 0);
        struct Closer { int& Fd; ~Closer() { if (Fd >= 0) ::close(Fd); } } l_Closer{l_Lock};

        const QStringList l_Args{"--settings", l_Game.Settings, "--server", TestBuild::ServerUrl(l_Game.Server)};
        Outcome l_Run = Run(l_Args + QStringList{"--idle-timeout", "2", "install", l_Game.Folder});
        QVERIFY2(l_Run.Code == 1 && l_Run.ErrText().contains("another launcher process holds the download turn"),
                 l_Run.Describe());
        auto l_Fetches = [&l_Game] {
            const auto l_Requests = l_Game.Server.Requests();
            return std::count_if(l_Requests.begin(), l_Requests.end(), [](const TestHttpServer::Request& p_Request) {
                return p_Request.Path.contains("/files/");
            });
        };
        QCOMPARE(l_Fetches(), 0);
        for (const TestBuild::File& l_File : l_Game.Build.Files)
            QVERIFY2(!QFile::exists(l_Game.Folder + "/" + l_File.Path), qPrintable(l_File.Path));

        // The next run waits for the turn (the status says so) and goes on when it is free.
        QProcess l_Process;
        Launch(l_Process, l_Args + QStringList{"--idle-timeout", "20", "--json", "update"});
        QByteArray l_Out;
        QVERIFY(QTest::qWaitFor(
            [&] {
                l_Out += l_Process.readAllStandardOutput();
                bool l_Ok = true;
                for (const QJsonObject& l_Status : Events(QString::fromUtf8(l_Out), "status", &l_Ok))
                    if (l_Status.value("Busy").toBool() && l_Status.value("DownloadStatus").toInt() == 0)
                        return true;
                return false;
            },
            30000));
        QCOMPARE(l_Fetches(), 0);
        ::close(l_Lock);
        l_Lock = -1;
        l_Run = Finished(l_Process);
        QVERIFY2(l_Run.Code == 0 && l_Game.Wrong().isEmpty(), l_Run.Describe());
    }
#endif

    /// "install ." names the launcher's own folder: the game goes into "./Battle for Azeroth/".
    void installDotMakesTheGameFolder()
    {
        Published l_Game;
        QVERIFY(l_Game.Start());
        const QString l_Here = l_Game.Temp.path() + "/launcher";
        QVERIFY(QDir().mkpath(l_Here));
        QProcess l_Process;
        l_Process.setWorkingDirectory(l_Here);
        Launch(l_Process, l_Game.Args({"install", "."}));
        const Outcome l_Run = Finished(l_Process);
        l_Game.Folder = l_Here + "/Battle for Azeroth";
        QVERIFY2(l_Run.Code == 0 && l_Game.Wrong().isEmpty(), l_Run.Describe());
        QCOMPARE(QDir(l_Here).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(", "),
                 QString("Battle for Azeroth"));
        QCOMPARE(QSettings(l_Game.Settings, QSettings::IniFormat).value("wow_bfa.InstallFolder").toString(),
                 l_Here + "/Battle for Azeroth/");
    }

    /// What each command answers in a state where it cannot reach its goal: exit 1 and why. The
    /// settings file (%settings), the install folder (%folder) and a plain file (%file) are set up
    /// per row: "state" is "installed elsewhere", "malformed settings", "settings folder" or "".
    void commandRefusals_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("expected");
        const QString l_NotInstalled("Battle for Azeroth is not installed (install it first");
        QTest::newRow("update, not installed") << "" << QStringList{"update"} << 1 << l_NotInstalled;
        QTest::newRow("repair, not installed") << "" << QStringList{"repair"} << 1 << l_NotInstalled;
        QTest::newRow("rebuild, not installed") << "" << QStringList{"rebuild"} << 1 << l_NotInstalled;
        QTest::newRow("start, not installed") << "" << QStringList{"start"} << 1 << l_NotInstalled;
        QTest::newRow("install over a file") << "" << QStringList{"install", "%file"} << 1 << "/file is not a folder";
        QTest::newRow("adopting a folder that is not there")
            << "" << QStringList{"install", "--existing", "%folder"} << 1 << "does not exist (leave out --existing";
        QTest::newRow("locale the build lacks") << "" << QStringList{"set-locale", "deDE"} << 1
                                                << "the build has no locale \"deDE\" (available: enUS, frFR)";
        QTest::newRow("install where another installation is")
            << "installed elsewhere" << QStringList{"install", "%folder"} << 1
            << "Battle for Azeroth is already installed in /nowhere/BfA/ (uninstall it first";
        QTest::newRow("malformed settings") << "malformed settings" << QStringList{"status"} << 1
                                            << "is malformed; fix or remove it";
        QTest::newRow("settings path is a folder") << "settings folder" << QStringList{"status"} << 1
                                                   << "is not a file";
        QTest::newRow("uninstall keeps the files unless asked")
            << "installed elsewhere" << QStringList{"uninstall"} << 0 << "uninstalled (files left in place).";
        QTest::newRow("locales") << "" << QStringList{"locales"} << 0 << "* enUS  English\n  frFR  ";
        QTest::newRow("uninstall, not installed") << "" << QStringList{"uninstall"} << 1
                                                  << "Battle for Azeroth is not installed: there is nothing to uninstall";
        // Only the client's configuration changes: the language's files come with an update.
        QTest::newRow("set-locale tells what follows")
            << "installed elsewhere" << QStringList{"set-locale", "frFR"} << 0
            << "Locale set to frFR; its files come with the next update (orvane-launcher update).";
    }

    /// A script reads what the launcher writes to a pipe as UTF-8, whatever the system's 8-bit code page:
    /// a locale's own name on stdout, a folder named in letters of several alphabets in an error.
    void textThroughAPipeIsUtf8()
    {
        Published l_Game;
        l_Game.Build.Locales[1].second = QString::fromUtf8("Fran\xc3\xa7" "ais");
        QVERIFY(l_Game.Start());
        const Outcome l_Locales = Run(l_Game.Args({"locales"}));
        QVERIFY2(l_Locales.Code == 0 && l_Locales.Out.contains("  frFR  Fran\xc3\xa7" "ais"), l_Locales.Describe());

        const QByteArray l_Name = "\xd0\x91\xd0\xb8\xd1\x82\xd0\xb2\xd0\xb0 \xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1 "
                                  "\xe9\xad\x94\xe5\x85\xbd"; // Битва Ελλάδα 魔兽
        const QString l_File = l_Game.Temp.path() + "/" + QString::fromUtf8(l_Name);
        QVERIFY(WriteFile(l_File, "not a folder"));
        const Outcome l_Refused = Run(l_Game.Args({"install", l_File}));
        QVERIFY2(l_Refused.Code == 1 && (l_Refused.Out + l_Refused.Err).contains("/" + l_Name + " is not a folder"),
                 l_Refused.Describe());
    }

    void commandRefusals()
    {
        QFETCH(QString, state);
        QFETCH(QStringList, command);
        QFETCH(int, code);
        QFETCH(QString, expected);
        Published l_Game;
        QVERIFY(l_Game.Start());
        const QString l_File = l_Game.Temp.path() + "/file";
        QVERIFY(WriteFile(l_File, "not a folder") && QDir().mkpath(QFileInfo(l_Game.Settings).absolutePath()));
        if (state == "installed elsewhere")
        {
            QSettings l_Settings(l_Game.Settings, QSettings::IniFormat);
            l_Settings.setValue("wow_bfa.Installed", true);
            l_Settings.setValue("wow_bfa.InstallFolder", "/nowhere/BfA/");
        }
        else if (state == "malformed settings")
            QVERIFY(WriteFile(l_Game.Settings, "[wow_bfa\nInstalled=\"true\n"));
        else if (state == "settings folder")
            QVERIFY(QDir().mkpath(l_Game.Settings));
        const QByteArray l_SettingsBefore = ReadFile(l_Game.Settings);
        command.replaceInStrings("%folder", l_Game.Folder).replaceInStrings("%file", l_File);
        const Outcome l_Run = Run(l_Game.Args(command));
        QVERIFY2(l_Run.Code == code && (l_Run.OutText() + l_Run.ErrText()).contains(expected), l_Run.Describe());
        if (state == "malformed settings")
            QCOMPARE(ReadFile(l_Game.Settings), l_SettingsBefore); // nothing lost to a rewrite
        if (command.first() == "uninstall")
            QCOMPARE(QSettings(l_Game.Settings, QSettings::IniFormat).value("wow_bfa.Installed", false).toBool(), false);
        QVERIFY(!QFileInfo::exists(l_Game.Folder)); // no folder made for a refused command
    }

    /// With --json stdout is a stream of JSON objects a program can follow: progress within its
    /// bounds, then the result, then the exit with its status, last.
    void jsonStreamOfAnInstall()
    {
        Published l_Game;
        QVERIFY(l_Game.Start());
        const Outcome l_Run = Run(l_Game.Args({"install", l_Game.Folder}, {"--json"}));
        QVERIFY2(l_Run.Code == 0 && l_Game.Wrong().isEmpty(), l_Run.Describe());
        bool l_Ok = true;
        const QList<QJsonObject> l_Statuses = Events(l_Run.OutText(), "status", &l_Ok);
        QVERIFY2(l_Ok && !l_Statuses.isEmpty(), l_Run.Describe());
        bool l_Downloaded = false;
        for (const QJsonObject& l_Status : l_Statuses)
        {
            const qint64 l_Done = qint64(l_Status.value("Done").toDouble());
            const qint64 l_Total = qint64(l_Status.value("Total").toDouble());
            const int l_Percent = l_Status.value("Percent").toInt();
            const bool l_Downloading = l_Status.value("DownloadStatus").toInt() == 3 && l_Status.value("Busy").toBool();
            l_Downloaded = l_Downloaded || (l_Downloading && l_Done > 0);
            QVERIFY2(l_Percent >= 0 && l_Percent <= 100 && l_Done >= 0 && (!l_Downloading || l_Done <= l_Total),
                     QJsonDocument(l_Status).toJson(QJsonDocument::Compact).constData());
        }
        QVERIFY(l_Downloaded);
        const QStringList l_Lines = l_Run.OutText().split('\n', Orvane::Compat::SkipEmptyParts);
        const QJsonObject l_Result = QJsonDocument::fromJson(l_Lines.value(l_Lines.size() - 2).toUtf8()).object();
        const QJsonObject l_Exit = QJsonDocument::fromJson(l_Lines.value(l_Lines.size() - 1).toUtf8()).object();
        QVERIFY2(l_Result.value("event") == "result" && l_Result.value("installed").toBool() &&
                     l_Result.value("folder").toString() == QDir(l_Game.Folder).absolutePath() + "/",
                 l_Run.Describe());
        QCOMPARE(l_Exit, (QJsonObject{{"event", "exit"}, {"code", 0}}));
    }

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

    void limitRateBoundsTheInstall_data()
    {
        QTest::addColumn<int>("stored"); // the stored setting, bytes a second
        QTest::addColumn<QStringList>("global");
        QTest::newRow("stored setting") << 1024 * 1024 << QStringList();
        QTest::newRow("--limit-rate over the stored one") << 7 << QStringList{"--limit-rate", "1M"};
    }

    /// The run keeps to --limit-rate, else to the stored setting: a lower bound only, as a loaded
    /// machine can only make the run slower.
    void limitRateBoundsTheInstall()
    {
        QFETCH(int, stored);
        QFETCH(QStringList, global);
        Published l_Game;
        l_Game.Build.Add("Data/big.bin", TestBuild::Pattern(3 * 1024 * 1024, 9));
        QVERIFY(l_Game.Start());
        QSettings(l_Game.Settings, QSettings::IniFormat).setValue("wow_bfa.DownloadRateLimit", stored);
        QElapsedTimer l_Clock;
        l_Clock.start();
        const Outcome l_Run = Run(l_Game.Args({"install", l_Game.Folder}, global));
        QVERIFY2(l_Run.Code == 0 && l_Game.Wrong().isEmpty(), l_Run.Describe());
        // 3.5 MiB at 1 MiB/s, less the one second the average is taken over.
        QVERIFY2(l_Clock.elapsed() >= 2400, qPrintable(QString::number(l_Clock.elapsed())));
        // The limit held for the run; the stored one is back.
        QCOMPARE(QSettings(l_Game.Settings, QSettings::IniFormat).value("wow_bfa.DownloadRateLimit").toInt(), stored);
        if (global.isEmpty())
            return;
        QVERIFY(Run(l_Game.Args({"status"}, {"--limit-rate", "2X"})).Code == 2);

        // "0" lifts the stored limit for the run: at 7 bytes a second the repair would outlast the test.
        QVERIFY(QFile::remove(l_Game.Folder + "/Data/big.bin"));
        const Outcome l_Unlimited = Run(l_Game.Args({"repair"}, {"--limit-rate", "0"}));
        QVERIFY2(l_Unlimited.Code == 0 && l_Game.Wrong().isEmpty(), l_Unlimited.Describe());
        QCOMPARE(QSettings(l_Game.Settings, QSettings::IniFormat).value("wow_bfa.DownloadRateLimit").toInt(), 7);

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

#ifdef Q_OS_UNIX
    /// A start the system refuses, or of a client that is not there, says so with the reason and exits 1,
    /// the first start (whose module answer is false even when it worked) as every later one.
    void startThatFailsSaysSo_data()
    {
        QTest::addColumn<bool>("firstStart");
        QTest::addColumn<bool>("removeClient");
        QTest::addColumn<QString>("reason");
        QTest::newRow("first start, client may not be run") << true << false << "Wow.exe: permission denied";
        QTest::newRow("later start, client may not be run") << false << false << "Wow.exe: permission denied";
        QTest::newRow("first start, client missing") << true << true << "Wow.exe: the file is missing";
    }

    void startThatFailsSaysSo()
    {
        QFETCH(bool, firstStart);
        QFETCH(bool, removeClient);
        QFETCH(QString, reason);
        Published l_Game;
        l_Game.Build.Files[0].Bytes = "#!/bin/sh\nexit 0\n"; // not made executable: no flag 0x02
        QVERIFY(l_Game.Start());
        Outcome l_Run = Run(l_Game.Args({"install", l_Game.Folder}));
        QVERIFY2(l_Run.Code == 0, l_Run.Describe());
        QSettings(l_Game.Settings, QSettings::IniFormat).setValue("wow_bfa.FirstStart", firstStart);
        if (removeClient)
        {
            QVERIFY(QFile::remove(l_Game.Folder + "/Wow.exe"));
            // The update check that a start's Init begins fetches the client again; held back here, or a
            // busy machine may have it back before the start.
            TestHttpServer::Fault l_Slow;
            l_Slow.BytesPerSecond = 1;
            l_Game.Server.SetFault(TestBuild::ServedPath(l_Game.Build.Files[0]), l_Slow);
        }
        l_Run = Run(l_Game.Args({"start"}));
        QVERIFY2(l_Run.Code == 1 && l_Run.ErrText().contains("Battle for Azeroth could not be started: ") &&
                     l_Run.ErrText().contains(reason) && !l_Run.OutText().contains("started"),
                 l_Run.Describe());
    }

    /// status tells a whole game from one with files still to fetch (how many, how many bytes) and from
    /// one whose folder is gone, in text and in JSON; start refuses the last two with what to run.
    void statusTellsWhatIsLeft()
    {
        Published l_Game;
        QVERIFY(l_Game.StartWithSlowFile(4 * 1024 * 1024));
        QProcess l_Process;
        Launch(l_Process, l_Game.Args({"install", l_Game.Folder}));
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(l_Game.Folder + "/Data/big.bin.part").size() > 256 * 1024; },
                                30000));
        ::kill(pid_t(l_Process.processId()), SIGINT);
        Outcome l_Run = Finished(l_Process);
        QVERIFY2(l_Run.Code == 130, l_Run.Describe());

        l_Run = Run(l_Game.Args({"status"}));
        QVERIFY2(l_Run.Code == 0 &&
                     l_Run.OutText().contains(QRegularExpression(
                         "Installed: +not completely: 1 file still to fetch \\([0-9.]+ MiB\\), then the streamed "
                         "files, not checked yet \\(run: orvane-launcher update\\)\n")),
                 l_Run.Describe());
        l_Run = Run(l_Game.Args({"status"}, {"--json"}));
        bool l_Ok = true;
        QJsonObject l_Result = Events(l_Run.OutText(), "result", &l_Ok).value(0);
        QVERIFY2(l_Ok && l_Result.value("installed").toBool() && !l_Result.value("complete").toBool() &&
                     l_Result.value("filesToFetch").toInt() == 1 && l_Result.value("bytesToFetch").toDouble() > 0 &&
                     l_Result.value("bytesToFetch").toDouble() < 4 * 1024 * 1024 &&
                     l_Result.value("folderPresent").toBool(),
                 l_Run.Describe());
        l_Run = Run(l_Game.Args({"start"}));
        QVERIFY2(l_Run.Code == 1 &&
                     l_Run.ErrText().contains("Battle for Azeroth is not completely installed: 1 file still to fetch") &&
                     l_Run.ErrText().contains("(run orvane-launcher update first)") && !l_Run.OutText().contains("started"),
                 l_Run.Describe());

        l_Game.Server.ClearFaults();
        QVERIFY(Run(l_Game.Args({"update"})).Code == 0);
        l_Run = Run(l_Game.Args({"status"}));
        QVERIFY2(l_Run.Code == 0 && l_Run.OutText().contains("Installed:     yes\n"), l_Run.Describe());
        l_Run = Run(l_Game.Args({"status"}, {"--json"}));
        l_Result = Events(l_Run.OutText(), "result", &l_Ok).value(0);
        QVERIFY2(l_Ok && l_Result.value("complete").toBool() && l_Result.value("filesToFetch").toInt() == 0,
                 l_Run.Describe());

        QVERIFY(QDir(l_Game.Folder).removeRecursively());
        l_Run = Run(l_Game.Args({"status"}));
        QVERIFY2(l_Run.Code == 0 && l_Run.OutText().contains("Installed:     no longer: its folder " +
                                                               QDir(l_Game.Folder).absolutePath() + "/ is gone"),
                 l_Run.Describe());
        l_Run = Run(l_Game.Args({"status"}, {"--json"}));
        l_Result = Events(l_Run.OutText(), "result", &l_Ok).value(0);
        QVERIFY2(l_Ok && !l_Result.value("complete").toBool() && !l_Result.value("folderPresent").toBool(),
                 l_Run.Describe());
        l_Run = Run(l_Game.Args({"start"}));
        QVERIFY2(l_Run.Code == 1 && l_Run.ErrText().contains("is gone (install it again there"), l_Run.Describe());
    }
#endif

#ifdef Q_OS_UNIX
    /// After a resume the rate counts only what moves now: the bytes the ".part" already held are not
    /// taken for a burst of speed. A bound above only (a loaded machine only makes it slower).
    void rateAfterResumeCountsOnlyNewBytes()
    {
        Published l_Game;
        QVERIFY(l_Game.StartWithSlowFile(4 * 1024 * 1024)); // served at 512 KiB/s
        QProcess l_Process;
        Launch(l_Process, l_Game.Args({"install", l_Game.Folder}));
        const QString l_Part = l_Game.Folder + "/Data/big.bin.part";
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(l_Part).size() > 2 * 1024 * 1024; }, 30000));
        ::kill(pid_t(l_Process.processId()), SIGINT);
        QVERIFY(Finished(l_Process).Code == 130);
        const Outcome l_Run = Run(l_Game.Args({"update"}));
        QVERIFY2(l_Run.Code == 0 && l_Game.Wrong().isEmpty(), l_Run.Describe());
        QRegularExpression l_Rate("([0-9.]+) (B|KiB|MiB|GiB)/s");
        int l_Rates = 0;
        for (auto l_It = l_Rate.globalMatch(l_Run.OutText()); l_It.hasNext();)
        {
            const QRegularExpressionMatch l_Match = l_It.next();
            const int l_Unit = QStringList{"B", "KiB", "MiB", "GiB"}.indexOf(l_Match.captured(2));
            const double l_Bytes = l_Match.captured(1).toDouble() * double(qint64(1) << (10 * l_Unit));
            QVERIFY2(l_Bytes <= 3 * 512 * 1024, qPrintable(l_Match.captured(0) + "\n" + l_Run.OutText()));
            ++l_Rates;
        }
        QVERIFY2(l_Rates > 0, l_Run.Describe());
    }
#endif

    /// status shows the installed build, and the server's beside it when it differs; locally, at once,
    /// before the server answers.
    void statusShowsInstalledAndServerBuild()
    {
        Published l_Game;
        QVERIFY(l_Game.Start());
        QVERIFY(Run(l_Game.Args({"install", l_Game.Folder})).Code == 0);
        l_Game.Build.Build = "b2";
        l_Game.Build.BuildStr = "8.3.8 b2";
        l_Game.Build.Publish(l_Game.Server);
        Outcome l_Run = Run(l_Game.Args({"status"}));
        QVERIFY2(l_Run.Code == 0 && l_Run.OutText().contains("Build:         8.3.7 b1\n") &&
                     l_Run.OutText().contains(
                         "Server:        build 8.3.8 b2 (update available: run orvane-launcher update)\n"),
                 l_Run.Describe());
        l_Run = Run(l_Game.Args({"status"}, {"--json"}));
        bool l_Ok = true;
        const QJsonObject l_Result = Events(l_Run.OutText(), "result", &l_Ok).value(0);
        QVERIFY2(l_Ok && l_Result.value("build") == "8.3.7 b1" && l_Result.value("serverBuild") == "8.3.8 b2" &&
                     l_Result.value("updateAvailable").toBool(),
                 l_Run.Describe());

        // A server that accepts and never answers: the local rows come at once, the server's within the limit.
        QTcpServer l_Silent;
        QVERIFY(l_Silent.listen(QHostAddress::LocalHost));
        QProcess l_Process;
        Launch(l_Process, {"--settings", l_Game.Settings, "--server",
                           QString("http://127.0.0.1:%1/").arg(l_Silent.serverPort()), "--idle-timeout", "20", "status"});
        QByteArray l_Out;
        QVERIFY(QTest::qWaitFor(
            [&] {
                l_Out += l_Process.readAllStandardOutput();
                l_Out.replace("\r\n", "\n"); // Windows' text mode
                return l_Out.contains("Content store:") || l_Process.state() == QProcess::NotRunning;
            },
            15000));
        QVERIFY2(l_Process.state() == QProcess::Running && l_Out.contains("Build:         8.3.7 b1\n"), l_Out.constData());
        l_Process.kill();
        l_Process.waitForFinished(10000);
    }

    /// Later commands go to the server and channel the game was installed from; uninstall needs no server.
    void commandsKeepTheInstallsServer()
    {
        Published l_Game;
        QVERIFY(l_Game.Start());
        QVERIFY(Run(l_Game.Args({"install", l_Game.Folder}, {"--dev-channel"})).Code == 0);
        l_Game.Server.ClearRequests();
        const QStringList l_Plain{"--settings", l_Game.Settings, "--idle-timeout", "20"};
        Outcome l_Run = Run(l_Plain + QStringList{"update"});
        QVERIFY2(l_Run.Code == 0 && l_Game.Server.Requests("/srv/wow_bfa/version_dev.json").size() == 1 &&
                     l_Game.Server.Requests("/srv/wow_bfa/version.json").isEmpty(),
                 l_Run.Describe());
        // Given again, they hold.
        l_Game.Server.ClearRequests();
        QVERIFY(Run(l_Game.Args({"update"}, {"--channel", "production"})).Code == 0);
        QCOMPARE(l_Game.Server.Requests("/srv/wow_bfa/version.json").size(), 1);

        // Uninstall works with the server down; a second one is told there is nothing to uninstall.
        QTcpServer l_Closed;
        QVERIFY(l_Closed.listen(QHostAddress::LocalHost));
        const QString l_Down = QString("http://127.0.0.1:%1/").arg(l_Closed.serverPort());
        l_Closed.close();
        l_Run = Run({"--settings", l_Game.Settings, "--server", l_Down, "uninstall"});
        QVERIFY2(l_Run.Code == 0 && l_Run.OutText().contains("uninstalled (files left in place)"), l_Run.Describe());
        QVERIFY(QSettings(l_Game.Settings, QSettings::IniFormat).allKeys().filter("wow_bfa.").isEmpty());
        l_Run = Run({"--settings", l_Game.Settings, "--server", l_Down, "uninstall"});
        QVERIFY2(l_Run.Code == 1 && l_Run.ErrText().contains("is not installed: there is nothing to uninstall"),
                 l_Run.Describe());
    }

    /// A CDN host that is down is named, with the cause, and the user hears that the others served its files.
    void deadCdnHostIsNamed()
    {
        Published l_Game;
        for (int l_I = 0; l_I < 8; ++l_I)
            l_Game.Build.Add(QString("Data/more%1.bin").arg(l_I), TestBuild::Pattern(20000, 20 + l_I));
        QVERIFY(l_Game.Start());
        QTcpServer l_Closed;
        QVERIFY(l_Closed.listen(QHostAddress::LocalHost));
        const QString l_Dead = QString("127.0.0.1:%1").arg(l_Closed.serverPort());
        l_Closed.close();
        l_Game.Server.SetResource("/srv/cdns.info",
                                  QString("%1 127.0.0.1:%2\n").arg(l_Dead).arg(l_Game.Server.Port()).toUtf8());
        const Outcome l_Run = Run(l_Game.Args({"install", l_Game.Folder}));
        QVERIFY2(l_Run.Code == 0 && l_Game.Wrong().isEmpty() && !(l_Run.OutText() + l_Run.ErrText()).contains("Http Error") &&
                     l_Run.OutText().contains("CDN host " + l_Dead + " delivered nothing (connection refused); its files "
                                              "are fetched from "
                                              "127.0.0.1:" + QString::number(l_Game.Server.Port())),
                 l_Run.Describe());
    }

#ifdef Q_OS_UNIX
    /// The server goes away mid-install and is back within seconds: the refused connections are asked again
    /// after growing pauses, each told once with the host and the cause, and the install ends whole.
    void serverBackWithinSecondsCostsNothing()
    {
        Published l_Game;
        QVERIFY(l_Game.StartWithSlowFile(2 * 1024 * 1024));
        QProcess l_Process;
        Launch(l_Process, l_Game.Args({"install", l_Game.Folder}));
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(l_Game.Folder + "/Data/big.bin.part").size() > 256 * 1024; },
                                30000));
        const quint16 l_Port = l_Game.Server.Port();
        l_Game.Server.Stop();
        QByteArray l_Out; // down until the launcher told its first pause
        QVERIFY(QTest::qWaitFor(
            [&] {
                l_Out += l_Process.readAllStandardOutput();
                return l_Out.contains("trying again in") || l_Process.state() == QProcess::NotRunning;
            },
            30000));
        QVERIFY(l_Game.Server.Start(l_Port));
        const Outcome l_Run = Finished(l_Process);
        const QString l_All = QString::fromUtf8(l_Out) + l_Run.OutText() + l_Run.ErrText();
        QVERIFY2(l_Run.Code == 0 && l_Game.Wrong().isEmpty() &&
                     l_All.contains(QString("127.0.0.1:%1: connection refused; trying again in 1 s.").arg(l_Port)) &&
                     !l_All.contains("Http Error") && !l_All.contains("could not be verified"),
                 qPrintable(l_All));
    }
#endif

    /// A write the system refuses (here a folder that cannot be made: a plain file has its name; as root a
    /// read-only folder would still be written) is told once, with the path and the system's reason, and
    /// the file is not fetched again.
    void refusedWriteIsToldOnce()
    {
        Published l_Game;
        QVERIFY(l_Game.Start());
        QVERIFY(WriteFile(l_Game.Folder + "/Data", "a file where the game wants a folder"));
        const Outcome l_Run = Run(l_Game.Args({"install", l_Game.Folder}));
        const QString l_All = l_Run.OutText() + l_Run.ErrText();
        QVERIFY2(l_Run.Code == 1 && l_All.count("Could not write " + QDir(l_Game.Folder).absolutePath() + "/Data/") == 1 &&
                     !l_All.contains("could not be verified") && !l_All.contains("free"),
                 l_Run.Describe());
        int l_Gets = 0;
        for (const TestHttpServer::Request& l_Request : l_Game.Server.Requests("/wow_bfa/files/Data/base.bin"))
            l_Gets += l_Request.Method == "GET" ? 1 : 0;
        QVERIFY2(l_Gets <= 1, qPrintable(QString::number(l_Gets)));
    }

    /// A successful run prints nothing on stderr; --verbose prints the module's lines, and Qt's logging rules
    /// turn one layer on or off either way ("shown" and "hidden": line starts looked for on stderr).
    void verboseAndRulesPickTheLines_data()
    {
        QTest::addColumn<QStringList>("global");
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("hidden");
        const QString l_Net = "ApplicationAsyncHttpDownloader::Start end";
        const QString l_Launcher = "Selected CDN Battle for Azeroth";
        QTest::newRow("quiet") << QStringList() << QString() << QStringList() << QStringList{l_Net, l_Launcher};
        QTest::newRow("verbose") << QStringList{"--verbose"} << QString() << QStringList{l_Net, l_Launcher}
                                 << QStringList();
        QTest::newRow("verbose, net off by rule")
            << QStringList{"--verbose"} << "kestrun.net.warning=false" << QStringList{l_Launcher} << QStringList{l_Net};
        QTest::newRow("quiet, net on by rule")
            << QStringList() << "kestrun.net.warning=true" << QStringList{l_Net} << QStringList{l_Launcher};
    }

    void verboseAndRulesPickTheLines()
    {
        QFETCH(QStringList, global);
        QFETCH(QString, rules);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidden);
        Published l_Game;
        QVERIFY(l_Game.Start());
        const Outcome l_Run = Run(l_Game.Args({"install", l_Game.Folder}, global),
                                  rules.isEmpty() ? QStringList() : QStringList{"QT_LOGGING_RULES=" + rules});
        QVERIFY2(l_Run.Code == 0 && l_Game.Wrong().isEmpty(), l_Run.Describe());
        if (global.isEmpty() && rules.isEmpty())
            QVERIFY2(l_Run.ErrText().isEmpty(), l_Run.Describe());
        const QStringList l_Lines = l_Run.ErrText().split('\n');
        const auto l_Has = [&](const QString& p_Start) {
            return std::any_of(l_Lines.begin(), l_Lines.end(),
                               [&](const QString& p_Line) { return p_Line.startsWith(p_Start); });
        };
        for (const QString& l_Start : shown)
            QVERIFY2(l_Has(l_Start), qPrintable(l_Start + "\n" + l_Run.Describe()));
        for (const QString& l_Start : hidden)
            QVERIFY2(!l_Has(l_Start), qPrintable(l_Start + "\n" + l_Run.Describe()));
        // The lines go to stderr only: what the user reads on stdout is the same in every row.
        QVERIFY2(!l_Run.OutText().contains("Selected CDN") &&
                     !l_Run.OutText().contains("ApplicationAsyncHttpDownloader"),
                 l_Run.Describe());
    }

    void fileThatNeverVerifiesFails()
    {
        Published l_Game;
        l_Game.Build.Files[1].Md5 = QString(32, 'A');
        QVERIFY(l_Game.Start());
        const Outcome l_Run = Run(l_Game.Args({"install", l_Game.Folder}));
        QVERIFY2(l_Run.Code == 1 && (l_Run.OutText() + l_Run.ErrText()).contains("Data/base.bin"), l_Run.Describe());
        // The files that could be fetched are in place.
        QCOMPARE(l_Game.Wrong(), QStringList{"Data/base.bin"});
    }
};

QTEST_GUILESS_MAIN(tst_host)
#include "tst_host.moc"
