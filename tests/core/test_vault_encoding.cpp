// Pure parts of the contract: base64, dates, form and multipart bodies, reply decoding
// by charset, the text form of JSON values; and the test server's own parsers.

#include "core/vault_service.h"
#include "test_server.h"

#include <QTest>

using testsupport::parseForm;
using testsupport::parseMultipart;
using vault::Json;

// QTest runs a slot whose name ends in _data first, to fill the table for the slot named without
// that ending, which then runs once per row. Form and multipart bodies are also read back with the
// test server's parsers, while exact byte comparisons keep builder and parser from agreeing on a
// shared mistake.
class TestVaultEncoding : public QObject
{
    Q_OBJECT

private slots:
    void decodeBase64_data();
    void decodeBase64();
    void toBase64_data();
    void toBase64();
    void apiDate();
    void formBody_data();
    void formBody();
    void formFieldWithoutValueFails();
    void multipartExactBytes();
    void multipartNonAsciiPartsCarryTextType();
    void multipartParserRejectsMalformed_data();
    void multipartParserRejectsMalformed();
    void boundaryIsRandom();
    void replyCharset_data();
    void replyCharset();
    void replyKeepsJsonTypes();
    void parseErrorNeverQuotesBody();
    void textForm_data();
    void textForm();
};

void TestVaultEncoding::decodeBase64_data()
{
    // Where both columns are equal, the text was not a strict encoding of UTF-8 text and comes
    // back as received. The caller gets no error for that, just the string.
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("ascii") << "aGVsbG8="
                           << "hello";
    QTest::newRow("one byte, two fill") << "YQ=="
                                        << "a";
    QTest::newRow("utf-8") << "w6nDqA=="
                           << "éè";
    // ü? is the bytes C3 BC 3F, whose last six bits are all ones, value 63. The standard alphabet
    // writes 63 as / and the url-safe one as _, so this row and the next give the same text.
    QTest::newRow("standard alphabet") << "w7w/"
                                       << "ü?";
    QTest::newRow("url-safe alphabet") << "w7w_"
                                       << "ü?";
    QTest::newRow("url-safe, several") << "w7_Dv8O_"
                                       << "ÿÿÿ";
    QTest::newRow("unencoded, odd length") << "password1"
                                           << "password1";
    // Four letters of the alphabet pass as base64 by their shape; only the UTF-8 check on the
    // decoded bytes turns them away.
    QTest::newRow("decodes, but not utf-8") << "test"
                                            << "test";
    QTest::newRow("missing fill") << "aGVsbG8"
                                  << "aGVsbG8";
    QTest::newRow("inner blank") << "aGVs bG8="
                                 << "aGVs bG8=";
    QTest::newRow("data after fill") << "YQ=A"
                                     << "YQ=A";
    // One character carries six bits, less than a byte, so three fill characters cannot be right.
    QTest::newRow("three fill") << "Y==="
                                << "Y===";
    QTest::newRow("foreign character") << "aGV*bG8="
                                       << "aGV*bG8=";
    QTest::newRow("overlong utf-8") << "wA=="
                                    << "wA==";
    QTest::newRow("encoded surrogate") << "7aCA"
                                       << "7aCA";
}

void TestVaultEncoding::decodeBase64()
{
    QFETCH(QString, received);
    QFETCH(QString, expected);
    QCOMPARE(vault::decodeBase64Text(received), expected);
}

void TestVaultEncoding::toBase64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("ascii") << "hello"
                           << "aGVsbG8=";
    QTest::newRow("blanks kept, utf-8") << "é pass "
                                        << "w6kgcGFzcyA=";
    // The bytes are 3F 3E 3F 3E. The first three split into 15, 51, 56 and 63, written Pz4/, and
    // the fourth gives Pg with two fill characters.
    QTest::newRow("standard alphabet") << "?>?>"
                                       << "Pz4/Pg==";
    // U+FEFF at the front doubles as the byte order mark, which a decoder may drop. It has to
    // survive both ways, as the test decodes the result again.
    QTest::newRow("leading U+FEFF kept") << QStringLiteral("\uFEFFpass") << "77u/cGFzcw==";
}

