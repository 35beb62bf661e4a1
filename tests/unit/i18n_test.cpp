#include "base/i18n.h"

#include "test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <memory>

namespace {

using tavelo::catalogue;
using tavelo::current_language;
using tavelo::set_language;

// Every key of the catalogue, in catalogue order.
QStringList catalogue_keys()
{
    QStringList keys;
    for (const auto& entry : catalogue(QStringLiteral("ru")))
        keys.append(entry.first);
    return keys;
}

// Every literal in the sources that names a key of one of the catalogue's groups ("flash.detect"),
// with the file it stands in. A key misspelt in the code shows as raw key text somewhere in the
// interface, so each one must be in the catalogue.
QList<QPair<QString, QString>> keys_used_in_sources(const QSet<QString>& groups)
{
    // Literals of a key's shape that are not keys: file names that happen to start with a group's name.
    static const QSet<QString> NOT_KEYS = {QStringLiteral("plot.csv")};
    static const QRegularExpression literal(QStringLiteral("\"([a-z]+)\\.([a-z][a-z_]*)\""));
    QList<QPair<QString, QString>> used;
    QDirIterator it(QStringLiteral(TAVELO_SOURCE_DIR "/src"),
                    {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QStringLiteral("/base/catalogue/")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = literal.globalMatch(text); match.hasNext();) {
            const auto m = match.next();
            if (groups.contains(m.captured(1)) && !NOT_KEYS.contains(m.captured(0).mid(1).chopped(1)))
                used.append({m.captured(1) + u'.' + m.captured(2), path});
        }
    }
    return used;
}

// Texts allowed to read the same in both languages, because they are names or tokens nobody translates.
const QSet<QString> SAME_IN_BOTH = {
    QStringLiteral("app.title"),         // the product's name
    QStringLiteral("app.title_file"),    // the product's name, a dash and the file name
    QStringLiteral("brand.name"),        // the product's name in the toolbar
    QStringLiteral("status.encoding"),   // "UTF-8", a technical token
    QStringLiteral("status.mpy"),        // "MicroPython 1.22", a product name and version
    QStringLiteral("cloud.err_portal"),  // the portal's own words, passed on as they came
    QStringLiteral("file.system_error"), // the system's own words, passed on as they came
    QStringLiteral("board.fs_error"),    // a board path and its reason, which is translated itself

    // Marks on the find bar's buttons: "Aa" for match case, arrows, a cross.
    QStringLiteral("editor.case_mark"), QStringLiteral("editor.previous_mark"),
    QStringLiteral("editor.next_mark"), QStringLiteral("editor.close_mark"),
    QStringLiteral("net.status"), // an HTTP status line ("404 Not Found"), a protocol token
    QStringLiteral("net.status_reason"),
    QStringLiteral("board.error_line"),     // the board's own error line, in the board's words
    QStringLiteral("flash.catalogue_text"), // a firmware catalogue failure worded where it happened
};

const QSet<QString> KNOWN_PLACEHOLDERS = {
    "count", "file", "function", "board", "chip", "col", "error", "line", "message", "name", "path", "port",
    "version", "url", "expected", "got", "program", "entry", "status", "value", "code",
    // the find bar's counter, "3 of 12"
    "current", "total",
    // sizes, offsets and the parts of update failures
    "size", "offset", "actual",
    // the network's failures
    "address", "reason", "received", "limit", "seconds", "host", "detail",
    // a range the settings accept, "from 8 to 32"
    "min", "max",
    // the sign-in's countdown, "4:59"
    "time",
    // the flashing tool's failures and the meaning of its lines
    "tool", "code", "percent", "command", "compressed", "boards",
    // the board's memory and transfers
    "used", "size", "free", "rate", "sent"};

QMap<QString, QString> as_map(const QList<QPair<QString, QString>>& pairs)
{
    QMap<QString, QString> map;
    for (const auto& [key, text] : pairs)
        map.insert(key, text);
    return map;
}

// The placeholder names of a template; `ok` turns false on any brace that is not part of a "{word}"
// group (a lone or doubled brace, a format directive, an empty or positional group).
QSet<QString> placeholders(const QString& text, bool* ok)
{
    static const QRegularExpression group(QStringLiteral("\\{([a-z_]+)\\}"));
    QSet<QString> names;
    QString rest = text;
    for (auto it = group.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        names.insert(match.captured(1));
    }
    rest.remove(group);
    *ok = !rest.contains(u'{') && !rest.contains(u'}');
    return names;
}

bool has_cyrillic(const QString& text)
{
    for (QChar c : text) {
        if (c.script() == QChar::Script_Cyrillic)
            return true;
    }
    return false;
}

class I18nTest : public ::testing::Test
{
protected:
    void SetUp() override { _saved_language = current_language(); }
    void TearDown() override { set_language(_saved_language); }

