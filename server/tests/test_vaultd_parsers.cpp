// Unit tests of the request parsers: url-encoded forms, multipart bodies and the HTTP head.
#include "form_parser.h"
#include "http_message.h"

#include <QObject>
#include <QTest>

using namespace vaultd;

using FieldList = QList<QPair<QString, QString>>;
// Lets QTest::addColumn and QFETCH carry the type. The alias is needed because the comma in
// QPair<QString, QString> would split the macro's argument in two.
Q_DECLARE_METATYPE(FieldList)

static FieldList fieldsOf(const FormFields& fields, const QStringList& names)
{
    // Follows the order of names, not that of the body. A name that is absent is left out, which
    // makes the list shorter than the expected one and fails the comparison.
    FieldList out;
    for (const QString& name : names) {
        if (const auto value = fields.value(name)) out.append({name, *value});
    }
    return out;
}

// Either a refusal with a reason, or exactly the expected fields.
static void checkForm(const FormParseResult& result, bool ok, const FieldList& expected)
{
    // On failure QCOMPARE returns from this helper but not from the test that called it, so
    // callers make it their last step. The return also keeps the code below from reading fields
    // that are not there.
    QCOMPARE(result.fields.has_value(), ok);
    if (!ok) {
        QVERIFY(!result.error.isEmpty());
        return;
    }
    // Sizes are compared first because fieldsOf asks for the expected names alone: an extra field
    // in the result would otherwise go unnoticed.
    QCOMPARE(result.fields->size(), expected.size());
    QStringList names;
    for (const auto& field : expected)
        names.append(field.first);
    QCOMPARE(fieldsOf(*result.fields, names), expected);
}

// The tables pair with the test of the same name. Form rows go through checkForm; head rows feed a
// fresh HttpRequestParser in one piece, and the last two tests feed one parser several times.
class ParsersTest : public QObject
{
    Q_OBJECT
private slots:
    void urlEncoded_data();
    void urlEncoded();
    void multipartBoundary_data();
    void multipartBoundary();
    void multipart_data();
    void multipart();
    void httpHead_data();
    void httpHead();
    void httpBodyArrivesInPieces();
    void httpExpectContinue();
};

void ParsersTest::urlEncoded_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<FieldList>("expected");

    QTest::newRow("plain") << QByteArray("version=1.1") << true << FieldList{{"version", "1.1"}};
    // The body has to be split at "&" before escapes are decoded: %26 becomes an ampersand inside
    // the value and does not start a new field. %C3%A9 is one letter, so escapes are joined as
    // bytes before they are read as UTF-8.
    QTest::newRow("several, plus is a space, escapes")
        << QByteArray("account_key=a+b%26c&device_id=%C3%A9t%C3%A9&otp_code=012345") << true
        << FieldList{{"account_key", "a b&c"},
                     {"device_id", QString::fromUtf8("été")},
                     {"otp_code", "012345"}};
    // An empty value is a field like any other, and an empty body is a form without fields.
    // Neither is an error, unlike the missing equals sign or missing name below.
    QTest::newRow("empty value") << QByteArray("version=") << true << FieldList{{"version", ""}};
    QTest::newRow("empty body") << QByteArray() << true << FieldList{};
    QTest::newRow("no equals sign") << QByteArray("version") << false << FieldList{};
    QTest::newRow("empty name") << QByteArray("=1.1") << false << FieldList{};
    QTest::newRow("truncated escape") << QByteArray("version=1%2") << false << FieldList{};
    QTest::newRow("bad hex escape") << QByteArray("version=%zz") << false << FieldList{};
    // C3 opens a two-byte sequence, but 28 is "(" and cannot continue it. The form is refused
    // rather than given a replacement character.
    QTest::newRow("invalid utf-8") << QByteArray("version=%C3%28") << false << FieldList{};
    // Neither the first nor the last value wins: a repeated name refuses the whole form.
    QTest::newRow("repeated field") << QByteArray("version=1&version=2") << false << FieldList{};
    // 4096 is the last length accepted; the next row, one longer, is refused.
    QTest::newRow("value of 4 KiB") << QByteArray("version=" + QByteArray(4096, 'x')) << true
                                    << FieldList{{"version", QString(4096, QLatin1Char('x'))}};
    QTest::newRow("value over 4 KiB")
        << QByteArray("version=" + QByteArray(4097, 'x')) << false << FieldList{};
    // EF BB BF is U+FEFF, which a UTF-8 decoder may drop as a byte order mark when it comes first.
    // Both must survive, or the stored name would differ from the one sent.
    QTest::newRow("value starting with U+FEFF, twice")
        << QByteArray("name=%EF%BB%BF%EF%BB%BFx") << true
        << FieldList{{"name", QStringLiteral("\uFEFF\uFEFFx")}};
    // The second argument forces "x" to be escaped, so each letter takes three bytes (%78) and the
    // value is 12288 bytes on the wire. The limit applies to the 4096 left after decoding.
    QTest::newRow("escaped value over 4 KiB when decoded stays within")
        << QByteArray("version=" + QByteArray(4096, 'x').toPercentEncoding("", "x")) << true
        << FieldList{{"version", QString(4096, QLatin1Char('x'))}};
}