void TestVaultEncoding::toBase64()
{
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    QCOMPARE(vault::toBase64(text), encoded);
    QCOMPARE(vault::decodeBase64Text(encoded), text);
}

void TestVaultEncoding::apiDate()
{
    QCOMPARE(vault::apiDate(QDate(2025, 3, 5)), QStringLiteral("2025-03-05"));
    QCOMPARE(vault::apiDate(QDate(2035, 12, 31)), QStringLiteral("2035-12-31"));
    QCOMPARE(vault::apiDate(QDate(5, 1, 2)), QStringLiteral("0005-01-02"));
}

void TestVaultEncoding::formBody_data()
{
    using Fields = QList<QPair<QString, std::optional<QString>>>;
    // QTest checks at run time that the column type is the one QFETCH names, so formBody() has to
    // spell out the same alias.
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("version") << Fields{{"version", QStringLiteral("1.1")}}
                             << QByteArray("version=1.1");
    // A field with empty text is still sent, as a=. That differs from a field with no value at
    // all, which makes the whole build fail.
    QTest::newRow("order kept, empty value")
        << Fields{{"b", QStringLiteral("2")}, {"a", QString()}, {"c", QStringLiteral("3")}}
        << QByteArray("b=2&a=&c=3");
    // A blank becomes +, so a real + has to become %2B or the reader would take it for a blank:
    // 2+3 turns into 2%2B3.
    QTest::newRow("space as plus, reserved escaped")
        << Fields{{"a b", QStringLiteral("x y&z=1/2+3?#%")}}
        << QByteArray("a+b=x+y%26z%3D1%2F2%2B3%3F%23%25");
    QTest::newRow("utf-8") << Fields{{"name", QStringLiteral("é€")}}
                           << QByteArray("name=%C3%A9%E2%82%AC");
    QTest::newRow("unreserved kept")
        << Fields{{"k", QStringLiteral("aZ09-._~")}} << QByteArray("k=aZ09-._~");
}

void TestVaultEncoding::formBody()
{
    using Fields = QList<QPair<QString, std::optional<QString>>>;
    QFETCH(Fields, fields);
    QFETCH(QByteArray, body);
    QString error;
    QCOMPARE(vault::formBody(fields, &error), body);
    QVERIFY(error.isEmpty());

    // The server side reads back what was meant.
    const auto parsed = parseForm(body);
    QVERIFY(parsed);
    // QCOMPARE leaves the function on a mismatch, so at(i) stays in range below. The dereference
    // of second holds because no row has a field without a value.
    QCOMPARE(parsed->size(), fields.size());
    for (qsizetype i = 0; i < fields.size(); ++i) {
        QCOMPARE(parsed->at(i).first, fields.at(i).first);
        QCOMPARE(parsed->at(i).second, *fields.at(i).second);
    }
}

void TestVaultEncoding::formFieldWithoutValueFails()
{
    // The second argument has no value, and the error must name its field. The body stays empty,
    // so no half-built form is left to send.
    const vault::Request request =
        vault::validateOtpCode(QStringLiteral("key"), std::nullopt, QStringLiteral("123456"));
    QVERIFY(request.buildError.contains(QLatin1String("device_id")));
    QVERIFY(request.body.isEmpty());

    // send() accepts a request that could not be built and turns the build error into a reply that
    // never arrived. judgeSignIn then puts "Error: " before the same text, so the caller needs no
    // check of its own between building and judging.
    const vault::Reply reply = QCoro::waitFor(vault::send(request));
    QVERIFY(!reply.arrived());
    const vault::Verdict verdict = vault::judgeSignIn(reply);
    QCOMPARE(verdict.outcome, vault::Outcome::Failure);
    QCOMPARE(verdict.message, QStringLiteral("Error: ") + request.buildError);
}