    QString _saved_language;
};

// Listeners outlive every test (there is no removal), so they count into shared state rather than into
// a test's locals.
struct Counter
{
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    std::function<void()> listener() const
    {
        return [calls = calls] { ++*calls; };
    }
};

// Must stay first in this file: it describes the process before anyone chose a language.
TEST_F(I18nTest, StartsInTheDefaultLanguage)
{
    EXPECT_EQ(tavelo::DEFAULT_LANGUAGE, QStringLiteral("ru"));
    EXPECT_EQ(current_language(), QStringLiteral("ru"));
    EXPECT_EQ(tavelo::tr(QStringLiteral("action.connect")), QStringLiteral("Подключиться"));
}

TEST_F(I18nTest, AvailableLanguagesInTheirOwnNames)
{
    const QList<QPair<QString, QString>> expected = {{"ru", "Русский"}, {"en", "English"}};
    EXPECT_EQ(tavelo::AVAILABLE_LANGUAGES, expected);
    for (const auto& [code, name] : tavelo::AVAILABLE_LANGUAGES)
        EXPECT_GT(catalogue(code).size(), 150) << code.toStdString();
    EXPECT_TRUE(catalogue(QStringLiteral("de")).isEmpty());
}

TEST_F(I18nTest, BothLanguagesHoldTheSameKeysInOrderOnce)
{
    const QStringList keys = catalogue_keys();
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size()) << "a key stands twice";
    QStringList english;
    for (const auto& entry : catalogue(QStringLiteral("en")))
        english.append(entry.first);
    EXPECT_EQ(english, keys);
}

TEST_F(I18nTest, EveryKeyTheSourcesNameIsInTheCatalogue)
{
    QSet<QString> groups;
    for (const QString& key : catalogue_keys())
        groups.insert(key.section(u'.', 0, 0));
    const QStringList keys = catalogue_keys();
    const QSet<QString> known(keys.begin(), keys.end());
    const auto used = keys_used_in_sources(groups);
    // The window alone names well over a hundred keys: finding few means the scan itself broke.
    ASSERT_GT(used.size(), 100);
    for (const auto& [key, path] : used)
        EXPECT_TRUE(known.contains(key)) << key.toStdString() << " in " << path.toStdString();
}

TEST_F(I18nTest, KeysAreWellFormedAndGroupedByPrefix)
{
    static const QRegularExpression form(QStringLiteral("^[a-z]+\\.[a-z][a-z_]*$"));
    QStringList runs;
    for (const QString& key : catalogue_keys()) {
        EXPECT_TRUE(form.match(key).hasMatch()) << key.toStdString();
        const QString prefix = key.section(u'.', 0, 0);
        if (runs.isEmpty() || runs.last() != prefix)
            runs.append(prefix);
    }
    // A prefix split into two runs would show up twice here.
    EXPECT_EQ(QSet<QString>(runs.begin(), runs.end()).size(), runs.size()) << runs.join(u' ').toStdString();
}

