/*
 * Checks a rule that strips text down to ASCII digits plus chosen extra characters, cuts it at a
 * maximum length and moves the cursor along. The table is run through the plain function and the
 * validator, and a last test types and pastes into a real field.
 */
#include "ui/digit_filter.h"

#include <QLineEdit>
#include <QTest>

using namespace Qt::StringLiterals;

class TestDigitFilter : public QObject
{
    Q_OBJECT

private slots:
    void keeps_data()
    {
        QTest::addColumn<QString>("alsoKeep");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("cursorAfter");
        // A maximum length of -1 sets no limit, so all ten digits stay.
        QTest::newRow("digits stay") << u""_s << -1 << u"0123456789"_s << 4 << u"0123456789"_s << 4;
        // Before cursor 5 stands "a1 b2", of which two characters are kept, so the cursor ends at
        // 2.
        QTest::newRow("others go, cursor follows")
            << u""_s << -1 << u"a1 b2-3"_s << 5 << u"123"_s << 2;
        QTest::newRow("plus only when asked")
            << u""_s << -1 << u"+49 170"_s << 7 << u"49170"_s << 5;
        QTest::newRow("plus kept") << u"+"_s << 16 << u"+49 170"_s << 7 << u"+49170"_s << 6;
        QTest::newRow("other scripts' digits go")
            << u""_s << -1 << u"1\u0663\uFF14"_s << 3 << u"1"_s << 1;
        QTest::newRow("cut at the limit, cursor too")
            << u"+"_s << 4 << u"123456"_s << 6 << u"1234"_s << 4;
        QTest::newRow("first digit only") << u""_s << 1 << u"x42"_s << 0 << u"4"_s << 0;
        QTest::newRow("nothing kept") << u""_s << 1 << u"abc"_s << 3 << u""_s << 0;
    }
    void keeps()
    {
        QFETCH(QString, alsoKeep);
        QFETCH(int, maxLength);
        QFETCH(QString, text);
        QFETCH(int, cursor);
        const ui::DigitRule rule{alsoKeep, maxLength};
        QTEST(ui::keepDigits(text, rule), "kept");
        int moved = cursor;
        QTEST(ui::keepDigits(text, rule, &moved), "kept");
        QTEST(moved, "cursorAfter");

        // As a validator, it never refuses and leaves what keepDigits keeps.
        ui::DigitFilter filter(rule);
        QString input = text;
        int pos = cursor;
        QCOMPARE(filter.validate(input, pos), QValidator::Acceptable);
        QTEST(input, "kept");
        QTEST(pos, "cursorAfter");
    }

    void typingAndPastingIntoAField()
    {
        QLineEdit field;
        field.setValidator(new ui::DigitFilter({.alsoKeep = u"+"_s, .maxLength = 6}, &field));
        QTest::keyClicks(&field, u"+4a9 1"_s);
        QCOMPARE(field.text(), u"+491"_s);
        // Filtering alone would give +4912345, eight characters; the limit of 6 leaves +49123. The
        // validator trims the text because QLineEdit would drop the whole paste if it were
        // refused.
        field.insert(u"x2345"_s); // as a paste does
        QCOMPARE(field.text(), u"+49123"_s);
    }
};

QTEST_MAIN(TestDigitFilter)
#include "test_digit_filter.moc"