void TestVaultEncoding::multipartExactBytes()
{
    // The second value is a null QString and still gets its own part, with an empty line where the
    // value would be.
    const QByteArray body = vault::multipartBody(
        {{QStringLiteral("vault_id"), QStringLiteral("7")}, {QStringLiteral("name"), QString()}},
        "BOUNDARY");
    QCOMPARE(body, QByteArray("--BOUNDARY\r\n"
                              "content-disposition: form-data; name=\"vault_id\"\r\n"
                              "\r\n"
                              "7\r\n"
                              "--BOUNDARY\r\n"
                              "content-disposition: form-data; name=\"name\"\r\n"
                              "\r\n"
                              "\r\n"
                              "--BOUNDARY--\r\n"));
    // Without fields only the closing delimiter remains. The parser must read that as an empty
    // list and not as a failure.
    QCOMPARE(vault::multipartBody({}, "B"), QByteArray("--B--\r\n"));
    const auto none = parseMultipart("multipart/form-data; boundary=B", "--B--\r\n");
    QVERIFY(none && none->isEmpty());
}

void TestVaultEncoding::multipartNonAsciiPartsCarryTextType()
{
    // The value holds a line break and then --x, the start of the delimiter --xyz, so the parser
    // may split only at the full boundary. The last character is two UTF-16 units in the QString
    // but four bytes in UTF-8.
    const QString value = QStringLiteral("Zoë\r\n--x 𝄞");
    const QByteArray body = vault::multipartBody(
        {{QStringLiteral("ascii"), QStringLiteral("plain text")}, {QStringLiteral("utf"), value}},
        "xyz");
    const auto parts = parseMultipart("multipart/form-data; boundary=xyz", body);
    QVERIFY(parts);
    QCOMPARE(parts->size(), 2);

    QCOMPARE(parts->at(0).name, QByteArray("ascii"));
    QCOMPARE(parts->at(0).body, QByteArray("plain text"));
    QCOMPARE(parts->at(0).headers.size(), 1);

    QCOMPARE(parts->at(1).name, QByteArray("utf"));
    QCOMPARE(parts->at(1).body, value.toUtf8());
    // The disposition plus the two headers checked below, which the ASCII part above does without.
    QCOMPARE(parts->at(1).headers.size(), 3);
    QCOMPARE(testsupport::findHeader(parts->at(1).headers, "Content-Type"),
             QByteArray("text/plain; charset=utf-8"));
    QCOMPARE(testsupport::findHeader(parts->at(1).headers, "content-transfer-encoding"),
             QByteArray("binary"));
}

void TestVaultEncoding::multipartParserRejectsMalformed_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    // The broken bodies are made from this one by a single replacement, so one rule is broken at a
    // time. replace() works in place, hence the copies.
    const QByteArray good =
        "--B\r\ncontent-disposition: form-data; name=\"a\"\r\n\r\n1\r\n--B--\r\n";
    QTest::newRow("other boundary") << QByteArray("multipart/form-data; boundary=C") << good;
    QTest::newRow("not multipart") << QByteArray("application/json") << good;
    QTest::newRow("no closing delimiter") << QByteArray("multipart/form-data; boundary=B")
                                          << QByteArray(good).replace("--B--", "--B");
    QTest::newRow("no name") << QByteArray("multipart/form-data; boundary=B")
                             << QByteArray(good).replace("; name=\"a\"", "");
    QTest::newRow("garbage after delimiter") << QByteArray("multipart/form-data; boundary=B")
                                             << QByteArray(good).replace("--B--", "--Bxx");
}

void TestVaultEncoding::multipartParserRejectsMalformed()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QVERIFY(!parseMultipart(contentType, body));
    // ...while the unbroken body with its own boundary parses.
    QVERIFY(
        parseMultipart("multipart/form-data; boundary=B",
                       "--B\r\ncontent-disposition: form-data; name=\"a\"\r\n\r\n1\r\n--B--\r\n"));
}