TEST_F(I18nTest, TemplatesUseOnlyKnownPlaceholdersAlikeInBothLanguages)
{
    const auto ru = as_map(catalogue(QStringLiteral("ru")));
    const auto en = as_map(catalogue(QStringLiteral("en")));
    for (const QString& key : catalogue_keys()) {
        SCOPED_TRACE(key.toStdString());
        ASSERT_FALSE(ru.value(key).isEmpty());
        ASSERT_FALSE(en.value(key).isEmpty());
        bool ru_ok = false;
        bool en_ok = false;
        const QSet<QString> ru_names = placeholders(ru.value(key), &ru_ok);
        const QSet<QString> en_names = placeholders(en.value(key), &en_ok);
        EXPECT_TRUE(ru_ok) << ru.value(key).toStdString();
        EXPECT_TRUE(en_ok) << en.value(key).toStdString();
        EXPECT_EQ(ru_names, en_names);
        for (const QString& name : en_names)
            EXPECT_TRUE(KNOWN_PLACEHOLDERS.contains(name)) << name.toStdString();
    }
}

TEST_F(I18nTest, PlaceholderCheckRejectsMalformedBraces)
{
    // The catalogue checks above are only as good as this scanner.
    const QList<QPair<QString, bool>> cases = {
        {"Line {line}, col {col}", true},
        {"{{name}}", false},
        {"{name:>5}", false},
        {"{0}", false},
        {"{}", false},
        {"open {name", false},
        {"name}", false},
        {"plain", true},
    };
    for (const auto& [text, valid] : cases) {
        bool ok = false;
        placeholders(text, &ok);
        EXPECT_EQ(ok, valid) << text.toStdString();
    }
}

TEST_F(I18nTest, TextsAreTranslatedExceptNamesAndTokens)
{
    const auto ru = as_map(catalogue(QStringLiteral("ru")));
    const auto en = as_map(catalogue(QStringLiteral("en")));
    for (const QString& key : catalogue_keys()) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(ru.value(key) == en.value(key), SAME_IN_BOTH.contains(key));
        // Catches a row whose columns were swapped or left untranslated.
        EXPECT_FALSE(has_cyrillic(en.value(key))) << en.value(key).toStdString();
        if (!SAME_IN_BOTH.contains(key)) {
            EXPECT_TRUE(has_cyrillic(ru.value(key))) << ru.value(key).toStdString();
        }
    }
}

TEST_F(I18nTest, TypographyRules)
{
    const auto ru = as_map(catalogue(QStringLiteral("ru")));
    const auto en = as_map(catalogue(QStringLiteral("en")));
    for (const QString& key : catalogue_keys()) {
        SCOPED_TRACE(key.toStdString());
        for (const QString& text : {ru.value(key), en.value(key)}) {
            EXPECT_FALSE(text.contains(QStringLiteral("..."))) << "ellipsis is one character";
            EXPECT_FALSE(text.contains(u'"')) << "names are quoted typographically";
        }
        EXPECT_FALSE(ru.value(key).contains(u'“') || ru.value(key).contains(u'”'));
        EXPECT_FALSE(en.value(key).contains(u'«') || en.value(key).contains(u'»'));
    }

    // Console markers stand on lines of their own; those that may follow board output start a new line.
    const QMap<QString, bool> markers = {{"console.connected", false},
                                         {"console.run", true},
                                         {"console.finished", true},
                                         {"console.op_error", true}};
    for (auto it = markers.cbegin(); it != markers.cend(); ++it) {
        for (const QString& text : {ru.value(it.key()), en.value(it.key())}) {
            SCOPED_TRACE(text.toStdString());
            EXPECT_TRUE(text.endsWith(QStringLiteral("]\n")));
            EXPECT_TRUE(text.startsWith(it.value() ? QStringLiteral("\n[") : QStringLiteral("[")));
            EXPECT_EQ(text.count(u'['), 1);
        }
    }

    // The file dialog reads its filter list from ";;"-separated "Label (*.ext)" entries.
    static const QRegularExpression entry(QStringLiteral("^[^;()]+ \\(\\*(\\.[a-z]+)?\\)$"));
    for (const QString& filter : {ru.value("dlg.py_filter"), en.value("dlg.py_filter")}) {
        const QStringList entries = filter.split(QStringLiteral(";;"));
        EXPECT_EQ(entries.size(), 2) << filter.toStdString();
        for (const QString& one : entries)
            EXPECT_TRUE(entry.match(one).hasMatch()) << one.toStdString();
    }
}

