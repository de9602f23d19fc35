// The proxy of each request, chosen by its host, and proxy credentials that reach the proxy but never a message.
#include "net/ProxyFactory.h"
#include "net/Transfer.h"
#include "net/TransferSink.h"
#include "support/TestHttpProxy.h"
#include "support/TestHttpServer.h"

#include <QNetworkAccessManager>
#include <QtTest>

using namespace Orvane::Launcher;

class tst_ProxyFactory : public QObject
{
    Q_OBJECT

private slots:
    void noProxy_data()
    {
        QTest::addColumn<QString>("noProxy");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("bypassed");
        QTest::newRow("empty") << "" << "cdn.example.com" << 80 << false;
        QTest::newRow("*") << "*" << "cdn.example.com" << 80 << true;
        QTest::newRow("exact host") << "cdn.example.com" << "cdn.example.com" << 80 << true;
        QTest::newRow("case") << "CDN.Example.com" << "cdn.example.COM" << 80 << true;
        QTest::newRow("plain suffix") << "example.com" << "cdn.example.com" << 80 << true;
        QTest::newRow("leading-dot suffix") << ".example.com" << "cdn.example.com" << 80 << true;
        QTest::newRow("leading-dot names the domain itself") << ".example.com" << "example.com" << 80 << true;
        QTest::newRow("not a suffix at a label edge") << "example.com" << "badexample.com" << 80 << false;
        QTest::newRow("the application server only, CDN proxied")
            << "launcher.example.org" << "cdn.example.com" << 443 << false;
        QTest::newRow("second entry, spaces") << "example.org, cdn.example.com" << "cdn.example.com" << 80 << true;
        QTest::newRow("host:port, that port") << "cdn.example.com:8080" << "cdn.example.com" << 8080 << true;
        QTest::newRow("host:port, another port") << "cdn.example.com:8080" << "cdn.example.com" << 80 << false;
        QTest::newRow("address") << "127.0.0.1" << "127.0.0.1" << 80 << true;
        QTest::newRow("address is not a suffix") << "0.0.1" << "127.0.0.1" << 80 << false;
        QTest::newRow("address:port") << "127.0.0.1:9000" << "127.0.0.1" << 9000 << true;
        QTest::newRow("address:port, another port") << "127.0.0.1:9000" << "127.0.0.1" << 9001 << false;
        QTest::newRow("[IPv6]") << "[::1]" << "::1" << 80 << true;
        QTest::newRow("[IPv6]:port") << "[::1]:8080" << "::1" << 8080 << true;
        QTest::newRow("[IPv6]:port, another port") << "[::1]:8080" << "::1" << 80 << false;
        QTest::newRow("bare IPv6") << "::1" << "::1" << 80 << true;
        QTest::newRow("IPv6 written otherwise") << "[0:0:0:0:0:0:0:1]" << "::1" << 80 << true;
        QTest::newRow("trailing dot of the host") << "example.com" << "cdn.example.com." << 80 << true;
        QTest::newRow("wildcard label") << "*.example.com" << "cdn.example.com" << 80 << true;
    }