void TestVaultEncoding::boundaryIsRandom()
{
    const QByteArray first = vault::newBoundary();
    const QByteArray second = vault::newBoundary();
    QVERIFY(first != second);
    // A long random boundary is unlikely to turn up inside a value, which is written unescaped.
    // The characters allowed below need no quotes in a Content-Type header.
    QVERIFY(first.size() >= 32);
    for (const char c : first)
        QVERIFY2(QByteArray("abcdefghijklmnopqrstuvwxyz0123456789-").contains(c), first);

    // Equal arguments must still give different bodies, so the boundary is drawn anew per request.
    // The first header has to be the one that varies with it; a fixed header placed in front would
    // make this check fail.
    const vault::Request a = vault::listCredentials(QStringLiteral("t"), QStringLiteral("1"));
    const vault::Request b = vault::listCredentials(QStringLiteral("t"), QStringLiteral("1"));
    QVERIFY(a.headers.first().second != b.headers.first().second);
    QVERIFY(a.body != b.body);
}

void TestVaultEncoding::replyCharset_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message"); // the decoded "m"; empty: the reply is unreadable
    QTest::addColumn<QString>("errorPart");

    const QByteArray utf8 = QStringLiteral("{\"m\":\"é€\"}").toUtf8();
    const QByteArray latin1 = "{\"m\":\"\xe9\"}";
    // The five UTF-8 bytes of é€, each read as one Latin-1 character.
    const QString asLatin1 = QString::fromLatin1(QStringLiteral("é€").toUtf8());

    QTest::newRow("json without charset is utf-8") << QByteArray("application/json") << utf8 << "é€"
                                                   << "";
    QTest::newRow("json media type in capitals") << QByteArray("APPLICATION/JSON") << utf8 << "é€"
                                                 << "";
    QTest::newRow("json named utf-8")
        << QByteArray("application/json; charset=utf-8") << utf8 << "é€"
        << "";
    QTest::newRow("quoted charset")
        << QByteArray("application/json; charset=\"UTF-8\"") << utf8 << "é€"
        << "";
    QTest::newRow("json named latin-1")
        << QByteArray("application/json; Charset=ISO-8859-1") << latin1 << "é"
        << "";
    // The named charset wins although the bytes are valid UTF-8; nothing is guessed from the
    // content.
    QTest::newRow("json named latin-1, utf-8 bytes")
        << QByteArray("application/json;charset=iso-8859-1") << utf8 << asLatin1 << "";
    // The media type only sets the default charset. The body is parsed as JSON here too.
    QTest::newRow("text without charset is latin-1")
        << QByteArray("text/plain") << utf8 << asLatin1 << "";
    QTest::newRow("no content type is latin-1") << QByteArray() << utf8 << asLatin1 << "";
    QTest::newRow("html named utf-8") << QByteArray("text/html; charset=utf-8") << utf8 << "é€"
                                      << "";
    // The text has ten UTF-16 units, so 2 * 10 bytes. utf16() gives them in the host's byte order,
    // so the row needs a little-endian host.
    QTest::newRow("utf-16le") << QByteArray("application/json; charset=utf-16le")
                              << QByteArray(reinterpret_cast<const char*>(
                                                QStringLiteral("{\"m\":\"é€\"}").utf16()),
                                            2 * 10)
                              << "é€"
                              << "";
    // E9 opens a three-byte sequence in UTF-8, but a quote follows. There is no second try as
    // Latin-1.
    QTest::newRow("json with latin-1 bytes is not utf-8")
        << QByteArray("application/json") << latin1 << ""
        << "not valid utf-8";
    QTest::newRow("unknown charset") << QByteArray("application/json; charset=x-none") << utf8 << ""
                                     << "unknown charset";
}

