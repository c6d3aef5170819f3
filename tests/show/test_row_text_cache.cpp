// The per-row text cache must never hand out a text for a row that has
// changed since it was kept, and must keep the texts of untouched rows across
// rows inserted and removed around them.

#include "show/row_text_cache.h"

#include "support/test_env.h"

#include <QStringListModel>

#include <functional>
#include <memory>

using namespace corvane;

using ModelChange = std::function<void(QStringListModel &)>;
// QTest keeps the columns of a data table as QVariants, so this function type has to be a known
// meta type before addColumn and QFETCH can handle it.
Q_DECLARE_METATYPE(ModelChange)

namespace {

// Five rows, valid at indexes 0 to 4. The unique_ptr lets a test destroy the model while a cache
// still points at it.
std::unique_ptr<QStringListModel> five_rows()
{
    return std::make_unique<QStringListModel>(QStringList{QStringLiteral("a"), QStringLiteral("b"),
                                                          QStringLiteral("c"), QStringLiteral("d"),
                                                          QStringLiteral("e")});
}

// Gives row n the text "text n", so after a change the number in a text tells which old row it
// came from. QVERIFY returns from the function it stands in, which is why this helper returns
// void.
void keep_every_row(RowTextCache &cache, int rows)
{
    for (int row = 0; row < rows; ++row)
        QVERIFY(cache.store(row, "text " + std::to_string(row)));
}

// The texts the cache hands out, "-" where it has none.
QStringList texts(RowTextCache &cache, int rows)
{
    QStringList result;
    for (int row = 0; row < rows; ++row) {
        // A row without a text gives a null pointer, which must not be dereferenced. The string
        // belongs to the cache, so it is copied at once.
        const std::string *text = cache.find(row);
        result << (text ? QString::fromStdString(*text) : QStringLiteral("-"));
    }
    return result;
}

// How many of the first `rows` rows have a text.
int kept(RowTextCache &cache, int rows)
{
    int count = 0;
    for (int row = 0; row < rows; ++row)
        count += cache.find(row) ? 1 : 0;
    return count;
}

} // namespace

class TestRowTextCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void changes_data()
    {
        // The length of the expected list also serves as the row count the model must have after
        // the change.
        QTest::addColumn<ModelChange>("change");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("a cell changed drops its row only")
            << ModelChange([](QStringListModel &m) { m.setData(m.index(2), QStringLiteral("x")); })
            << QStringList{"text 0", "text 1", "-", "text 3", "text 4"};
        // Two rows go in before row 1, so old row 1 becomes row 3 and "text 1" must be found
        // there.
        QTest::newRow("rows inserted shift the texts after them")
            << ModelChange([](QStringListModel &m) { m.insertRows(1, 2); })
            << QStringList{"text 0", "-", "-", "text 1", "text 2", "text 3", "text 4"};
        QTest::newRow("a row appended")
            << ModelChange([](QStringListModel &m) { m.insertRows(5, 1); })
            << QStringList{"text 0", "text 1", "text 2", "text 3", "text 4", "-"};
        QTest::newRow("rows removed shift the texts after them")
            << ModelChange([](QStringListModel &m) { m.removeRows(1, 2); })
            << QStringList{"text 0", "text 3", "text 4"};
        QTest::newRow("the last row removed")
            << ModelChange([](QStringListModel &m) { m.removeRows(4, 1); })
            << QStringList{"text 0", "text 1", "text 2", "text 3"};
        QTest::newRow("every row removed")
            << ModelChange([](QStringListModel &m) { m.removeRows(0, 5); }) << QStringList{};
        // The row count stays at five here and in the sorted case, so a check of the count alone
        // could not notice the change.
        QTest::newRow("a row moved drops all")
            << ModelChange([](QStringListModel &m) { m.moveRows({}, 0, 1, {}, 3); })
            << QStringList{"-", "-", "-", "-", "-"};
        QTest::newRow("sorted (layout changed) drops all")
            << ModelChange([](QStringListModel &m) { m.sort(0, Qt::DescendingOrder); })
            << QStringList{"-", "-", "-", "-", "-"};
        QTest::newRow("reset drops all") << ModelChange([](QStringListModel &m) {
            m.setStringList({QStringLiteral("p"), QStringLiteral("q")});
        }) << QStringList{"-", "-"};
        QTest::newRow("rows inserted unseen drop all") << ModelChange([](QStringListModel &m) {
            // Blocked signals mean the cache is told nothing. It can notice the change only by
            // looking at the model, which now has six rows instead of five.
            const QSignalBlocker blocker(&m);
            m.insertRows(0, 1);
        }) << QStringList{"-", "-", "-", "-", "-", "-"};
    }

    void changes()
    {
        QFETCH(ModelChange, change);
        QFETCH(QStringList, expected);
        // The model is declared before the cache and so is destroyed after it.
        const auto model = five_rows();
        RowTextCache cache(model.get());
        keep_every_row(cache, 5);

        change(*model);
        QCOMPARE(model->rowCount(), expected.size());
        QCOMPARE(texts(cache, model->rowCount()), expected);
    }

    void a_row_the_model_lacks_is_not_kept()
    {
        const auto model = five_rows();
        RowTextCache cache(model.get());
        // Index 5 is the first one past the end of five rows, and a refused store must leave
        // nothing behind for find to return.
        QVERIFY(!cache.store(5, "beyond the last row"));
        QVERIFY(!cache.store(-1, "before the first row"));
        QVERIFY(!cache.find(5));
        QCOMPARE(kept(cache, model->rowCount()), 0);
    }

    void forgetting_a_row_by_hand()
    {
        const auto model = five_rows();
        RowTextCache cache(model.get());
        keep_every_row(cache, 5);
        cache.forget_row(1);
        // The extra parentheses keep the commas of the list from splitting the macro's arguments.
        QCOMPARE(texts(cache, 5), (QStringList{"text 0", "-", "text 2", "text 3", "text 4"}));
    }

    void a_model_that_goes_away()
    {
        auto model = five_rows();
        RowTextCache cache(model.get());
        keep_every_row(cache, 5);
        // Destroys the model while the cache still exists. Later calls must report failure instead
        // of reaching through the old pointer.
        model.reset();
        QVERIFY(!cache.find(0));
        QVERIFY(!cache.store(0, "no model"));
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated .moc has to be included
// here, after the class.
CORVANE_TEST_MAIN_CORE(TestRowTextCache)
#include "test_row_text_cache.moc"