void ParsersTest::urlEncoded()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(FieldList, expected);
    checkForm(parseUrlEncodedForm(body), ok, expected);
}

// An empty expected boundary stands for none found.
void ParsersTest::multipartBoundary_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("boundary");

    QTest::newRow("bare") << QByteArray("multipart/form-data; boundary=abc") << QByteArray("abc");
    // The quotes are not part of the boundary; leaving them in would match no delimiter in the
    // body.
    QTest::newRow("quoted, as Qt sends it")
        << QByteArray("multipart/form-data; boundary=\"boundary_.oOo._xyz\"")
        << QByteArray("boundary_.oOo._xyz");
    // Media type and parameter names are matched without regard to case, and a parameter in front
    // of the boundary is passed over.
    QTest::newRow("case and other parameters")
        << QByteArray("Multipart/Form-Data; charset=utf-8; BOUNDARY=q1") << QByteArray("q1");
    // The boundary is well formed, but the media type is not multipart/form-data, and that
    // decides.
    QTest::newRow("not multipart") << QByteArray("application/json; boundary=abc") << QByteArray();
    QTest::newRow("no boundary") << QByteArray("multipart/form-data") << QByteArray();
    QTest::newRow("empty boundary")
        << QByteArray("multipart/form-data; boundary=\"\"") << QByteArray();
    // One character past the longest boundary accepted, 70.
    QTest::newRow("boundary over 70")
        << QByteArray("multipart/form-data; boundary=" + QByteArray(71, 'b')) << QByteArray();
    QTest::newRow("unclosed quote")
        << QByteArray("multipart/form-data; boundary=\"abc") << QByteArray();
}

void ParsersTest::multipartBoundary()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, boundary);
    // The qualifier is needed: inside this class the plain name means the test slot, which hides
    // the parser's function.
    const auto found = vaultd::multipartBoundary(contentType);
    QCOMPARE(found.value_or(QByteArray()), boundary);
}

// Builds one part for the boundary XyZ, the one multipart() passes to the parser. The final CRLF
// belongs to the delimiter that follows and not to the value, so "12" is read back as "12".
static QByteArray part(const QByteArray& headers, const QByteArray& value)
{
    return "--XyZ\r\n" + headers + "\r\n\r\n" + value + "\r\n";
}

