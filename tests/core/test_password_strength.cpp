// The password strength estimate: the levels of typical passwords, the patterns that cost
// less than their length, and an estimate that grows with the length of random text.

#include "core/password_strength.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTest>

using namespace Qt::StringLiterals;
using passwords::PasswordStrength;
using passwords::passwordStrength;

// Feeds passwords to passwordStrength and compares the bits and level it returns with
// expectations. Qt Test calls each private slot by itself, and a slot with a _data partner runs
// once per row of that partner's table, fetching columns by name. The first tests work on whole
// passwords; the later ones call strengthLevel and strengthWord directly, so a failure shows
// whether the estimate, the boundaries or the wording moved. No state passes between slots, so
// their order doesn't matter.
class TestPasswordStrength : public QObject
{
    Q_OBJECT

private slots:
    void levels_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("level");
        // The level column is declared as int, and a row value must have exactly its column's type
        // or the test aborts. Hence this int copy, and the int(...) casts in the later rows.
        const int veryWeak = PasswordStrength::veryWeak;
        QTest::newRow("empty") << u""_s << veryWeak;
        QTest::newRow("common") << u"password"_s << veryWeak;
        // Lowering the capitals and reading @ as a and 0 as o gives "password", so the disguise
        // must not lift the level.
        QTest::newRow("common, capitals and stand-ins") << u"P@ssW0rd"_s << veryWeak;
        QTest::newRow("common digits") << u"123456"_s << veryWeak;
        QTest::newRow("common phrase") << u"letmein"_s << veryWeak;
        QTest::newRow("one character repeated") << u"aaaaaaaaaaaaaaaaaaaa"_s << veryWeak;
        QTest::newRow("alphabet") << u"abcdefghijklmnopqrs"_s << veryWeak;
        QTest::newRow("digits down") << u"9876543210"_s << veryWeak;
        QTest::newRow("keyboard row") << u"qwertyuiop"_s << veryWeak;
        QTest::newRow("keyboard row backwards") << u"LKJHGFDSA"_s << veryWeak;
        QTest::newRow("keyboard symbols") << u"!@#$%^&*()"_s << veryWeak;
        QTest::newRow("word and year") << u"Summer2024"_s << veryWeak;
        QTest::newRow("word, year and mark") << u"password2024!"_s << veryWeak;
        QTest::newRow("word and date") << u"monkey19900512"_s << veryWeak;
        QTest::newRow("word and written date") << u"dragon12/05/1990"_s << veryWeak;
        QTest::newRow("block repeated") << u"abcabcabcabcabc"_s << veryWeak;
        // Sixteen characters, but only the block x7Qm is random; its three repeats must add
        // little.
        QTest::newRow("random block repeated") << u"x7Qmx7Qmx7Qmx7Qm"_s << veryWeak;
        QTest::newRow("patterns together") << u"qwerty123456aaaa"_s << veryWeak;
        // Counted plainly, six letters out of 26 give 6 × 4.70 = 28.2 bits, just over the 28 where
        // weak begins. A small extra discount would drop this row a level.
        QTest::newRow("six random lower case") << u"tjqzmw"_s << int(PasswordStrength::weak);
        QTest::newRow("eight random, lower case and digits")
            << u"kq8vz2mw"_s << int(PasswordStrength::fair);
        QTest::newRow("eight random, every class") << u"x7#Qm!2v"_s << int(PasswordStrength::fair);
        // Thirteen characters of every class would count as strong by length alone; fair shows
        // that the word inside is found and discounted even with random text on both sides.
        QTest::newRow("common word inside random")
            << u"vk#Password9Q"_s << int(PasswordStrength::fair);
        QTest::newRow("twelve random, every class")
            << u"Xk9#vLp2@Rz!"_s << int(PasswordStrength::good);
        QTest::newRow("fifteen random, every class")
            << u"Xk9#vLp2@Rz!m4Q"_s << int(PasswordStrength::strong);
        QTest::newRow("long passphrase")
            << u"correct horse battery staple"_s << int(PasswordStrength::strong);
        QTest::newRow("letters beyond ASCII") << u"ţüňĝšťőřħž"_s << int(PasswordStrength::good);
    }
    void levels()
    {
        QFETCH(QString, password);
        QFETCH(int, level);
        const PasswordStrength strength = passwordStrength(password);
        // The message carries the bits, so a failure shows how far the estimate lies from the
        // boundary it missed.
        QVERIFY2(strength.level == level,
                 qPrintable(u"%1 bits, level %2"_s.arg(strength.bits).arg(strength.level)));
        // The level stored in the result must be the one strengthLevel derives from its bits,
        // whatever the row expects.
        QCOMPARE(passwords::strengthLevel(strength.bits), strength.level);
    }

    // A pattern costs far less than random characters of the same classes and length.
    void patternsCostLess_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("random");
        // Both strings of a row have equal length and share a prefix that already holds their
        // character classes, so the gap in bits comes from the pattern alone.
        QTest::newRow("year at the end") << u"kq8vz2mw2024"_s << u"kq8vz2mw7391"_s;
        QTest::newRow("date at the end") << u"kq8vz2mw31121999"_s << u"kq8vz2mw73918462"_s;
        QTest::newRow("run of one character") << u"Xk9#aaaaaaa"_s << u"Xk9#qmzvtwb"_s;
        QTest::newRow("steps up") << u"Xk9#defghij"_s << u"Xk9#qmzvtwb"_s;
        QTest::newRow("keyboard row") << u"Xk9#asdfghj"_s << u"Xk9#qmzvtwb"_s;
        QTest::newRow("common password") << u"Xk9#iloveyou"_s << u"Xk9#qmzvtwbe"_s;
        // With $ read as s and 1 as i, this ending is "sunshine".
        QTest::newRow("stand-ins") << u"Xk9#$unsh1ne"_s << u"Xk9#qmzvtwb7"_s;
    }
    void patternsCostLess()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, random);
        const double patterned = passwordStrength(pattern).bits;
        const double plain = passwordStrength(random).bits;
        // Ten bits mean about a thousand times fewer guesses (2^10 = 1024), so a token discount
        // doesn't pass.
        QVERIFY2(patterned + 10 < plain, qPrintable(u"%1 against %2"_s.arg(patterned).arg(plain)));
    }

    // Each further random character adds to the estimate; the levels follow.
    void growsWithLength()
    {
        const QString text = u"x7#Qm!2vLp9@Rz4kW8&nB3yHt"_s;
        double previous = 0;
        int previousLevel = PasswordStrength::veryWeak;
        // Starts at one character against a previous value of 0, so even a single character must
        // score above zero.
        for (qsizetype length = 1; length <= text.size(); ++length) {
            const PasswordStrength strength = passwordStrength(text.left(length));
            QVERIFY2(strength.bits > previous,
                     qPrintable(u"%1 characters: %2 bits"_s.arg(length).arg(strength.bits)));
            // A level spans many bits and may stay the same from one length to the next, while the
            // bits must rise strictly. The comparison relies on the levels being numbered from
            // weakest to strongest.
            QVERIFY(strength.level >= previousLevel);
            previous = strength.bits;
            previousLevel = strength.level;
        }
        QCOMPARE(previousLevel, int(PasswordStrength::strong));
        // Beyond the searched part, every character still counts.
        const QString longer = text.repeated(3) + u"Qz"_s;
        // The text is 3 × 25 + 2 = 77 characters long; an estimate that stopped at a cap would
        // give both sides the same bits.
        QVERIFY(passwordStrength(longer + u"8"_s).bits > passwordStrength(longer).bits);
    }

    void levelBoundaries_data()
    {
        QTest::addColumn<double>("bits");
        QTest::addColumn<int>("level");
        // Each boundary belongs to the higher level: 27.9 is still very weak and 28 is weak. The
        // rows sit on both sides of every boundary, so a shifted limit or a swapped comparison
        // fails.
        QTest::newRow("0") << 0.0 << int(PasswordStrength::veryWeak);
        QTest::newRow("27.9") << 27.9 << int(PasswordStrength::veryWeak);
        QTest::newRow("28") << 28.0 << int(PasswordStrength::weak);
        QTest::newRow("35.9") << 35.9 << int(PasswordStrength::weak);
        QTest::newRow("36") << 36.0 << int(PasswordStrength::fair);
        QTest::newRow("59.9") << 59.9 << int(PasswordStrength::fair);
        QTest::newRow("60") << 60.0 << int(PasswordStrength::good);
        QTest::newRow("79.9") << 79.9 << int(PasswordStrength::good);
        QTest::newRow("80") << 80.0 << int(PasswordStrength::strong);
    }
    void levelBoundaries()
    {
        QFETCH(double, bits);
        QFETCH(int, level);
        QCOMPARE(passwords::strengthLevel(bits), level);
    }

    void words()
    {
        QCOMPARE(passwords::strengthWord(PasswordStrength::veryWeak), u"Very weak"_s);
        QCOMPARE(passwords::strengthWord(PasswordStrength::weak), u"Weak"_s);
        QCOMPARE(passwords::strengthWord(PasswordStrength::fair), u"Fair"_s);
        QCOMPARE(passwords::strengthWord(PasswordStrength::good), u"Good"_s);
        QCOMPARE(passwords::strengthWord(PasswordStrength::strong), u"Strong"_s);
    }

    // A long password is estimated quickly: the meter follows every keystroke.
    void longInputIsQuick()
    {
        QString text;
        // Steps of 7 modulo 26 give a, h, o, v, c and so on, visiting all 26 letters before
        // repeating, with no alphabetical neighbours side by side.
        for (int i = 0; i < 4000; ++i)
            text.append(QChar(u'a' + (i * 7) % 26));
        QElapsedTimer timer;
        timer.start();
        const PasswordStrength strength = passwordStrength(text);
        // This is elapsed wall time in milliseconds, with building the text left out, so a very
        // busy machine counts against it too.
        QVERIFY2(timer.elapsed() < 200, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(strength.level, int(PasswordStrength::strong));
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The moc include must follow
// the class, because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(TestPasswordStrength)
#include "test_password_strength.moc"
