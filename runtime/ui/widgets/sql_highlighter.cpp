/*
 * Splits SQL text into coloured spans one line at a time and keeps the spans with the document's
 * blocks. An edit arrives through the contentsChange signal, on which rescan() walks forward from
 * the edited block and hands each line to scan_sql_line(). Whatever is still open at the end of a
 * line is packed into one integer, kept as the block's user state and passed to the next line. An
 * open dollar quote also needs its tag, so its state holds an index into the highlighter's tag
 * list, and the two are meaningful only together.
 */
#include "ui/widgets/sql_highlighter.h"

#include <QTextBlock>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>

#include "ui/theme.h"
#include "ui/widgets/line_cache.h"
#include "ui/widgets/qt_color.h"

namespace velm_ui::widget {

namespace {

// What a line leaves open for the next one, stored as the block's user state. Qt reports -1 for a
// block that was never given a state, and scan_sql_line() reads that as k_normal.
enum : int {
    k_normal = 0,
    k_block_comment = 1,
    k_single_quote = 2,
    k_double_quote = 3,
    // States from here on mean an open dollar quote, and the distance from the base is the tag's
    // index: 102 is the third entry of the tag list. The plain states must stay below this value.
    k_dollar_base = 100,
};

// Upper case, sorted for binary search.
constexpr std::string_view k_keywords[] = {
    "ABORT",     "ADD",          "ALL",          "ALTER",        "ANALYZE",
    "AND",       "ANY",          "AS",           "ASC",          "AUTOINCREMENT",
    "BEGIN",     "BETWEEN",      "BIGINT",       "BINARY",       "BLOB",
    "BOOLEAN",   "BOTH",         "BY",           "CASCADE",      "CASE",
    "CAST",      "CHAR",         "CHECK",        "COLLATE",      "COLUMN",
    "COMMIT",    "CONFLICT",     "CONSTRAINT",   "COUNT",        "CREATE",
    "CROSS",     "CURRENT",      "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
    "DATABASE",  "DATE",         "DECIMAL",      "DEFAULT",      "DEFERRABLE",
    "DELETE",    "DESC",         "DISTINCT",     "DO",           "DOUBLE",
    "DROP",      "EACH",         "ELSE",         "END",          "ESCAPE",
    "EXCEPT",    "EXCLUSIVE",    "EXISTS",       "EXPLAIN",      "FALSE",
    "FETCH",     "FILTER",       "FIRST",        "FLOAT",        "FOLLOWING",
    "FOR",       "FOREIGN",      "FROM",         "FULL",         "FUNCTION",
    "GLOB",      "GRANT",        "GROUP",        "HAVING",       "IF",
    "ILIKE",     "IMMEDIATE",    "IN",           "INDEX",        "INNER",
    "INSERT",    "INT",          "INTEGER",      "INTERSECT",    "INTERVAL",
    "INTO",      "IS",           "ISNULL",       "JOIN",         "JSON",
    "KEY",       "LAST",         "LATERAL",      "LEFT",         "LIKE",
    "LIMIT",     "MATERIALIZED", "NATURAL",      "NOT",          "NOTNULL",
    "NULL",      "NULLS",        "NUMERIC",      "OF",           "OFFSET",
    "ON",        "OR",           "ORDER",        "OUTER",        "OVER",
    "PARTITION", "PRAGMA",       "PRECEDING",    "PRIMARY",      "RANGE",
    "REAL",      "RECURSIVE",    "REFERENCES",   "REGEXP",       "RELEASE",
    "RENAME",    "REPLACE",      "RESTRICT",     "RETURNING",    "REVOKE",
    "RIGHT",     "ROLLBACK",     "ROW",          "ROWS",         "SAVEPOINT",
    "SCHEMA",    "SELECT",       "SET",          "SHOW",         "SMALLINT",
    "TABLE",     "TEMP",         "TEMPORARY",    "TEXT",         "THEN",
    "TIME",      "TIMESTAMP",    "TO",           "TRANSACTION",  "TRIGGER",
    "TRUE",      "TRUNCATE",     "UNBOUNDED",    "UNION",        "UNIQUE",
    "UPDATE",    "USING",        "VACUUM",       "VALUES",       "VARCHAR",
    "VIEW",      "WHEN",         "WHERE",        "WINDOW",       "WITH",
    "WITHOUT",
};

// is_sql_keyword() relies on a binary search, which would miss words in an unsorted table, so a
// keyword added out of order stops the build here.
static_assert(std::is_sorted(std::begin(k_keywords), std::end(k_keywords)));

// Letters are judged by Unicode, so an accented name is scanned as one word and not broken into
// pieces that might match a keyword.
bool is_word_start(QChar c) {
    return c.isLetter() || c == QLatin1Char('_');
}
// A dollar sign may continue a word but not start one. In a$$b the scanner takes the dollars with
// the word and sees no dollar quote.
bool is_word_char(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == '$';
}

// Length of a number literal starting at i (0 when none): 42, 3.14, .5, 1e-9, 0x1F.
int number_length(const QString& s, int i) {
    const int n = static_cast<int>(s.size());
    int j = i;
    // 0x1F gives 4 and a bare 0x gives 0. toLatin1() yields 0 for a character outside Latin-1,
    // which isxdigit() rejects.
    if (j + 1 < n && s[j] == QLatin1Char('0') && (s[j + 1] == 'x' || s[j + 1] == 'X')) {
        j += 2;
        while (j < n && std::isxdigit(static_cast<unsigned char>(s[j].toLatin1()))) {
            ++j;
        }
        return j - i > 2 ? j - i : 0;
    }
    bool digits = false;
    while (j < n && s[j].isDigit()) {
        ++j;
        digits = true;
    }
    // The dot counts when digits stand on either side of it: "3." and ".5" are numbers, a lone dot
    // is not.
    if (j < n && s[j] == QLatin1Char('.')) {
        int k = j + 1;
        bool frac = false;
        while (k < n && s[k].isDigit()) {
            ++k;
            frac = true;
        }
        if (digits || frac) {
            j = k;
            digits = true;
        }
    }
    if (!digits) {
        return 0;
    }
    // The exponent is taken only if a digit follows. 1e-9 gives 4; in 1e+ the scan stays before
    // the e, and the check further down then rejects the whole literal.
    if (j < n && (s[j] == 'e' || s[j] == 'E')) {
        int k = j + 1;
        if (k < n && (s[k] == '+' || s[k] == '-')) {
            ++k;
        }
        if (k < n && s[k].isDigit()) {
            while (k < n && s[k].isDigit()) {
                ++k;
            }
            j = k;
        }
    }
    // "1abc" is an identifier fragment, not a number.
    if (j < n && is_word_start(s[j])) {
        return 0;
    }
    return j - i;
}

// A dollar-quote opener "$$" or "$tag$" at i; returns its length and the tag.
int dollar_open(const QString& s, int i, QString& tag) {
    const int n = static_cast<int>(s.size());
    if (s[i] != QLatin1Char('$')) {
        return 0;
    }
    // The tag keeps both dollar signs, so it can be searched for unchanged as the closing
    // delimiter. $fn$ gives 4 and $$ gives 2; a parameter such as $1 gives 0, because a tag cannot
    // start with a digit.
    int j = i + 1;
    if (j < n && is_word_start(s[j])) {
        while (j < n && (s[j].isLetterOrNumber() || s[j] == '_')) {
            ++j;
        }
    }
    if (j < n && s[j] == QLatin1Char('$')) {
        tag = s.mid(i, j - i + 1);
        return j - i + 1;
    }
    return 0;
}

// Returns the tag's index, adding the tag on first use. Block states hold these indexes, so
// entries must not be removed or reordered while such states exist.
int intern(std::vector<QString>& tags, const QString& tag) {
    auto it = std::find(tags.begin(), tags.end(), tag);
    if (it != tags.end()) {
        return static_cast<int>(it - tags.begin());
    }
    tags.push_back(tag);
    return static_cast<int>(tags.size()) - 1;
}

}  // namespace

bool is_sql_keyword(QStringView word) {
    // Keywords are ASCII and short: upper-case into a small buffer, no allocation per word.
    char upper[24];
    // The longest keyword, CURRENT_TIMESTAMP, has 17 characters, so a word that overflows the
    // buffer cannot match. A keyword of more than 24 would need a larger buffer.
    if (word.size() > static_cast<qsizetype>(sizeof upper)) {
        return false;
    }
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char16_t c = word[i].unicode();
        // Rejecting non-ASCII here also keeps the narrowing to char below from turning another
        // character into a letter.
        if (c >= 0x80) {
            return false;
        }
        upper[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    }
    return std::binary_search(std::begin(k_keywords), std::end(k_keywords),
                              std::string_view(upper, static_cast<size_t>(word.size())));
}

std::vector<SqlSpan> scan_sql_line(const QString& s, int& state,
                                   std::vector<QString>& dollar_tags) {
    std::vector<SqlSpan> spans;
    const int n = static_cast<int>(s.size());
    int i = 0;
    if (state < 0) {
        state = k_normal;
    }
    // Finishes a span that was open at the start of the line.
    auto close_quoted = [&](QChar quote, SqlToken token, bool colour) {
        // Expects i to be past the opening quote. A closing quote sets the state to normal;
        // without one the state stays as it was and i ends at n, which is how callers tell the two
        // apart. A doubled quote is an escaped one: in it''s' the pair is stepped over and the
        // last quote closes.
        int j = i;
        while (j < n) {
            if (s[j] == quote) {
                if (j + 1 < n && s[j + 1] == quote) {
                    j += 2;
                    continue;
                }
                ++j;
                if (colour) {
                    spans.push_back({i, j - i, token});
                }
                i = j;
                state = k_normal;
                return;
            }
            ++j;
        }
        if (colour) {
            spans.push_back({i, n - i, token});
        }
        i = n;
    };
    // The second condition admits an empty line inside an open comment or quote; its branch
    // returns with the state unchanged, which carries it on to the next line.
    while (i < n || state != k_normal) {
        if (state == k_block_comment) {
            const int end = s.indexOf(QStringLiteral("*/"), i);
            const int stop = end < 0 ? n : end + 2;
            spans.push_back({i, stop - i, SqlToken::Comment});
            i = stop;
            if (end < 0) {
                return spans;
            }
            state = k_normal;
            continue;
        }
        if (state == k_single_quote) {
            close_quoted(QLatin1Char('\''), SqlToken::String, true);
            if (state != k_normal) {
                return spans;
            }
            continue;
        }
        if (state == k_double_quote) {
            // Double quotes delimit identifiers in SQL, so no span is made, but the text is still
            // followed across lines to keep a keyword or -- inside it from being coloured.
            close_quoted(QLatin1Char('"'), SqlToken::String, false);
            if (state != k_normal) {
                return spans;
            }
            continue;
        }
        if (state >= k_dollar_base) {
            const size_t tag_index = static_cast<size_t>(state - k_dollar_base);
            const QString tag = tag_index < dollar_tags.size() ? dollar_tags[tag_index] : "$$";
            const int end = s.indexOf(tag, i);
            const int stop = end < 0 ? n : end + static_cast<int>(tag.size());
            spans.push_back({i, stop - i, SqlToken::String});
            i = stop;
            if (end < 0) {
                return spans;
            }
            state = k_normal;
            continue;
        }
        if (i >= n) {
            break;
        }
        const QChar c = s[i];
        // A line comment leaves the state normal, so the next line starts afresh.
        if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
            spans.push_back({i, n - i, SqlToken::Comment});
            return spans;
        }
        if (c == QLatin1Char('#')) {
            spans.push_back({i, n - i, SqlToken::Comment});
            return spans;
        }
        if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
            state = k_block_comment;
            continue;
        }
        if (c == QLatin1Char('\'')) {
            const int start = i;
            i += 1;
            state = k_single_quote;
            // A span is pushed even when nothing follows the quote, so the last span belongs to
            // this literal. For 'ab' at position 5 it has start 6 and length 3, and becomes start
            // 5 and length 4.
            close_quoted(QLatin1Char('\''), SqlToken::String, true);
            // The opening quote belongs to the span just pushed.
            if (!spans.empty()) {
                spans.back().length += spans.back().start - start;
                spans.back().start = start;
            }
            if (state != k_normal) {
                return spans;
            }
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('`')) {
            // An unclosed double quote runs on into the next line, while an unclosed backtick
            // takes just the rest of this one. A doubled quote inside a name needs no special
            // case: one name ends and another opens at once.
            const int close = s.indexOf(c, i + 1);
            if (close < 0 && c == QLatin1Char('"')) {
                state = k_double_quote;
                return spans;
            }
            i = close < 0 ? n : close + 1;
            continue;
        }
        if (c == QLatin1Char('$')) {
            QString tag;
            const int len = dollar_open(s, i, tag);
            if (len > 0) {
                // The search starts past the opener, which would otherwise match as its own end.
                // The tag is interned only if the body runs past this line.
                const int end = s.indexOf(tag, i + len);
                const int stop = end < 0 ? n : end + static_cast<int>(tag.size());
                spans.push_back({i, stop - i, SqlToken::String});
                i = stop;
                if (end < 0) {
                    state = k_dollar_base + intern(dollar_tags, tag);
                    return spans;
                }
                continue;
            }
        }
        if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && s[i + 1].isDigit())) {
            // For the parameter $1 the dollar is stepped over alone, and the 1 is then recognised
            // as its continuation and left uncoloured.
            const bool after_word = i > 0 && is_word_char(s[i - 1]);
            const int len = after_word ? 0 : number_length(s, i);
            if (len > 0) {
                spans.push_back({i, len, SqlToken::Number});
                i += len;
                continue;
            }
        }
        if (is_word_start(c)) {
            int j = i + 1;
            while (j < n && is_word_char(s[j])) {
                ++j;
            }
            // Context is not considered: a column called date is coloured like the type.
            if (is_sql_keyword(QStringView(s).mid(i, j - i))) {
                spans.push_back({i, j - i, SqlToken::Keyword});
            }
            i = j;
            continue;
        }
        // Skips the whole run that was refused as a number, so that 1select does not end in a
        // coloured keyword.
        if (c.isLetterOrNumber()) {
            while (i < n && is_word_char(s[i])) {
                ++i;
            }
            continue;
        }
        ++i;
    }
    return spans;
}