void ParsersTest::multipart_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<FieldList>("expected");

    const QByteArray end = "--XyZ--\r\n";
    // The header name is spelled in two ways, as its case must not matter.
    QTest::newRow("two fields") << part("Content-Disposition: form-data; name=\"vault_id\"", "12") +
                                       part("content-disposition: form-data; name=\"name\"",
                                            "Work mail") +
                                       end
                                << true << FieldList{{"vault_id", "12"}, {"name", "Work mail"}};
    // Text before the first delimiter and after the closing one is ignored. The part headers here
    // are the harmless kind: a text type in UTF-8 and the binary transfer encoding, which leaves
    // the bytes as they are.
    QTest::newRow("utf-8 part with its headers, preamble and epilogue")
        << "ignored preamble\r\n" +
               part("content-disposition: form-data; name=\"name\"\r\ncontent-type: text/plain; "
                    "charset=utf-8\r\ncontent-transfer-encoding: binary",
                    "Zoë") +
               end + "epilogue"
        << true << FieldList{{"name", QString::fromUtf8("Zoë")}};
    // A line break inside a value is data; it ends the value just when the delimiter comes after
    // it. So "x\r\ny" stays whole, while the empty value is the one between two such breaks.
    QTest::newRow("empty value and CRLF inside a value")
        << part("content-disposition: form-data; name=\"a\"", "") +
               part("content-disposition: form-data; name=\"b\"", "x\r\ny") + end
        << true << FieldList{{"a", ""}, {"b", "x\r\ny"}};
    // The part itself is complete, but without the closing "--XyZ--" the body may have been cut
    // off, so nothing of it is used.
    QTest::newRow("no closing boundary")
        << part("content-disposition: form-data; name=\"a\"", "1") << false << FieldList{};
    QTest::newRow("no boundary at all") << QByteArray("vault_id=1") << false << FieldList{};
    QTest::newRow("part without a name")
        << part("content-disposition: form-data", "1") + end << false << FieldList{};
    QTest::newRow("part without header block")
        << QByteArray("--XyZ\r\n1\r\n--XyZ--") << false << FieldList{};
    // The blank line after the headers is also the delimiter's line break: no value at all.
    QTest::newRow("headers run into the boundary")
        << QByteArray("--XyZ\r\ncontent-disposition: form-data; name=\"a\"\r\n\r\n--XyZ--") << false
        << FieldList{};
    // A filename marks an upload, which these forms do not take, even with a name and readable
    // text.
    QTest::newRow("file part")
        << part("content-disposition: form-data; name=\"a\"; filename=\"x.txt\"", "1") + end
        << false << FieldList{};
    // Refused, not decoded: passing "MQ==" on as the value would be wrong, since the sender meant
    // "1".
    QTest::newRow("base64 transfer encoding")
        << part("content-disposition: form-data; name=\"a\"\r\ncontent-transfer-encoding: base64",
                "MQ==") +
               end
        << false << FieldList{};
    QTest::newRow("binary content type")
        << part("content-disposition: form-data; name=\"a\"\r\ncontent-type: "
                "application/octet-stream",
                "1") +
               end
        << false << FieldList{};
    // The bytes ff and fe occur nowhere in UTF-8.
    QTest::newRow("invalid utf-8 value")
        << part("content-disposition: form-data; name=\"a\"", "\xff\xfe") + end << false
        << FieldList{};
    QTest::newRow("repeated field")
        << part("content-disposition: form-data; name=\"a\"", "1") +
               part("content-disposition: form-data; name=\"a\"", "2") + end
        << false << FieldList{};
    // The same limit as for url-encoded values: 4097 is refused here, 4096 accepted in the next
    // row.
    QTest::newRow("value over 4 KiB")
        << part("content-disposition: form-data; name=\"a\"", QByteArray(4097, 'p')) + end << false
        << FieldList{};
    QTest::newRow("value of 4 KiB")
        << part("content-disposition: form-data; name=\"a\"", QByteArray(4096, 'p')) + end << true
        << FieldList{{"a", QString(4096, QLatin1Char('p'))}};
    // A line that begins with the delimiter but goes on with other text is not a delimiter.
    // Matching the prefix alone would accept this body.
    QTest::newRow("garbage after boundary")
        << QByteArray("--XyZjunk\r\ncontent-disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ--")
        << false << FieldList{};
}

void ParsersTest::multipart()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(FieldList, expected);
    // The boundary is given directly, so a fault in multipartBoundary cannot fail these rows.
    checkForm(parseMultipartForm(body, "XyZ"), ok, expected);
}