    void noProxy()
    {
        QFETCH(QString, noProxy);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, bypassed);
        QCOMPARE(ProxyFactory::Bypassed(noProxy, host, port), bypassed);
    }

    void choice_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("httpProxy");
        QTest::addColumn<QString>("noProxy");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("proxy"); // "host:port" of the proxy used; empty: direct
        QTest::newRow("environment") << "" << "http://proxy:3128" << "" << "http://cdn.example.com/f" << "proxy:3128";
        QTest::newRow("default port as curl") << "" << "proxy" << "" << "http://cdn.example.com/f" << "proxy:1080";
        QTest::newRow("no_proxy names the CDN") << "" << "http://proxy:3128" << ".example.com"
                                                << "http://cdn.example.com/f" << "";
        QTest::newRow("no_proxy names the server, CDN still proxied")
            << "" << "http://proxy:3128" << "launcher.example.org" << "https://cdn.example.com/f" << "proxy:3128";
        QTest::newRow("no_proxy with the port of an https URL")
            << "" << "http://proxy:3128" << "cdn.example.com:443" << "https://cdn.example.com/f" << "";
        QTest::newRow("--proxy over the environment")
            << "http://other:8080" << "http://proxy:3128" << "" << "http://cdn.example.com/f" << "other:8080";
        QTest::newRow("--proxy none") << "none" << "http://proxy:3128" << "" << "http://cdn.example.com/f" << "";
        QTest::newRow("socks5") << "socks5://sock:1080" << "" << "" << "http://cdn.example.com/f" << "sock:1080";
        QTest::newRow("nothing set") << "" << "" << "" << "http://cdn.example.com/f" << "";
    }

    void choice()
    {
        QFETCH(QString, option);
        QFETCH(QString, httpProxy);
        QFETCH(QString, noProxy);
        QFETCH(QString, url);
        QFETCH(QString, proxy);
        ProxyFactory l_Factory({option, httpProxy, noProxy});
        const QList<QNetworkProxy> l_Proxies = l_Factory.queryProxy(QNetworkProxyQuery(QUrl(url)));
        QCOMPARE(l_Proxies.size(), 1);
        const QNetworkProxy& l_Proxy = l_Proxies[0];
        QCOMPARE(l_Proxy.type() == QNetworkProxy::NoProxy ? QString()
                                                           : l_Proxy.hostName() + ":" + QString::number(l_Proxy.port()),
                 proxy);
        if (option.startsWith("socks5"))
            QCOMPARE(l_Proxy.type(), QNetworkProxy::Socks5Proxy);
    }

    void unusableProxyIsToldWithoutCredentials_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("httpProxy");
        QTest::addColumn<QString>("error");
        QTest::newRow("--proxy of another scheme")
            << "ftp://alice:s3cret@127.0.0.1:1" << ""
            << "proxy needs an http:// or socks5:// URL, not \"ftp://127.0.0.1:1\"";
        QTest::newRow("http_proxy of another scheme")
            << "" << "ftp://alice:s3cret@h:1" << "http_proxy: proxy needs an http:// or socks5:// URL, not \"ftp://h:1\"";
    }

    void unusableProxyIsToldWithoutCredentials()
    {
        QFETCH(QString, option);
        QFETCH(QString, httpProxy);
        QFETCH(QString, error);
        QString l_Error;
        QVERIFY(!ProxyFactory({option, httpProxy, QString()}).IsUsable(&l_Error));
        QCOMPARE(l_Error, error);
        QVERIFY(!l_Error.contains("s3cret") && !l_Error.contains("alice"));
    }

    void credentialsReachTheProxy()
    {
        // A proxy that wants credentials gets them from the proxy URL; a request's failure text never holds them.
        TestHttpServer l_Server;
        TestHttpProxy l_Proxy;
        QVERIFY(l_Server.Start() && l_Proxy.Start());
        l_Server.SetResource("/doc", "hello");
        l_Proxy.RequireCredentials("alice", "s3cret");
        QNetworkAccessManager l_Manager;
        const QString l_ProxyUrl = QString("http://alice:s3cret@127.0.0.1:%1").arg(l_Proxy.Port());
        l_Manager.setProxyFactory(new ProxyFactory({l_ProxyUrl, QString(), QString()}));
        auto l_Sink = TransferSink::Memory(1000);
        Transfer l_Transfer(&l_Manager);
        bool l_Ended = false;
        connect(&l_Transfer, &Transfer::Ended, this, [&] { l_Ended = true; });
        TransferRequest l_Request;
        l_Request.Url = l_Server.Url("doc");
        l_Transfer.Start(l_Request, l_Sink.get());
        QTRY_VERIFY_WITH_TIMEOUT(l_Ended, 20000);
        QCOMPARE(l_Sink->Data(), QByteArray("hello"));
        QVERIFY(l_Proxy.Authorizations().contains("Basic " + QByteArray("alice:s3cret").toBase64()));
        QCOMPARE(l_Proxy.Requests(), QStringList{"GET " + l_Server.Url("doc")});

        // Wrong credentials: refused, and told without them.
        l_Manager.setProxyFactory(new ProxyFactory({QString(l_ProxyUrl).replace("s3cret", "wr0ng"), QString(), QString()}));
        l_Manager.clearAccessCache();
        l_Sink = TransferSink::Memory(1000);
        Transfer l_Second(&l_Manager);
        l_Ended = false;
        connect(&l_Second, &Transfer::Ended, this, [&] { l_Ended = true; });
        l_Second.Start(l_Request, l_Sink.get());
        QTRY_VERIFY_WITH_TIMEOUT(l_Ended, 20000);
        QVERIFY(l_Sink->Data().isEmpty());
        QVERIFY2(!l_Second.Result().Reason.contains("wr0ng") && !l_Second.Result().Reason.contains("alice"),
                 qPrintable(l_Second.Result().Reason));
    }
};

QTEST_MAIN(tst_ProxyFactory)
#include "tst_proxyfactory.moc"