SqlPalette sql_palette(const theme::Theme& theme) {
    // The order follows SqlPalette's members: keyword, string, number, comment.
    return SqlPalette{to_qcolor(theme.control), to_qcolor(theme.colors.accent_a),
                      to_qcolor(theme.colors.accent_d), to_qcolor(theme.text_muted)};
}

SqlHighlighter::SqlHighlighter(QTextDocument* doc) : doc_(doc) {
    // The lambda holds this and the connection names no receiver whose destruction would end it,
    // so the handle is kept for the destructor to disconnect.
    connection_ = QObject::connect(doc, &QTextDocument::contentsChange,
                                   [this](int from, int removed, int added) {
                                       (void)removed;
                                       rescan(from, added);
                                   });
    // Text already in the document raises no signal. With characterCount() as the range no block
    // reaches beyond the change, so rescan() cannot stop early and visits every block.
    rescan(0, doc->characterCount());
}

SqlHighlighter::~SqlHighlighter() {
    QObject::disconnect(connection_);
}

void SqlHighlighter::rescan(int from, int chars_added) {
    QTextBlock b = doc_->findBlock(from);
    if (!b.isValid()) {
        return;
    }
    const int end = from + chars_added;
    // The first block has no predecessor and starts from -1, which the scanner treats as normal.
    int state = b.previous().isValid() ? b.previous().userState() : -1;
    while (b.isValid()) {
        BlockData* data = block_data(b);
        int next = state;
        data->spans = scan_sql_line(b.text(), next, dollar_tags_);
        data->scanned = true;
        // The stored image is dropped for each rescanned block, even if its spans come out the
        // same.
        data->image = QImage();
        // Has to be read before setUserState() overwrites it, for the comparison below.
        const int old = b.userState();
        b.setUserState(next);
        state = next;
        // Past the change, a block that ends in the state it ended in before leaves every later
        // block as it was.
        if (b.position() + b.length() > end && next == old) {
            break;
        }
        b = b.next();
    }
}

}  // namespace velm_ui::widget
