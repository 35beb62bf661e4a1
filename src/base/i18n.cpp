/*
 * Translates catalogue keys into the current interface language and notifies subscribers when that
 * language changes. tables lazily turns the rows from all_rows into one hash per language. tr
 * looks a key up in the current table, falls back to the default language and then to the key
 * itself, and fill substitutes the {name} placeholders. set_language stores the code and calls the
 * listeners that on_language_changed registered; a listener is removed by its id or when its
 * context object is destroyed.
 */
#include "base/i18n.h"

#include "base/catalogue/rows.h"
#include "base/message.h"

#include <QHash>

#include <algorithm>

#include <iterator>
#include <utility>
#include <vector>

namespace tavelo {

// Must name a code in AVAILABLE_LANGUAGES: tr indexes the tables by its position, and set_language
// falls back to it for any unknown code.
const QString DEFAULT_LANGUAGE = QStringLiteral("ru");

// Position in this list is the column index, since column picks ru for 0 and en for any other
// index, so this order must match Row's columns.
const QList<QPair<QString, QString>> AVAILABLE_LANGUAGES = {
    {QStringLiteral("ru"), QStringLiteral("Русский")},
    {QStringLiteral("en"), QStringLiteral("English")},
};

namespace {

using catalogue_rows::Row;

constexpr int LANGUAGE_COUNT = 2;

// Every row of every area, in catalogue order (a key's group never spans two areas).
const std::vector<Row>& all_rows()
{
    // Built once, on the first call, as a function-local static, copying each area's Row structs
    // in the order listed; catalogue() returns rows in that order.
    static const std::vector<Row> rows = [] {
        std::vector<Row> result;
        for (const auto area :
             {catalogue_rows::window_rows, catalogue_rows::settings_rows, catalogue_rows::board_rows,
              catalogue_rows::flash_rows, catalogue_rows::tools_rows, catalogue_rows::cloud_rows,
              catalogue_rows::chrome_rows, catalogue_rows::editor_rows,
              catalogue_rows::net_rows}) {
            const std::span<const Row> rows_of_area = area();
            result.insert(result.end(), rows_of_area.begin(), rows_of_area.end());
        }
        return result;
    }();
    return rows;
}

const char* column(const Row& row, int language)
{
    return language == 0 ? row.ru : row.en;
}

int language_index(const QString& code)
{
    for (int i = 0; i < AVAILABLE_LANGUAGES.size(); ++i) {
        if (AVAILABLE_LANGUAGES[i].first == code)
            return i;
    }
    return -1;
}

using Table = QHash<QString, QString>;

const std::vector<Table>& tables()
{
    // A key that appears in two areas is overwritten by the row read later, so that later area's
    // text is the one tr returns.
    static const std::vector<Table> built = [] {
        std::vector<Table> result(LANGUAGE_COUNT);
        for (int language = 0; language < LANGUAGE_COUNT; ++language) {
            Table& table = result[language];
            table.reserve(static_cast<qsizetype>(all_rows().size()));
            for (const Row& row : all_rows())
                table.insert(QString::fromLatin1(row.key), QString::fromUtf8(column(row, language)));
        }
        return result;
    }();
    return built;
}

// Only set_language writes this, and it stores only codes that language_index finds, so tr never
// indexes the tables with -1.
QString g_current_language = DEFAULT_LANGUAGE;

struct Listener
{
    LanguageListenerId id = 0;
    std::function<void()> call;
};

std::vector<Listener>& listeners()
{
    static std::vector<Listener> list;
    return list;
}

LanguageListenerId g_next_listener_id = 1;

bool is_listening(LanguageListenerId id)
{
    const auto& all = listeners();
    return std::any_of(all.begin(), all.end(), [id](const Listener& l) { return l.id == id; });
}

bool is_name_char(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// Length of the "{word}" group starting at `from`, or 0 when none starts there.
qsizetype placeholder_length(const QString& text, qsizetype from)
{
    if (text[from] != u'{')
        return 0;
    qsizetype end = from + 1;
    while (end < text.size() && is_name_char(text[end]))
        ++end;
    // Rejects "{}", an unterminated "{abc" and names with other characters. For "{limit} bytes" at
    // 0, end stops at index 6 on '}', giving length 7.
    if (end == from + 1 || end >= text.size() || text[end] != u'}')
        return 0;
    return end - from + 1;
}

// One pass over the template, so a value that itself looks like "{name}" is inserted as it is.
QString fill(const QString& text, const QVariantMap& values)
{
    QString result;
    result.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype length = placeholder_length(text, i);
        if (length == 0) {
            result.append(text[i]);
            ++i;
            continue;
        }
        const auto value = values.constFind(text.mid(i + 1, length - 2));
        // A name missing from values abandons the fill and returns the raw template, dropping any
        // substitutions already made.
        if (value == values.constEnd())
            return text;
        // A nested message (the cause a failure quotes) is worded in the same language.
        result.append(value->metaType() == QMetaType::fromType<Message>() ? tr(value->value<Message>())
                                                                          : value->toString());
        i += length;
    }
    return result;
}

} // namespace

QString tr(const QString& key, const QVariantMap& values)
{
    const std::vector<Table>& all = tables();
    const int current = language_index(g_current_language);
    QString text = all[current].value(key);
    // An empty translation counts as missing, so tr falls back to the default language and then to
    // the key itself.
    if (text.isEmpty()) {
        const Table& fallback = all[language_index(DEFAULT_LANGUAGE)];
        const auto found = fallback.constFind(key);
        text = found == fallback.constEnd() ? key : *found;
    }
    if (values.isEmpty())
        return text;
    return fill(text, values);
}

void set_language(const QString& code)
{
    g_current_language = language_index(code) < 0 ? DEFAULT_LANGUAGE : code;
    // A listener may add or remove others: a copy keeps a newcomer for the next change, and the check
    // before each call skips one removed meanwhile (a widget destroyed by an earlier listener).
    const std::vector<Listener> snapshot = listeners();
    for (const Listener& listener : snapshot) {
        // Listeners run synchronously on the calling thread after the new code is stored, so
        // current_language and tr already return the new language.
        if (is_listening(listener.id))
            listener.call();
    }
}

QString current_language()
{
    return g_current_language;
}

LanguageListenerId on_language_changed(std::function<void()> listener)
{
    const LanguageListenerId id = g_next_listener_id++;
    listeners().push_back({id, std::move(listener)});
    return id;
}

void remove_language_listener(LanguageListenerId id)
{
    auto& all = listeners();
    // Removing an id that is absent, or one already removed, changes nothing, because ids start at
    // 1 and are never reused.
    all.erase(std::remove_if(all.begin(), all.end(), [id](const Listener& l) { return l.id == id; }),
              all.end());
}

void on_language_changed(QObject* context, std::function<void()> listener)
{
    const LanguageListenerId id = on_language_changed(std::move(listener));
    // The lambda holds only the id, so the listener is dropped when context is destroyed without
    // the caller keeping the id.
    QObject::connect(context, &QObject::destroyed, [id] { remove_language_listener(id); });
}

QList<QPair<QString, QString>> catalogue(const QString& language)
{
    QList<QPair<QString, QString>> result;
    const int index = language_index(language);
    // An unknown code yields an empty list rather than the default language's rows.
    if (index < 0)
        return result;
    result.reserve(static_cast<qsizetype>(all_rows().size()));
    for (const Row& row : all_rows())
        result.append({QString::fromLatin1(row.key), QString::fromUtf8(column(row, index))});
    return result;
}

} // namespace tavelo
