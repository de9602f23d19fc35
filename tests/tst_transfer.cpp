// The transfer engine: how every ending is classified, and what one transfer does with the bytes it
// received under the faults a network produces (closed, stalled, refused ranges, busy servers, TLS).
#include "net/HttpAnswer.h"
#include "net/RateLimiter.h"
#include "net/RequestAhead.h"
#include "net/Transfer.h"
#include "net/TransferSink.h"
#include "net/UrlText.h"
#include "support/BareApplication.h"
#include "support/Files.h"
#include "support/FakeHost.h"
#include "support/TestHttpServer.h"
#include "support/TestTlsServer.h"
#include "support/WarningLog.h"

#include "KestrunVersion.h"

#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace Orvane::Launcher;
using Fault = TestHttpServer::Fault;

Q_DECLARE_METATYPE(TransferResult::Facts)
Q_DECLARE_METATYPE(TransferResult::Verdict)

namespace {
TransferResult::Facts Answer(int p_Status, qint64 p_AskedFrom = -1, qint64 p_Kept = 0)
{
    TransferResult::Facts l_Ending;
    l_Ending.Status = p_Status;
    l_Ending.AskedFrom = p_AskedFrom;
    l_Ending.Kept = p_Kept;
    return l_Ending;
}
template <class F>
TransferResult::Facts With(TransferResult::Facts p_Ending, F p_Change)
{
    p_Change(p_Ending);
    return p_Ending;
}
} // namespace

class tst_Transfer : public QObject
{
    Q_OBJECT

    TestHttpServer m_Server;
    const QByteArray m_Body = TestHttpServer::Pattern(1000000, 5);
    std::unique_ptr<QNetworkAccessManager> m_Manager;
    std::unique_ptr<QTemporaryDir> m_Dir;

