/*
 * Checks that Json::Scanner can be fed a text in pieces. Every text is split in two at each
 * possible position and given to a fresh scanner, which must end in the same state, stop at the
 * same offset and report the same nested message each time. Stop offsets and nested positions in
 * the table count from the start of the whole text.
 */
#include "JsonScanner.h"

#include <QtTest>

class TestJsonScanner : public QObject {
    Q_OBJECT

private slots:
    void jsonScannerTakesPieces_data()
    {
        using State = Json::Scanner::State;
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("stop");  // where the scan stops
        QTest::addColumn<int>("nested"); // where a nested message begins, or -1
        const QByteArray all = "{\"action\":\"call\",\"n\":-1.5e+3,\"t\":true,\"f\":false,\"z\":null,"
                               "\"s\":\"a\\\"\\\\\\u00e9\"}";
        QTest::newRow("every kind") << all << int(State::Complete) << int(all.size()) << -1;
        QTest::newRow("arrays, then more") << QByteArray(R"([1, [2, {"x": []}], "y"] tail)") << int(State::Complete)
                                           << 24 << -1;
        // A number has no closing character, so only the space at offset 3 ends it, and that space
        // is not consumed.
        QTest::newRow("number at the top") << QByteArray("123 ") << int(State::Complete) << 3 << -1;
        // The brace at 20 meets an open array and fails, yet the object begun at 6 is still
        // reported.
        QTest::newRow("broken, a message inside") << QByteArray(R"({"a":[{"action":"x"}})") << int(State::Failed)
                                                  << 20 << 6;
        QTest::newRow("unfinished") << QByteArray(R"({"a":[{"action":"x"},)") << int(State::Scanning) << 21 << 6;
        // The key decodes to "action", but only the plain spelling counts.
        QTest::newRow("escaped key is no action") << QByteArray("[{\"\\u0061ction\":1}]") << int(State::Complete)
                                                  << 19 << -1;
        QTest::newRow("trailing comma") << QByteArray(R"({"a":1,})") << int(State::Failed) << 7 << -1;
        QTest::newRow("leading zero") << QByteArray(R"({"a":01})") << int(State::Failed) << 6 << -1;
        QTest::newRow("no colon") << QByteArray(R"({"a" 1})") << int(State::Failed) << 5 << -1;
        QTest::newRow("bad escape") << QByteArray("[\"\\x\"]") << int(State::Failed) << 3 << -1;
        // 64 levels are allowed, so the bracket at index 64 is the first one refused.
        QTest::newRow("too deep") << QByteArray(65, '[') << int(State::Failed) << 64 << -1;
    }

    // Whatever the split, a value read in two pieces reads as read whole.
    void jsonScannerTakesPieces()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, state);
        QFETCH(int, stop);
        QFETCH(int, nested);
        const std::string_view whole(text.constData(), std::size_t(text.size()));
        // Both ends are included, so an empty first or second piece is covered too.
        for (std::size_t at = 0; at <= whole.size(); ++at) {
            Json::Scanner scanner;
            std::size_t end = scanner.scan(whole.substr(0, at));
            // scan() counts within its own piece, hence the added offset. For "123 " split at 3,
            // the first piece leaves the number open and the second stops at 0, giving 3 + 0.
            if (scanner.state() == Json::Scanner::State::Scanning)
                end = at + scanner.scan(whole.substr(at));
            QCOMPARE(int(scanner.state()), state);
            QCOMPARE(int(end), stop);
            QCOMPARE(scanner.nestedMessage() ? int(scanner.nestedMessage()->begin) : -1, nested);
        }
    }
};

QTEST_GUILESS_MAIN(TestJsonScanner)
#include "tst_json_scanner.moc"
