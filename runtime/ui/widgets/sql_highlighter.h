// SQL colouring for the code editor: keywords, string literals, numbers and comments. Block
// comments, quoted strings and dollar-quoted bodies may span lines; the block state carries them.
#pragma once

#include <QColor>
#include <QMetaObject>
#include <QString>
#include <QTextDocument>

#include <vector>

namespace velm_ui::widget {

struct SqlPalette {
    QColor keyword;
    QColor string;
    QColor number;
    QColor comment;
    friend bool operator==(const SqlPalette&, const SqlPalette&) = default;
};

enum class SqlToken { Keyword, String, Number, Comment };

struct SqlSpan {
    int start = 0;
    int length = 0;
    SqlToken token = SqlToken::Keyword;
    friend bool operator==(const SqlSpan&, const SqlSpan&) = default;
};

// Splits one line into coloured spans. `state` is the previous line's end state and receives this
// line's; `dollar_tags` interns the tags of open dollar-quoted bodies.
std::vector<SqlSpan> scan_sql_line(const QString& line, int& state,
                                   std::vector<QString>& dollar_tags);
bool is_sql_keyword(QStringView word);

}  // namespace velm_ui::widget

namespace velm_ui::theme {
struct Theme;
}

namespace velm_ui::widget {

// The token colours taken from the theme.
SqlPalette sql_palette(const theme::Theme& theme);

// Keeps the SQL spans of every block with the block (BlockData), rescanning from each changed
// block until the carried state settles. Colours are applied when a line is drawn, so the text
// is shaped once without formats and a change of theme re-lays nothing out.
class SqlHighlighter {
  public:
    explicit SqlHighlighter(QTextDocument* doc);
    ~SqlHighlighter();
    SqlHighlighter(const SqlHighlighter&) = delete;
    SqlHighlighter& operator=(const SqlHighlighter&) = delete;

  private:
    void rescan(int from, int chars_added);

    QTextDocument* doc_;
    QMetaObject::Connection connection_;
    std::vector<QString> dollar_tags_;
};

}  // namespace velm_ui::widget