    /// Runs one transfer to its end.
    TransferResult Run(const TransferRequest& p_Request, TransferSink* p_Sink, Transfer** p_Started = nullptr,
                       std::function<void(Transfer&)> p_Setup = {}, QNetworkReply* p_Sent = nullptr)
    {
        Transfer l_Transfer(m_Manager.get());
        bool l_Ended = false;
        int l_Ends = 0;
        connect(&l_Transfer, &Transfer::Ended, this, [&] { l_Ended = true, ++l_Ends; });
        if (p_Setup)
            p_Setup(l_Transfer);
        l_Transfer.Start(p_Request, p_Sink, 0, p_Sent);
        if (p_Started)
            *p_Started = &l_Transfer;
        [&] { QTRY_VERIFY_WITH_TIMEOUT(l_Ended, 20000); }();
        QCoreApplication::processEvents();
        [&] { QCOMPARE(l_Ends, 1); }();
        return l_Transfer.Result();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_Server.Start());
        m_Server.SetResource("/f", m_Body);
        qputenv("KESTRUN_READ_BUFFER_BYTES", "65536");
    }

    void init()
    {
        qputenv("KESTRUN_STALL_TIMEOUT_MS", "2000"); // a slow read on a loaded machine is no stall
        m_Server.ClearFaults();
        m_Server.ClearRequests();
        m_Manager.reset(new QNetworkAccessManager());
        m_Dir.reset(new QTemporaryDir());
        RateLimiter::Shared().SetRate(0);
    }

    void classify_data()
    {
        QTest::addColumn<TransferResult::Facts>("ending");
        QTest::addColumn<TransferResult::Verdict>("verdict");
        QTest::addColumn<int>("backOffMs");
        using V = TransferResult::Verdict;
        const auto l_Closed = [](TransferResult::Facts& e) { e.Error = QNetworkReply::RemoteHostClosedError; };
        const auto l_Whole = [](TransferResult::Facts& e) { e.BodyComplete = true; };
        QTest::newRow("200 whole") << With(Answer(200), l_Whole) << V::Complete << 0;
        QTest::newRow("206 from the asked byte, whole") << With(Answer(206, 500, 500), [](TransferResult::Facts& e) {
            e.RangeStart = 500, e.BodyComplete = true;
        }) << V::Complete << 0;
        QTest::newRow("200 closed mid-body") << With(Answer(200), l_Closed) << V::Resume << 0;
        QTest::newRow("206 closed mid-body") << With(Answer(206, 500, 500), [](TransferResult::Facts& e) {
            e.RangeStart = 500, e.Error = QNetworkReply::RemoteHostClosedError;
        }) << V::Resume << 0;
        QTest::newRow("closed before any answer") << With(Answer(0, 500, 500), l_Closed) << V::Resume << 0;
        QTest::newRow("stalled") << With(Answer(200), [](TransferResult::Facts& e) { e.Stalled = true; }) << V::Resume << 0;
        QTest::newRow("time-out") << With(Answer(0), [](TransferResult::Facts& e) { e.Error = QNetworkReply::TimeoutError; })
                                  << V::Resume << 0;
        QTest::newRow("500") << Answer(500, 500, 500) << V::Resume << 0;
        QTest::newRow("503: back-off") << Answer(503, 500, 500) << V::Resume << 1000;
        QTest::newRow("503 Retry-After 3") << With(Answer(503, 500, 500), [](TransferResult::Facts& e) {
            e.RetryAfterSeconds = 3;
        }) << V::Resume << 3000;
        QTest::newRow("429: back-off, bytes kept") << Answer(429, 500, 500) << V::Resume << 1000;
        QTest::newRow("429 Retry-After 0") << With(Answer(429, 500, 500), [](TransferResult::Facts& e) {
            e.RetryAfterSeconds = 0;
        }) << V::Resume << 0;
        QTest::newRow("429 Retry-After an hour: bounded") << With(Answer(429, 500, 500), [](TransferResult::Facts& e) {
            e.RetryAfterSeconds = 3600;
        }) << V::Resume << 10000;
        QTest::newRow("408: resumed") << Answer(408, 500, 500) << V::Resume << 0;
        QTest::newRow("redirect left at the end of a chain") << Answer(302, 500, 500) << V::Resume << 0;
        QTest::newRow("416 at the file's length") << With(Answer(416, 500, 500), [](TransferResult::Facts& e) {
            e.RangeTotal = 500;
        }) << V::Check << 0;
        QTest::newRow("416 without a total") << Answer(416, 500, 500) << V::Check << 0;
        QTest::newRow("416: the file is longer than the resource") << With(Answer(416, 500, 500), [](TransferResult::Facts& e) {
            e.RangeTotal = 400;
        }) << V::StartAgain << 0;
        QTest::newRow("416 saying the resource is longer") << With(Answer(416, 500, 500), [](TransferResult::Facts& e) {
            e.RangeTotal = 900;
        }) << V::Resume << 0;
        QTest::newRow("206 from the wrong offset") << With(Answer(206, 500, 500), [](TransferResult::Facts& e) {
            e.RangeStart = 0;
        }) << V::Refused << 0;
        QTest::newRow("206 to a request without Range, not from the first byte")
            << With(Answer(206), [](TransferResult::Facts& e) { e.RangeStart = 300, e.BodyComplete = true; }) << V::Refused << 0;
        QTest::newRow("206 to a request without Range, from the first byte")
            << With(Answer(206), [](TransferResult::Facts& e) { e.RangeStart = 0, e.BodyComplete = true; }) << V::Complete << 0;
        QTest::newRow("200 to a Range, server does ranges") << Answer(200, 500, 500) << V::Refused << 0;
        QTest::newRow("200 to a Range, server cannot do ranges, whole")
            << With(Answer(200, 500, 500), [](TransferResult::Facts& e) { e.RangesSupported = false, e.BodyComplete = true; })
            << V::Complete << 0;
        QTest::newRow("compressed body despite identity")
            << With(Answer(200), [](TransferResult::Facts& e) { e.Encoded = true, e.BodyComplete = true; }) << V::Refused << 0;
        QTest::newRow("404") << Answer(404, 500, 500) << V::Permanent << 0;
        QTest::newRow("410") << Answer(410, 500, 500) << V::Permanent << 0;
        QTest::newRow("403") << Answer(403, 500, 500) << V::Permanent << 0;
        QTest::newRow("refused connection") << With(Answer(0), [](TransferResult::Facts& e) {
            e.Error = QNetworkReply::ConnectionRefusedError, e.Unreachable = true;
        }) << V::Permanent << 0;
        QTest::newRow("stop wins") << With(Answer(404), [](TransferResult::Facts& e) { e.StopAsked = true; })
                                   << V::Stopped << 0;
        QTest::newRow("write failure wins") << With(Answer(200), [](TransferResult::Facts& e) {
            e.WriteFailed = true, e.StopAsked = true;
        }) << V::WriteFailed << 0;
        QTest::newRow("over the cap") << With(Answer(200), [](TransferResult::Facts& e) { e.OverCap = true; })
                                      << V::TooLarge << 0;
    }

    void classify()
    {
        QFETCH(TransferResult::Facts, ending);
        QFETCH(TransferResult::Verdict, verdict);
        QFETCH(int, backOffMs);
        const TransferResult l_Outcome = TransferResult::Classified(ending);
        QCOMPARE(TransferResult::Name(l_Outcome.Outcome), TransferResult::Name(verdict));
        QCOMPARE(l_Outcome.BackOffMs, backOffMs);
    }

    void bytesKeptUnderTheRateLimit()
    {
        // Reads paced by the limiter: what reached the file is a true beginning of the body (Qt's bounded
        // read buffer may drop what the socket held), and the resume asks from exactly its end.
        m_Server.SetFault("/f", With(&Fault::CloseAfterBytes, 250000));
        RateLimiter::Shared().SetRate(4 * 1024 * 1024);
        auto l_Sink = TransferSink::File(m_Dir->filePath("f.part"));
        const TransferResult l_Result = Run(TransferRequest::Append(m_Server.Url("f"), 0), l_Sink.get(), nullptr,
                                            [](Transfer& p_T) { p_T.SetLimiter(&RateLimiter::Shared()); });
        RateLimiter::Shared().SetRate(0);
        QCOMPARE(TransferResult::Name(l_Result.Outcome), "resume");
        QFile l_File(m_Dir->filePath("f.part"));
        QVERIFY(l_File.open(QIODevice::ReadOnly));
        const int l_Kept = int(l_File.size());
        QVERIFY2(l_Kept > 0 && l_Kept <= 250000, qPrintable(QString::number(l_Kept)));
        QVERIFY(l_File.readAll() == m_Body.left(l_Kept));
        m_Server.ClearFaults();
        m_Server.ClearRequests();
        const TransferResult l_Second = Run(TransferRequest::Append(m_Server.Url("f"), l_Sink->Size()), l_Sink.get());
        QCOMPARE(m_Server.Requests("/f").value(0).Range, QByteArray("bytes=" + QByteArray::number(l_Kept) + "-"));
        QCOMPARE(TransferResult::Name(l_Second.Outcome), "complete");
        QVERIFY(l_File.seek(0) && l_File.readAll() == m_Body);
    }

    /// Time spent writing (a slow disk) is not silence of the network: only the time after the write counts
    /// towards a stall. Reads paced by a limit are taken on the watchdog's ticks, where no other event of the
    /// reply follows the write.
    void slowWriteIsNoStall()
    {
        qputenv("KESTRUN_STALL_TIMEOUT_MS", "1500");
        const QByteArray l_Body = m_Body.left(300000);
        m_Server.SetResource("/pause", l_Body);
        Fault l_Fault = With(&Fault::PauseAfterBytes, 100000);
        l_Fault.PauseMs = 1800; // the write takes 1200 of it
        m_Server.SetFault("/pause", l_Fault);
        RateLimiter::Shared().SetRate(400 * 1024);
        struct SlowSink : TransferSink
        {
            qint64 Held = 0;
            bool Slept = false;
            bool Open() override { return true; }
            qint64 Size() const override { return Held; }
            bool Write(const char*, qint64 p_Size) override
            {
                if (!Slept && Held + p_Size >= 100000)
                    Slept = true, QThread::msleep(1200);
                Held += p_Size;
                return true;
            }
        } l_Sink;
        const TransferResult l_Result = Run(TransferRequest::Append(m_Server.Url("pause"), 0), &l_Sink, nullptr,
                                            [](Transfer& p_T) { p_T.SetLimiter(&RateLimiter::Shared()); });
        RateLimiter::Shared().SetRate(0);
        QVERIFY(!l_Result.Ending.Stalled);
        QCOMPARE(TransferResult::Name(l_Result.Outcome), "complete");
        QCOMPARE(l_Sink.Held, qint64(l_Body.size()));
        QCOMPARE(m_Server.Requests("/pause").size(), 1);
    }

    void resumeAnswersKeepTheBytes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("retryAfter");
        QTest::addColumn<TransferResult::Verdict>("verdict");
        using V = TransferResult::Verdict;
        QTest::newRow("503") << 503 << -1 << V::Resume;
        QTest::newRow("429 Retry-After 0") << 429 << 0 << V::Resume;
        QTest::newRow("412") << 412 << -1 << V::Permanent;
    }

    void resumeAnswersKeepTheBytes()
    {
        // An error answer to a resume never touches the kept bytes, and its page is not appended.
        QFETCH(int, status);
        QFETCH(int, retryAfter);
        QFETCH(TransferResult::Verdict, verdict);
        Fault l_Fault = With(&Fault::Status, status);
        l_Fault.RetryAfter = retryAfter;
        m_Server.SetFault("/f", l_Fault);
        const QString l_Path = m_Dir->filePath("f.part");
        QFile l_File(l_Path);
        QVERIFY(l_File.open(QIODevice::WriteOnly) && l_File.write(m_Body.left(300000)) == 300000);
        l_File.close();
        auto l_Sink = TransferSink::File(l_Path);
        const TransferResult l_Result = Run(TransferRequest::Append(m_Server.Url("f"), 300000), l_Sink.get());
        QCOMPARE(TransferResult::Name(l_Result.Outcome), TransferResult::Name(verdict));
        QCOMPARE(l_Result.BackOffMs, status == 429 || status == 503 ? (retryAfter >= 0 ? retryAfter * 1000 : 1000) : 0);
        QCOMPARE(QFileInfo(l_Path).size(), qint64(300000));
        QCOMPARE(l_Result.Ending.Status, status);
    }

    void everyRequestIsIdentityWithTheModulesAgent_data()
    {
        QTest::addColumn<bool>("sizeOnly");
        QTest::addColumn<qint64>("from");
        QTest::newRow("transfer") << false << qint64(-1);
        QTest::newRow("ranged transfer") << false << qint64(1000);
        QTest::newRow("size request") << true << qint64(-1);
    }

    void everyRequestIsIdentityWithTheModulesAgent()
    {
        // A server that compresses whenever the client allows it still gives the bytes of the file.
        QFETCH(bool, sizeOnly);
        QFETCH(qint64, from);
        m_Server.SetFault("/f", With(&Fault::GzipIfAccepted, true));
        TransferRequest l_Request;
        l_Request.Url = m_Server.Url("f");
        l_Request.From = from;
        l_Request.SizeOnly = sizeOnly;
        auto l_Sink = TransferSink::Memory(2000000);
        const TransferResult l_Result = Run(l_Request, sizeOnly ? nullptr : l_Sink.get());
        const QList<TestHttpServer::Request> l_Seen = m_Server.Requests("/f");
        QCOMPARE(l_Seen.size(), 1);
        QCOMPARE(l_Seen[0].AcceptEncoding, QByteArray("identity"));
        QCOMPARE(l_Seen[0].UserAgent, QByteArray("Kestrun/" KESTRUN_VERSION));
        QCOMPARE(TransferResult::Name(l_Result.Outcome), "complete");
        if (sizeOnly)
            QCOMPARE(l_Result.ContentLength, qint64(m_Body.size()));
        else
            QVERIFY(l_Sink->Data() == m_Body.mid(int(std::max<qint64>(0, from))));
    }

    void stopBeforeTheStartSendsNothing()
    {
        auto l_Sink = TransferSink::Memory(2000000);
        const TransferResult l_Result =
            Run(TransferRequest::Append(m_Server.Url("f"), 0), l_Sink.get(), nullptr, [](Transfer& p_T) {
                p_T.SetStopWhen([] { return true; });
            });
        QCOMPARE(TransferResult::Name(l_Result.Outcome), "stopped");
        QVERIFY(m_Server.Requests().isEmpty());
    }

    void stopOnASilentConnection()
    {
        // No network event will come: the stop is acted on all the same, and what came is kept.
        m_Server.SetFault("/f", With(&Fault::StallAfterBytes, 70000));
        qputenv("KESTRUN_STALL_TIMEOUT_MS", "60000");
        std::atomic<bool> l_Stop{false};
        auto l_Sink = TransferSink::File(m_Dir->filePath("f.part"));
        Transfer l_Transfer(m_Manager.get());
        l_Transfer.SetStopWhen([&] { return l_Stop.load(); });
        bool l_Ended = false;
        connect(&l_Transfer, &Transfer::Ended, this, [&] { l_Ended = true; });
        l_Transfer.Start(TransferRequest::Append(m_Server.Url("f"), 0), l_Sink.get());
        QTRY_VERIFY_WITH_TIMEOUT(l_Sink->Size() == 70000, 20000);
        l_Stop = true;
        QTRY_VERIFY_WITH_TIMEOUT(l_Ended, 5000);
        QCOMPARE(TransferResult::Name(l_Transfer.Result().Outcome), "stopped");
        QCOMPARE(QFileInfo(m_Dir->filePath("f.part")).size(), qint64(70000));
    }

    void boundedByTheKnownSize()
    {
        // A server that sends more than the file's known size: no byte past it is kept.
        TransferRequest l_Request = TransferRequest::Append(m_Server.Url("f"), 0, 600000);
        auto l_Sink = TransferSink::Memory(-1);
        const TransferResult l_Result = Run(l_Request, l_Sink.get());
        QCOMPARE(TransferResult::Name(l_Result.Outcome), "too large");
        QCOMPARE(l_Sink->Data().size(), 600000);
    }

    // A disk that is slow while a large body of unknown size streams in: what waits in memory for it stays near
    // the read bound, however far ahead the network could run. Qt's network thread learns the bound from a
    // queued message, and what it hands over before that counts against no bound for the whole answer: the
    // bound goes out with the request, not after the file is created.
    void largeBodyReadThroughABoundedBuffer_data()
    {
        QTest::addColumn<bool>("slowToCreate"); // the file is created while the request travels, slowly
        QTest::addColumn<int>("stallAtWrite");  // the disk stalls once at this write (-1: never)
        QTest::newRow("disk stalls early in the body") << false << 1;
        QTest::newRow("file slow to create") << true << -1;
    }

    void largeBodyReadThroughABoundedBuffer()
    {
        QFETCH(bool, slowToCreate);
        QFETCH(int, stallAtWrite);
        const qint64 l_Size = 40 * 1024 * 1024;
        m_Server.SetResource("/big", TestHttpServer::Pattern(int(l_Size), 9));
        struct SlowSink : TransferSink
        {
            bool SlowOpen = false;
            int StallAt = -1;
            int Writes = 0;
            qint64 Held = 0;
            bool Open() override
            {
                if (SlowOpen)
                    QThread::msleep(300); // the answer streams in meanwhile
                return true;
            }
            qint64 Size() const override { return Held; }
            bool Write(const char*, qint64 p_Size) override
            {
                if (Writes++ == StallAt)
                    QThread::msleep(300);
                Held += p_Size;
                return true;
            }
        } l_Sink;
        l_Sink.SlowOpen = slowToCreate;
        l_Sink.StallAt = stallAtWrite;
        l_Sink.SetOpenAfterSending(slowToCreate);
        const qint64 l_Bound = 4 * 1024 * 1024;
        qputenv("KESTRUN_HELD_BODY_BYTES", QByteArray::number(l_Bound));
        TransferRequest l_Request = TransferRequest::Append(m_Server.Url("big"), 0); // no size known
        qint64 l_MostWaiting = 0;
        const TransferResult l_Result = Run(l_Request, &l_Sink, nullptr, [&](Transfer& p_Transfer) {
            connect(&p_Transfer, &Transfer::BodyWritten, this, [&] {
                if (p_Transfer.Reply())
                    l_MostWaiting = qMax(l_MostWaiting, p_Transfer.Reply()->bytesAvailable());
            });
        });
        qunsetenv("KESTRUN_HELD_BODY_BYTES");
        QCOMPARE(TransferResult::Name(l_Result.Outcome), "complete");
        QCOMPARE(l_Sink.Held, l_Size);
        // Qt may hand over a little past the bound before it hears of it (a loaded machine): twice is the limit.
        QVERIFY2(l_MostWaiting <= 2 * l_Bound, QByteArray::number(l_MostWaiting));
    }

    void replySentAheadHoldsNoMoreThanTheBound_data()
    {
        QTest::addColumn<qint64>("readBound"); // KESTRUN_HELD_BODY_BYTES, 0: the default
        QTest::addColumn<qint64>("held");      // what the reply sent ahead may hold
        QTest::newRow("read bound below the ahead bound") << qint64(1024 * 1024) << qint64(1024 * 1024);
        QTest::newRow("default read bound") << qint64(0) << RequestAhead::HeldBytes;
    }

    /// The next file's request, sent ahead with its size unknown, holds no more than its bound until its
    /// turn (below the current transfer's, which may hold its own meanwhile); taken over then, it delivers
    /// the whole file.
    void replySentAheadHoldsNoMoreThanTheBound()
    {
        QFETCH(qint64, readBound);
        QFETCH(qint64, held);
        if (readBound > 0)
            qputenv("KESTRUN_HELD_BODY_BYTES", QByteArray::number(readBound));
        const QByteArray l_Big = TestHttpServer::Pattern(16 * 1024 * 1024, 11);
        m_Server.SetResource("/ahead", l_Big);
        const TransferRequest l_Request = TransferRequest::Append(m_Server.Url("ahead"), 0);
        RequestAhead l_Ahead(m_Manager.get());
        l_Ahead.KeptAlive(m_Server.Url("ahead"));
        l_Ahead.Ask(l_Request);
        QVERIFY(l_Ahead.Holds());
        QTRY_VERIFY_WITH_TIMEOUT(l_Ahead.Held()->bytesAvailable() >= held, 10000);
        // Qt may hand over a little past the bound before it hears of it: three times is the limit.
        QVERIFY2(!QTest::qWaitFor([&] { return l_Ahead.Held()->bytesAvailable() > 3 * held; }, 1500),
                 QByteArray::number(l_Ahead.Held()->bytesAvailable()));
        qunsetenv("KESTRUN_HELD_BODY_BYTES");
        auto l_Sink = TransferSink::File(m_Dir->filePath("ahead"));
        const TransferResult l_Result = Run(l_Request, l_Sink.get(), nullptr, {}, l_Ahead.Take(l_Request));
        QCOMPARE(TransferResult::Name(l_Result.Outcome), "complete");
        QVERIFY(ReadFile(m_Dir->filePath("ahead")) == l_Big);
    }

    /// A stop asked while a reply that arrived ahead (its bound's worth here) is written out ends the writing:
    /// the host's thread, which waits for the stop, is not kept waiting for the disk.
    void stopCutsALongTake()
    {
        const QByteArray l_Big = TestHttpServer::Pattern(8 * 1024 * 1024, 12);
        m_Server.SetResource("/held", l_Big);
        const TransferRequest l_Request = TransferRequest::Append(m_Server.Url("held"), 0);
        RequestAhead l_Ahead(m_Manager.get());
        l_Ahead.KeptAlive(m_Server.Url("held"));
        l_Ahead.Ask(l_Request);
        QTRY_VERIFY_WITH_TIMEOUT(l_Ahead.Held()->bytesAvailable() >= RequestAhead::HeldBytes, 10000);
        std::atomic<bool> l_Stop{false};
        struct StoppingSink : TransferSink
        {
            std::atomic<bool>* Stop = nullptr;
            qint64 Held = 0;
            bool Open() override { return true; }
            qint64 Size() const override { return Held; }
            bool Write(const char*, qint64 p_Size) override
            {
                Held += p_Size;
                *Stop = true; // the user stops while the first bytes are written
                return true;
            }
        } l_Sink;
        l_Sink.Stop = &l_Stop;
        const TransferResult l_Result =
            Run(l_Request, &l_Sink, nullptr, [&](Transfer& p_T) { p_T.SetStopWhen([&] { return l_Stop.load(); }); },
                l_Ahead.Take(l_Request));
        QCOMPARE(TransferResult::Name(l_Result.Outcome), "stopped");
        QVERIFY2(l_Sink.Held <= 512 * 1024, QByteArray::number(l_Sink.Held));
    }

    void noByteDroppedAtACut_data()
    {
        QTest::addColumn<int>("cut");      // the server closes after this many bytes of the body
        QTest::addColumn<bool>("hinted"); // the size request gave the file's size
        const int l_MiB = 1024 * 1024;
        QTest::newRow("cut at 8 MiB, size known") << 8 * l_MiB << true;
        QTest::newRow("cut at 8 MiB, size unknown") << 8 * l_MiB << false;
        QTest::newRow("cut at 20 MiB, size known") << 20 * l_MiB << true;
        QTest::newRow("cut at 1 MiB, size known") << l_MiB << true;
    }

    /// Below the read bound a reply holds what arrived, whatever the writer's pace: every byte that came before
    /// the server closed is kept, and the resume asks for none of them again.
    void noByteDroppedAtACut()
    {
        QFETCH(int, cut);
        QFETCH(bool, hinted);
        const QByteArray l_Big = TestHttpServer::Pattern(24 * 1024 * 1024, 13);
        // Above the file: a slow writer (a sanitizer build, a busy machine) must not make the bound bite.
        qputenv("KESTRUN_HELD_BODY_BYTES", QByteArray::number(32 * 1024 * 1024));
        auto l_Unset = qScopeGuard([] { qunsetenv("KESTRUN_HELD_BODY_BYTES"); });
        m_Server.SetResource("/cut", l_Big);
        m_Server.SetFault("/cut", With(&Fault::CloseAfterBytes, cut));
        TransferRequest l_Request = TransferRequest::Append(m_Server.Url("cut"), 0);
        l_Request.SizeHint = hinted ? l_Big.size() : -1;
        auto l_Sink = TransferSink::File(m_Dir->filePath("cut"));
        l_Sink->HashWhileWriting();
        const TransferResult l_Result = Run(l_Request, l_Sink.get());
        QCOMPARE(TransferResult::Name(l_Result.Outcome), "resume");
        const QByteArray l_Kept = ReadFile(m_Dir->filePath("cut"));
        QCOMPARE(l_Kept.size(), cut);
        QVERIFY(l_Kept == l_Big.left(cut));
    }

    void rangeIgnoredWithoutRangesKeepsThePart_data()
    {
        QTest::addColumn<int>("cut"); // bytes of the whole body the server sends before it closes; -1: all
        QTest::addColumn<int>("kept"); // bytes of the file at the end
        QTest::addColumn<QString>("verdict");
        QTest::newRow("cut before the kept bytes' end: the part stays") << 100000 << 400000 << "resume";
        QTest::newRow("cut past them: the part grows") << 600000 << 600000 << "resume";
        QTest::newRow("whole") << -1 << 1000000 << "complete";
    }

    /// A server that cannot do ranges answers a resume with the whole body: the part's bytes are read past,
    /// the rest appended, so a cut never makes the part shrink.
    void rangeIgnoredWithoutRangesKeepsThePart()
    {
        QFETCH(int, cut);
        QFETCH(int, kept);
        QFETCH(QString, verdict);
        Fault l_Fault = With(&Fault::IgnoreRange, true);
        l_Fault.NoAcceptRanges = true;
        l_Fault.CloseAfterBytes = cut;
        m_Server.SetFault("/f", l_Fault);
        const QString l_Path = m_Dir->filePath("f.part");
        QVERIFY(WriteFile(l_Path, m_Body.left(400000)));
        auto l_Sink = TransferSink::File(l_Path);
        l_Sink->HashWhileWriting();
        const TransferResult l_Result = Run(TransferRequest::Append(m_Server.Url("f"), 400000), l_Sink.get());
        QCOMPARE(TransferResult::Name(l_Result.Outcome), qPrintable(verdict));
        QVERIFY(ReadFile(l_Path) == m_Body.left(kept));
        QCOMPARE(m_Server.Requests("/f").value(0).Range, QByteArray("bytes=400000-"));
    }

    void bodyRunningOnIsCut_data()
    {
        QTest::addColumn<int>("kept");     // bytes of the file already there (asked from there)
        QTest::addColumn<bool>("hinted"); // the size request gave the file's size
        QTest::newRow("206: bounded by the Content-Range total") << 300000 << false;
        QTest::newRow("200: bounded by the size asked before") << 0 << true;
    }

    /// A close-delimited body that runs on past the file's size: no byte past it is kept.
    void bodyRunningOnIsCut()
    {
        QFETCH(int, kept);
        QFETCH(bool, hinted);
        Fault l_Fault = With(&Fault::OmitContentLength, true);
        l_Fault.ExtraBytes = 4 * 1024 * 1024;
        m_Server.SetFault("/f", l_Fault);
        const QString l_Path = m_Dir->filePath("f.part");
        QVERIFY(WriteFile(l_Path, m_Body.left(kept)));
        auto l_Sink = TransferSink::File(l_Path);
        TransferRequest l_Request = TransferRequest::Append(m_Server.Url("f"), kept);
        l_Request.SizeHint = hinted ? m_Body.size() : -1;
        const TransferResult l_Result = Run(l_Request, l_Sink.get());
        QCOMPARE(TransferResult::Name(l_Result.Outcome), "too large");
        QVERIFY(ReadFile(l_Path) == m_Body);
    }

    void byteRangeIntoMemory()
    {
        TransferRequest l_Request;
        l_Request.Url = m_Server.Url("f");
        l_Request.From = 1000;
        l_Request.To = 1999;
        auto l_Sink = TransferSink::Memory(-1);
        const TransferResult l_Result = Run(l_Request, l_Sink.get());
        QCOMPARE(TransferResult::Name(l_Result.Outcome), "complete");
        QVERIFY(l_Sink->Data() == m_Body.mid(1000, 1000));
        QCOMPARE(m_Server.Requests("/f").value(0).Range, QByteArray("bytes=1000-1999"));
    }

    void storedRateSetting_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<bool>("warned");
        QTest::newRow("512K") << QVariant("512K") << qint64(512 * 1024) << false;
        QTest::newRow("number") << QVariant(qint64(300000)) << qint64(300000) << false;
        QTest::newRow("none") << QVariant() << qint64(0) << false;
        QTest::newRow("unreadable: unlimited, with a warning") << QVariant("lots") << qint64(0) << true;
    }

    void storedRateSetting()
    {
        // The stored setting reads as the command line does: "512K" is not 0.
        QFETCH(QVariant, stored);
        QFETCH(qint64, rate);
        QFETCH(bool, warned);
        BareApplication l_App;
        FakeHost l_Host; // after the app: it stops draining before the app goes
        l_Host.Attach(&l_App);
        if (stored.isValid())
            l_Host.Settings[l_App.SettingKey(".DownloadRateLimit")] = stored;
        WarningLog l_Log;
        l_Log.Silence = [](const QString&) { return true; };
        QCOMPARE(l_App.StoredRateLimit(), rate);
        QCOMPARE(!l_Log.Starting("Application::HTTP_DownloadFile download rate limit").isEmpty(), warned);
    }

    void credentialsNeverLeave_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("safe");
        QTest::newRow("proxy URL") << "http://alice:s3cret@proxy:3128" << "http://proxy:3128";
        QTest::newRow("user only") << "socks5://alice@proxy:1080/" << "socks5://proxy:1080/";
        QTest::newRow("in a message") << "proxy needs an http:// URL, not \"ftp://a:b@h\" (http_proxy)"
                                      << "proxy needs an http:// URL, not \"ftp://h\" (http_proxy)";
        QTest::newRow("bare, quoted") << "not \"alice:pw@proxy:3128\"" << "not \"proxy:3128\"";
        QTest::newRow("@ in the path stays") << "http://host/a@b" << "http://host/a@b";
        QTest::newRow("nothing to strip") << "https://cdn.example.com:443/x" << "https://cdn.example.com:443/x";
    }

    void credentialsNeverLeave()
    {
        QFETCH(QString, text);
        QFETCH(QString, safe);
        QCOMPARE(UrlText::Scrub(text), safe);
    }

    void tlsFailuresAreToldAsSuch_data()
    {
        QTest::addColumn<QString>("names");  // the names the certificate is made for
        QTest::addColumn<QString>("reason"); // a part of the reason told
        QTest::newRow("self-signed: not trusted") << "IP:127.0.0.1" << "is not trusted";
        QTest::newRow("made for another name") << "DNS:cdn.kestrun.test" << "does not match";
    }

    void tlsFailuresAreToldAsSuch()
    {
        // A loopback TLS server with a certificate made for this run; verification stays on.
        QFETCH(QString, names);
        QFETCH(QString, reason);
        TestTlsServer l_Server;
        QString l_Why;
        if (!l_Server.Start(m_Dir->path(), names, &l_Why))
            QSKIP(qPrintable(l_Why));
        const QString l_Url = l_Server.Url("f");
        auto l_Sink = TransferSink::Memory(1000);
        const TransferResult l_Result = Run(TransferRequest::Append(l_Url, 0), l_Sink.get());
        QVERIFY2(l_Result.Reason.contains(reason), qPrintable(l_Result.Reason));
        QCOMPARE(TransferResult::Name(l_Result.Outcome), "permanent");
        QVERIFY(l_Sink->Data().isEmpty());
    }

    void redirectRefusals_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("target"); // empty: not followed
        QTest::newRow("relative path") << "http://cdn.test:8080/a/b?x=1" << "../c" << "http://cdn.test:8080/c";
        QTest::newRow("to another host") << "http://cdn.test/a" << "http://other.test/b" << "http://other.test/b";
        QTest::newRow("up from http to https") << "http://cdn.test/a" << "https://cdn.test/a" << "https://cdn.test/a";
        QTest::newRow("https to https") << "https://cdn.test/a" << "https://other.test/a" << "https://other.test/a";
        QTest::newRow("from https down to http") << "https://cdn.test/a" << "http://cdn.test/a" << "";
        QTest::newRow("down to http, scheme in capitals") << "https://cdn.test/a" << "HTTP://cdn.test/a" << "";
        QTest::newRow("relative stays https") << "https://cdn.test/a" << "/b" << "https://cdn.test/b";
        QTest::newRow("to a file") << "http://cdn.test/a" << "file:///etc/passwd" << "";
        QTest::newRow("to ftp") << "http://cdn.test/a" << "ftp://cdn.test/a" << "";
        QTest::newRow("to a host-less URL") << "http://cdn.test/a" << "http:///a" << "";
    }

    void redirectRefusals()
    {
        // Where a redirect leads is the server's word: only web addresses, and never less safe than before.
        QFETCH(QString, from);
        QFETCH(QString, location);
        QFETCH(QString, target);
        const QUrl l_From(from);
        const QUrl l_To = l_From.resolved(QUrl::fromEncoded(location.toUtf8(), QUrl::TolerantMode));
        QString l_Why;
        const bool l_Refused = HttpAnswer::RedirectRefusal(l_From, l_To, &l_Why) != QNetworkReply::NoError;
        QCOMPARE(l_Refused, target.isEmpty());
        QCOMPARE(l_Why.isEmpty(), !l_Refused);
        if (!l_Refused)
            QCOMPARE(l_To.toString(), target);
    }

    void redirectChains_data()
    {
        QTest::addColumn<int>("hops");      // redirects before the resource
        QTest::addColumn<QString>("first"); // the first redirect's Location, "" for a full URL
        QTest::addColumn<QString>("verdict");
        QTest::newRow("one, relative") << 1 << "r0" << "complete";
        QTest::newRow("five: the most followed") << 5 << "" << "complete";
        QTest::newRow("six: too many, bytes kept") << 6 << "" << "resume";
        // Not a host to take files from, but the bytes it gave before stay.
        QTest::newRow("to ftp: not followed, bytes kept") << 1 << "ftp://127.0.0.1/f" << "permanent";
    }

    void redirectChains()
    {
        // Each hop is asked once, with the range of the first request; a chain that is not followed to its
        // end keeps what the file holds and says why.
        QFETCH(int, hops);
        QFETCH(QString, first);
        QFETCH(QString, verdict);
        const int l_Kept = 400000;
        m_Server.SetResource("/r0", m_Body);
        for (int l_Hop = hops; l_Hop > 0; --l_Hop)
            m_Server.SetFault("/r" + QString::number(l_Hop),
                              With(&Fault::RedirectTo, l_Hop == hops && !first.isEmpty()
                                                           ? first
                                                           : m_Server.Url("r" + QString::number(l_Hop - 1))));
        const QString l_Path = m_Dir->filePath("f");
        QVERIFY(WriteFile(l_Path, m_Body.left(l_Kept)));
        auto l_Sink = TransferSink::File(l_Path);
        const TransferResult l_Result =
            Run(TransferRequest::Append(m_Server.Url("r" + QString::number(hops)), l_Kept), l_Sink.get());
        QCOMPARE(TransferResult::Name(l_Result.Outcome), qPrintable(verdict));
        const QList<TestHttpServer::Request> l_Asked = m_Server.Requests();
        for (const TestHttpServer::Request& l_Request : l_Asked)
            QCOMPARE(l_Request.Range, QByteArray("bytes=400000-"));
        if (verdict == "complete")
        {
            QVERIFY(ReadFile(l_Path) == m_Body);
            QCOMPARE(l_Asked.size(), hops + 1);
        }
        else
        {
            QVERIFY(ReadFile(l_Path) == m_Body.left(l_Kept));
            QVERIFY2(!l_Result.Reason.isEmpty(), "a chain not followed says why");
            QCOMPARE(l_Asked.size(), std::min(hops, Transfer::MaxRedirects + 1));
        }
    }

    /// A reply sent ahead and taken over at its turn ends as one sent at that turn: the same verdict, status
    /// and bytes, whether it had finished, was still streaming or had no answer yet, failed or not.
    void replySentAheadEndsAsIfSentAtItsTurn_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("kept");       // bytes of the file the sink holds already
        QTest::addColumn<QString>("takenOver"); // "at once", "streaming", "finished"
        QTest::newRow("whole, finished") << Fault() << 0 << "finished";
        QTest::newRow("whole, streaming") << With(&Fault::BytesPerSecond, 4000000) << 0 << "streaming";
        QTest::newRow("whole, no answer yet") << With(&Fault::DelayMs, 300) << 0 << "at once";
        QTest::newRow("resumed, finished") << Fault() << 400000 << "finished";
        QTest::newRow("resumed, streaming") << With(&Fault::BytesPerSecond, 4000000) << 400000 << "streaming";
        QTest::newRow("206 from the wrong byte") << With(&Fault::WrongRangeStart, true) << 400000 << "finished";
        QTest::newRow("404 page") << With(&Fault::Status, 404) << 0 << "finished";
        QTest::newRow("503") << With(&Fault::Status, 503) << 400000 << "finished";
        QTest::newRow("closed mid-body") << With(&Fault::CloseAfterBytes, 300000) << 0 << "finished";
        QTest::newRow("closed mid-body, resumed") << With(&Fault::CloseAfterBytes, 300000) << 400000 << "finished";
        // Taken over as a redirect to a late answer: the 3xx is not the answer, its target is.
        QTest::newRow("redirected, between the two") << With(&Fault::RedirectTo, QString("/g")) << 0 << "redirected";
        QTest::newRow("redirected, resumed") << With(&Fault::RedirectTo, QString("/g")) << 400000 << "redirected";
    }

    void replySentAheadEndsAsIfSentAtItsTurn()
    {
        QFETCH(Fault, fault);
        QFETCH(int, kept);
        QFETCH(QString, takenOver);
        if (!fault.RedirectTo.isEmpty())
        {
            fault.RedirectTo = m_Server.Url("g");
            m_Server.SetResource("/g", m_Body);
            m_Server.SetFault("/g", With(&Fault::DelayMs, 300));
        }
        m_Server.SetFault("/f", fault);
        const TransferRequest l_Request = TransferRequest::Append(m_Server.Url("f"), kept, m_Body.size());
        const auto l_Keep = [&](const QString& p_Name) {
            QVERIFY(WriteFile(m_Dir->filePath(p_Name), m_Body.left(kept)));
        };
        l_Keep("now");
        auto l_Now = TransferSink::File(m_Dir->filePath("now"));
        const TransferResult l_AtTurn = Run(l_Request, l_Now.get());

        l_Keep("ahead");
        RequestAhead l_Ahead(m_Manager.get());
        l_Ahead.Ask(l_Request);
        QVERIFY2(!l_Ahead.Holds(), "asked ahead of a host that never ended a transfer whole");
        l_Ahead.KeptAlive(m_Server.Url("other"));
        l_Ahead.Ask(l_Request);
        QVERIFY(l_Ahead.Holds());
        if (takenOver == "streaming")
            QTRY_VERIFY_WITH_TIMEOUT(l_Ahead.Held()->bytesAvailable() > 0, 10000);
        else if (takenOver == "finished")
            QTRY_VERIFY_WITH_TIMEOUT(l_Ahead.Held()->isFinished(), 10000);
        else if (takenOver == "redirected")
            QTRY_COMPARE_WITH_TIMEOUT(
                l_Ahead.Held()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302, 10000);
        QNetworkReply* l_Sent = l_Ahead.Take(l_Request);
        QVERIFY(l_Sent && !l_Ahead.Holds());
        auto l_Taken = TransferSink::File(m_Dir->filePath("ahead"));
        const TransferResult l_Later = Run(l_Request, l_Taken.get(), nullptr, {}, l_Sent);

        QCOMPARE(TransferResult::Name(l_Later.Outcome), TransferResult::Name(l_AtTurn.Outcome));
        QCOMPARE(l_Later.Ending.Status, l_AtTurn.Ending.Status);
        QCOMPARE(l_Later.BodyBytes, l_AtTurn.BodyBytes);
        QVERIFY(ReadFile(m_Dir->filePath("ahead")) == ReadFile(m_Dir->filePath("now")));
        QVERIFY(m_Body.startsWith(ReadFile(m_Dir->filePath("ahead"))));
    }
};

QTEST_MAIN(tst_Transfer)
#include "tst_transfer.moc"