// Path and query are compared in Complete rows alone; elsewhere they are fillers. errorStatus is
// compared in each row and must be 0 unless the state is Error.
void ParsersTest::httpHead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("state"); // HttpRequestParser::State
    QTest::addColumn<int>("errorStatus");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("query");

    using S = HttpRequestParser::State;
    // The target is split at the question mark, which belongs to neither half.
    QTest::newRow("get") << QByteArray("GET /api/vault/list/?category=phone HTTP/1.1\r\nHost: "
                                       "x\r\n\r\n")
                         << int(S::Complete) << 0 << "/api/vault/list/"
                         << QByteArray("category=phone");
    QTest::newRow("post with body")
        << QByteArray("POST /api/check-version HTTP/1.1\r\nContent-Length: 11\r\n\r\nversion=1.1")
        << int(S::Complete) << 0 << "/api/check-version" << QByteArray();
    // One line break follows the Host line, but the empty line that ends the head has not come.
    QTest::newRow("head not finished") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n")
                                       << int(S::NeedMore) << 0 << "" << QByteArray();
    QTest::newRow("body not finished")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab") << int(S::NeedMore) << 0
        << "" << QByteArray();
    // The byte beyond Content-Length is an error, not the start of another request.
    QTest::newRow("more bytes than announced")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nab") << int(S::Error) << 400
        << "" << QByteArray();
    // 1048577 is 1024 * 1024 + 1. The refusal comes before any byte of the body, so nothing that
    // large has to be held in memory.
    QTest::newRow("body over 1 MiB refused from the header")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n") << int(S::Error) << 413
        << "" << QByteArray();
    // The limit itself is allowed; NeedMore because the body has yet to arrive.
    QTest::newRow("body of exactly 1 MiB announced")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n") << int(S::NeedMore) << 0
        << "" << QByteArray();
    // Taking either length would leave open where the body ends, so the request is refused.
    QTest::newRow("conflicting lengths")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n")
        << int(S::Error) << 400 << "" << QByteArray();
    QTest::newRow("negative length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n")
                                     << int(S::Error) << 400 << "" << QByteArray();
    QTest::newRow("chunked") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                             << int(S::Error) << 501 << "" << QByteArray();
    // The empty line at the end is proper CRLF, so the head is finished and the bare LF is what
    // gets it refused.
    QTest::newRow("bare LF lines") << QByteArray("GET / HTTP/1.1\nHost: x\r\n\r\n") << int(S::Error)
                                   << 400 << "" << QByteArray();
    QTest::newRow("garbage request line")
        << QByteArray("hello\r\n\r\n") << int(S::Error) << 400 << "" << QByteArray();
    QTest::newRow("absolute target") << QByteArray("GET http://x/ HTTP/1.1\r\n\r\n")
                                     << int(S::Error) << 400 << "" << QByteArray();
    QTest::newRow("http/2") << QByteArray("GET / HTTP/2.0\r\n\r\n") << int(S::Error) << 505 << ""
                            << QByteArray();
    QTest::newRow("header without colon") << QByteArray("GET / HTTP/1.1\r\nHost x\r\n\r\n")
                                          << int(S::Error) << 400 << "" << QByteArray();
    // 17000 is over 16384, and no line end has come. The parser has to give up at this point, or a
    // client that never ends its head could make it buffer without limit.
    QTest::newRow("headers over 16 KiB")
        << QByteArray("GET / HTTP/1.1\r\nX-Pad: " + QByteArray(17000, 'a')) << int(S::Error) << 431
        << "" << QByteArray();
    // Still within 16 KiB, but the request line has its own limit of 8192 and its own status, 414
    // instead of 431.
    QTest::newRow("request line over 8 KiB") << QByteArray("GET /" + QByteArray(9000, 'a'))
                                             << int(S::Error) << 414 << "" << QByteArray();
    // The same cap when the whole head arrives in one piece.
    QTest::newRow("request line over 8 KiB, head complete")
        << QByteArray("GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n")
        << int(S::Error) << 414 << "" << QByteArray();
    // "GET /" is 5 bytes and " HTTP/1.1" is 9, hence the 14: with 8178 letters the line is exactly
    // 8192, line break not counted. That is the longest one accepted.
    QTest::newRow("request line of 8 KiB, head complete")
        << QByteArray("GET /" + QByteArray(8192 - 14, 'a') + " HTTP/1.1\r\n\r\n")
        << int(S::Complete) << 0 << "/" + QString(8192 - 14, QLatin1Char('a')) << QByteArray();
}

void ParsersTest::httpHead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, state);
    QFETCH(int, errorStatus);
    QFETCH(QString, path);
    QFETCH(QByteArray, query);
    HttpRequestParser parser;
    QCOMPARE(int(parser.feed(bytes)), state);
    QCOMPARE(parser.errorStatus(), errorStatus);
    // A refusal must carry a reason as well as a status.
    if (state == int(HttpRequestParser::State::Error)) QVERIFY(!parser.errorMessage().isEmpty());
    if (state == int(HttpRequestParser::State::Complete)) {
        QCOMPARE(parser.request().path, path);
        QCOMPARE(parser.request().query, query);
    }
}

void ParsersTest::httpBodyArrivesInPieces()
{
    const QByteArray whole = "POST /api/credential/add/ HTTP/1.1\r\ncontent-type: text/plain\r\n"
                             "Content-Length: 10\r\n\r\n0123456789";
    HttpRequestParser parser;
    // Stops one byte short of the end. Each prefix has to give NeedMore, including those that end
    // within a line break, right after the head or inside the body.
    for (qsizetype i = 0; i + 1 < whole.size(); ++i)
        QCOMPARE(parser.feed(whole.mid(i, 1)), HttpRequestParser::State::NeedMore);
    // The tenth body byte completes the request; nothing has to follow it.
    QCOMPARE(parser.feed(whole.right(1)), HttpRequestParser::State::Complete);
    QCOMPARE(parser.request().method, QByteArray("POST"));
    QCOMPARE(parser.request().body, QByteArray("0123456789"));
    // Sent in lower case and asked for in mixed case: header lookup ignores case.
    QCOMPARE(parser.request().header("Content-Type"), QByteArray("text/plain"));
}

void ParsersTest::httpExpectContinue()
{
    HttpRequestParser parser;
    // Such a client may hold back its body until it gets a 100 response, so the parser reports
    // HeadDone where it would otherwise say NeedMore. A caller that merely waited for more bytes
    // could wait in vain.
    QCOMPARE(parser.feed("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"),
             HttpRequestParser::State::HeadDone);
    QVERIFY(parser.expectsContinue());
    // The same parser goes on from the head it has already read; the three announced bytes
    // complete the request.
    QCOMPARE(parser.feed("abc"), HttpRequestParser::State::Complete);
    QCOMPARE(parser.request().body, QByteArray("abc"));
}

QTEST_GUILESS_MAIN(ParsersTest)
#include "test_vaultd_parsers.moc"