struct Row
{
    const char* key;
    const char* en;
    const char* ru;
};

TEST_F(I18nTest, TellingRowsVerbatim)
{
    const Row rows[] = {
        {"app.title", "Tavelo Studio", "Tavelo Studio"},
        {"app.title_file", "Tavelo Studio — {name}", "Tavelo Studio — {name}"},
        {"status.line_col", "Line {line}, col {col}", "Строка {line}, ст. {col}"},
        {"status.encoding", "UTF-8", "UTF-8"},
        {"status.mpy", "MicroPython 1.22", "MicroPython 1.22"},
        {"msg.delete_q", "Delete “{name}” from the board?", "Удалить «{name}» с платы?"},
        {"console.run", "\n[running program]\n", "\n[запуск программы]\n"},
        {"dlg.py_filter", "Python (*.py);;All files (*)", "Python (*.py);;Все файлы (*)"},
        {"plot.hint",
         "The chart plots numbers your program prints on the board.\n"
         "For example: print('temp:', t) — and a “temp” line appears.\n"
         "Press “Run” — data streams in real time.",
         "График сам рисует числа, которые программа печатает на плате.\n"
         "Например: print('temp:', t) — и появится линия «temp».\n"
         "Нажмите «Запустить» — данные пойдут в реальном времени."},
        // Rows whose wording other screens depend on: the run button the hint above refers to, the
        // flash dialog's chip report with its arrow, and a board-operations message.
        {"action.run", "Run", "Запустить"},
        {"flash.detected", "Detected chip {chip} → board {board}", "Обнаружен чип {chip} → плата {board}"},
        {"msg.no_port", "No port selected. Plug in the board and refresh the list.",
         "Порт не выбран. Подключите плату и обновите список."},
        {"cloud.account_generic", "Tavelo user", "пользователь Tavelo"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        set_language(QStringLiteral("en"));
        EXPECT_EQ(tavelo::tr(QString::fromUtf8(row.key)), QString::fromUtf8(row.en));
        set_language(QStringLiteral("ru"));
        EXPECT_EQ(tavelo::tr(QString::fromUtf8(row.key)), QString::fromUtf8(row.ru));
    }
}

TEST_F(I18nTest, AMissingFlasherIsADamagedInstallation)
{
    // The application ships its own flasher: nothing else is offered for installation.
    const auto ru = as_map(catalogue(QStringLiteral("ru")));
    const auto en = as_map(catalogue(QStringLiteral("en")));
    EXPECT_EQ(
        en.value("flash.no_esptool"),
        QStringLiteral("The flasher tavelo-flash is missing beside the program ({path}): the installation is "
                       "damaged. Reinstall Tavelo Studio."));
    EXPECT_EQ(
        ru.value("flash.no_esptool"),
        QStringLiteral("Программа прошивки tavelo-flash не найдена рядом с программой ({path}): установка "
                       "повреждена. Переустановите Tavelo Studio."));
}

TEST_F(I18nTest, FillsPlaceholdersInTheCurrentLanguage)
{
    set_language(QStringLiteral("en"));
    EXPECT_EQ(tavelo::tr("status.line_col", {{"line", 3}, {"col", 7}}), QStringLiteral("Line 3, col 7"));
    set_language(QStringLiteral("ru"));
    EXPECT_EQ(tavelo::tr("status.line_col", {{"line", 3}, {"col", 7}}), QStringLiteral("Строка 3, ст. 7"));
}

TEST_F(I18nTest, LookupEdgeCases)
{
    struct Case
    {
        const char* what;
        QString key;
        QVariantMap values;
        QString expected;
    };
    const Case cases[] = {
        {"no values: template as it stands", "status.line_col", {}, "Line {line}, col {col}"},
        {"a missing value leaves the whole template",
         "status.line_col",
         {{"line", 3}},
         "Line {line}, col {col}"},
        {"values the template does not name are ignored",
         "msg.delete_q",
         {{"name", "main.py"}, {"path", "/lib"}},
         "Delete “main.py” from the board?"},
        {"a value is inserted once, never read as a template",
         "msg.delete_q",
         {{"name", "{path}"}, {"path", "/lib"}},
         "Delete “{path}” from the board?"},
        {"large integers in decimal",
         "status.line_col",
         {{"line", qint64(2097152)}, {"col", 1}},
         "Line 2097152, col 1"},
        {"unknown key", "no.such_key", {}, "no.such_key"},
        {"unknown key with values", "no.such_key", {{"name", "x"}}, "no.such_key"},
    };
    set_language(QStringLiteral("en"));
    for (const Case& c : cases)
        EXPECT_EQ(tavelo::tr(c.key, c.values), c.expected) << c.what;
}

TEST_F(I18nTest, UnknownLanguageBecomesTheDefaultAndStillNotifies)
{
    set_language(QStringLiteral("en"));
    Counter counter;
    tavelo::on_language_changed(counter.listener());
    set_language(QStringLiteral("de"));
    EXPECT_EQ(current_language(), QStringLiteral("ru"));
    EXPECT_EQ(*counter.calls, 1);
    EXPECT_EQ(tavelo::tr(QStringLiteral("action.connect")), QStringLiteral("Подключиться"));

    set_language(QString());
    EXPECT_EQ(current_language(), QStringLiteral("ru"));
    EXPECT_EQ(*counter.calls, 2);
}

TEST_F(I18nTest, EverySwitchNotifiesEvenWithoutChange)
{
    Counter counter;
    tavelo::on_language_changed(counter.listener());
    set_language(QStringLiteral("en"));
    set_language(QStringLiteral("en"));
    EXPECT_EQ(*counter.calls, 2);
}

TEST_F(I18nTest, ListenersRunInRegistrationOrderAndSeeTheNewLanguage)
{
    auto seen = std::make_shared<QStringList>();
    tavelo::on_language_changed([seen] { seen->append("first " + current_language()); });
    tavelo::on_language_changed([seen] { seen->append("second " + tavelo::tr("action.run")); });
    set_language(QStringLiteral("en"));
    EXPECT_EQ(*seen, QStringList({"first en", "second Run"}));
}

TEST_F(I18nTest, ListenerAddedDuringNotificationWaitsForTheNextOne)
{
    Counter late;
    auto registered = std::make_shared<bool>(false);
    tavelo::on_language_changed([late, registered] {
        if (*registered)
            return;
        *registered = true;
        tavelo::on_language_changed(late.listener());
    });
    set_language(QStringLiteral("en"));
    EXPECT_TRUE(*registered);
    EXPECT_EQ(*late.calls, 0);
    set_language(QStringLiteral("ru"));
    EXPECT_EQ(*late.calls, 1);
}

} // namespace

TEST_F(I18nTest, RemovedListenersAndThoseOfDestroyedObjectsAreNotCalled)
{
    Counter kept;
    Counter removed;
    Counter owned;
    Counter removed_midway;
    tavelo::on_language_changed(kept.listener());
    const auto id = tavelo::on_language_changed(removed.listener());
    auto owner = std::make_unique<QObject>();
    tavelo::on_language_changed(owner.get(), owned.listener());
    // An earlier listener that removes a later one (a widget destroyed by a retranslation) must stop it
    // from being called in the same notification.
    auto later = std::make_shared<tavelo::LanguageListenerId>(0);
    tavelo::on_language_changed([later] { tavelo::remove_language_listener(*later); });
    *later = tavelo::on_language_changed(removed_midway.listener());

    tavelo::remove_language_listener(id);
    set_language(QStringLiteral("en"));
    EXPECT_EQ(*kept.calls, 1);
    EXPECT_EQ(*removed.calls, 0);
    EXPECT_EQ(*owned.calls, 1);
    EXPECT_EQ(*removed_midway.calls, 0);

    owner.reset();
    set_language(QStringLiteral("ru"));
    EXPECT_EQ(*kept.calls, 2);
    EXPECT_EQ(*owned.calls, 1);
}
