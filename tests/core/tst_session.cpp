// The session's values: one signal per committed login, none for a value
// set alone; the product name signalled when it changes; the run mode an
// exact comparison; the version the build's.
#include "Session.h"

#include <QSignalSpy>
#include <QTest>

// Qt Test keeps the table's cells as QVariant, so addColumn and QFETCH need the type declared.
Q_DECLARE_METATYPE(LoginResult)

class TestSession : public QObject {
    Q_OBJECT

private slots:
    void loginIsCommittedWhole_data();
    void loginIsCommittedWhole();
    void singleValuesSignalNothing();
    void productNameSignalsItsChanges_data();
    void productNameSignalsItsChanges();
    void cloudModeIsAnExactComparison_data();
    void cloudModeIsAnExactComparison();
    void versionIsTheBuilds();
};

void TestSession::loginIsCommittedWhole_data()
{
    QTest::addColumn<LoginResult>("result");
    QTest::newRow("local") << LoginResult{"192.168.1.10", "W01", QString(), "1"};
    QTest::newRow("cloud") << LoginResult{"queue.example.cn", QString(), "tok-1", "12"};
    // An empty login is still a commit: it must signal once and clear the four values.
    QTest::newRow("nothing") << LoginResult{};
}

void TestSession::loginIsCommittedWhole()
{
    QFETCH(LoginResult, result);
    Session session;
    // Old values in all four places reveal one that the commit leaves alone. In the "cloud" row,
    // for example, the empty window code must replace "before".
    session.setGlobalDomain("before");
    session.setGwindowCode("before");
    session.setQueueToken("before");
    session.setQueueStaffId("before");
    // A listener sees the whole login at once, never a part of it.
    QStringList seen;
    // The lambda runs inside commitLogin, so it records what the getters return at the moment of
    // the signal. A second signal would make eight entries instead of four and fail the
    // comparison.
    connect(&session, &Session::loginCommitted, this, [&] {
        seen << session.globalDomain() << session.gwindowCode() << session.queueToken() << session.queueStaffId();
    });
    session.commitLogin(result);
    const QStringList expected{result.globalDomain, result.gwindowCode, result.queueToken, result.queueStaffId};
    QCOMPARE(seen, expected);
    // The inner parentheses keep the macro from taking the commas of the list as separators
    // between its own arguments.
    QCOMPARE((QStringList{session.login().globalDomain, session.login().gwindowCode, session.login().queueToken,
                          session.login().queueStaffId}),
             expected);
}

void TestSession::singleValuesSignalNothing()
{
    Session session;
    // Both spies are attached before the first setter runs, since a spy counts only signals
    // emitted after its creation.
    QSignalSpy logins(&session, &Session::loginCommitted);
    QSignalSpy names(&session, &Session::productNameChanged);
    session.setRunMode("LOCAL");
    session.setGserverPort("8080");
    session.setGhttpSchema("http://");
    session.setGlobalDomain("127.0.0.1");
    session.setGwindowCode("W01");
    session.setQueueToken("tok");
    session.setQueueStaffId("1");
    session.setIdentityHardware("1A2B3C4D");
    session.setIpAddress("192.168.1.20");
    session.setClientIdentity("192.168.1.20-1A2B3C4D");
    // The non-const accessor gives a reference, so the counter is changed in place; std::as_const
    // below reads it through the const one.
    session.queueKeepExpTimes() = 3;
    QCOMPARE(logins.size(), 0);
    QCOMPARE(names.size(), 0);
    QCOMPARE(std::as_const(session).queueKeepExpTimes(), 3);
    // Silence must not mean the value was dropped: it shows in its own getter and in login()
    // alike.
    QCOMPARE(session.globalDomain(), QStringLiteral("127.0.0.1"));
    QCOMPARE(session.login().gwindowCode, QStringLiteral("W01"));
}

void TestSession::productNameSignalsItsChanges_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<QStringList>("signalled");
    QTest::newRow("first name") << QString() << QStringList{"Orvane"} << QStringList{"Orvane"};
    // Setting the name it already has is no change and signals nothing.
    QTest::newRow("the same again") << "Orvane" << QStringList{"Orvane"} << QStringList{};
    // The comparison is with the current name, not the initial one, so going back to "Orvane"
    // signals a second time.
    QTest::newRow("changed, then back") << "Orvane" << QStringList{"柜台通", "Orvane"}
                                        << QStringList{"柜台通", "Orvane"};
    // An empty name counts as a change like any other and is signalled as an empty string.
    QTest::newRow("cleared") << "Orvane" << QStringList{""} << QStringList{""};
}

void TestSession::productNameSignalsItsChanges()
{
    QFETCH(QString, initial);
    QFETCH(QStringList, set);
    QFETCH(QStringList, signalled);
    // The initial name goes in through the constructor, before anything is connected, so seen
    // holds only what the setter signals.
    Session session(initial);
    QCOMPARE(session.productName(), initial);
    QStringList seen;
    connect(&session, &Session::productNameChanged, this, [&seen](const QString &name) { seen << name; });
    for (const QString &name : set)
        session.setProductName(name);
    QCOMPARE(seen, signalled);
    QCOMPARE(session.productName(), set.last());
}

void TestSession::cloudModeIsAnExactComparison_data()
{
    QTest::addColumn<QString>("runMode");
    QTest::addColumn<bool>("cloud");
    QTest::newRow("YUN_MODE") << "YUN_MODE" << true;
    QTest::newRow("lower case") << "yun_mode" << false;
    // Nothing is trimmed: one trailing space is enough to make it another mode.
    QTest::newRow("with a space") << "YUN_MODE " << false;
    QTest::newRow("LOCAL") << "LOCAL" << false;
    QTest::newRow("empty") << "" << false;
}

void TestSession::cloudModeIsAnExactComparison()
{
    QFETCH(QString, runMode);
    QFETCH(bool, cloud);
    Session session;
    session.setRunMode(runMode);
    // The text is kept as given even when it is not the cloud mode, so the mismatch comes from the
    // comparison and not from a changed value.
    QCOMPARE(session.runMode(), runMode);
    QCOMPARE(session.isCloudMode(), cloud);
}

void TestSession::versionIsTheBuilds()
{
    // The build has to define EXPECTED_VERSION as a string literal, because QStringLiteral accepts
    // nothing else.
    QCOMPARE(Session::sysVersion(), QStringLiteral(EXPECTED_VERSION));
}

// No widgets are involved, so the test runs without a display.
QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
