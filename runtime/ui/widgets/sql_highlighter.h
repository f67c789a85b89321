// SQL colouring for the code editor: keywords, string literals, numbers and comments. Block
// comments, quoted strings and dollar-quoted bodies may span lines; the block state carries them.
#pragma once

#include <QColor>
#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <array>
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

class SqlHighlighter final : public QSyntaxHighlighter {
  public:
    explicit SqlHighlighter(QTextDocument* doc);
    // Rehighlights only when the colours differ.
    void set_palette(const SqlPalette& palette);

  protected:
    void highlightBlock(const QString& text) override;

  private:
    void build_formats();

    SqlPalette palette_;
    // One format per token kind, indexed by SqlToken.
    std::array<QTextCharFormat, 4> formats_;
    std::vector<QString> dollar_tags_;
};

}  // namespace velm_ui::widget