void TestVaultEncoding::replyCharset()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QFETCH(QString, errorPart);

    // A reply that cannot be decoded has still arrived and keeps its raw bytes. Judges meet it as
    // an empty json with the reason in parseError.
    const vault::Reply reply = vault::makeReply(200, contentType, body);
    QVERIFY(reply.arrived());
    QCOMPARE(reply.body, body);
    if (message.isEmpty()) {
        QVERIFY(!reply.json);
        QVERIFY2(reply.parseError.contains(errorPart), qPrintable(reply.parseError));
        QCOMPARE(vault::judgeExpiringCredentials(reply).outcome, vault::Outcome::Failure);
    } else {
        QVERIFY2(reply.json, qPrintable(reply.parseError));
        QCOMPARE(QString::fromStdString(reply.json->at("m").get<std::string>()), message);
    }
}

void TestVaultEncoding::replyKeepsJsonTypes()
{
    // The judges tell the text "1", the number 1 and true apart, so parsing must not blend them.
    // 7.0 stays a float, which lets a flag of 1.0 be refused where 1 is accepted.
    const vault::Reply reply =
        vault::makeReply(200, "application/json", R"({"a":"1","b":1,"c":true,"d":7.0,"e":7})");
    QVERIFY(reply.json);
    const Json& j = *reply.json;
    QVERIFY(j["a"].is_string());
    QVERIFY(j["b"].is_number_integer());
    QVERIFY(j["c"].is_boolean());
    QVERIFY(j["d"].is_number_float());
    QVERIFY(j["e"].is_number_integer());
    QCOMPARE(j.begin().key(), std::string("a")); // order kept
}

void TestVaultEncoding::parseErrorNeverQuotesBody()
{
    // The value has no quotes, so parsing breaks right at the word that must not leak. parseError
    // goes on into messages and the log, and a JSON library's own error text tends to quote what
    // it last read.
    const vault::Reply reply = vault::makeReply(200, "application/json", "{\"token\": secret-xyz}");
    QVERIFY(!reply.json);
    QVERIFY(reply.parseError.contains(QLatin1String("not valid JSON")));
    QVERIFY2(!reply.parseError.contains(QLatin1String("secret")), qPrintable(reply.parseError));
}

void TestVaultEncoding::textForm_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<std::optional<QString>>("text");
    QTest::newRow("text") << QByteArray(R"("abc")")
                          << std::optional<QString>(QStringLiteral("abc"));
    // Empty text counts as a value; a JSON null does not.
    QTest::newRow("empty text") << QByteArray(R"("")") << std::optional<QString>(QString());
    QTest::newRow("integer") << QByteArray("42") << std::optional<QString>(QStringLiteral("42"));
    QTest::newRow("negative") << QByteArray("-3") << std::optional<QString>(QStringLiteral("-3"));
    QTest::newRow("true") << QByteArray("true") << std::optional<QString>(QStringLiteral("true"));
    QTest::newRow("false") << QByteArray("false")
                           << std::optional<QString>(QStringLiteral("false"));
    QTest::newRow("float") << QByteArray("7.5") << std::optional<QString>(QStringLiteral("7.5"));
    QTest::newRow("float whole") << QByteArray("7.0")
                                 << std::optional<QString>(QStringLiteral("7.0"));
    QTest::newRow("null") << QByteArray("null") << std::optional<QString>();
    QTest::newRow("object") << QByteArray(R"({"a":1})")
                            << std::optional<QString>(QStringLiteral(R"({"a":1})"));
}

void TestVaultEncoding::textForm()
{
    QFETCH(QByteArray, json);
    QFETCH(std::optional<QString>, text);
    const Json value = Json::parse(json.toStdString());
    QCOMPARE(vault::textForm(&value), text);
    // A null pointer ends like a JSON null, so callers need not tell the two apart.
    QCOMPARE(vault::textForm(nullptr), std::optional<QString>());
}

// The guiless main creates a QCoreApplication without a GUI. The .moc include must stay, since the
// Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestVaultEncoding)
#include "test_vault_encoding.moc"
