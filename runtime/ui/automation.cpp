#include "ui/automation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <charconv>
#include <climits>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>

#include "crdt/document.h"
#include "ui/host.h"
#include "ui/qt_events.h"
#include "ui/status_source.h"
#include "ui/widget.h"

namespace velm_ui::automation {

namespace {

using Args = std::vector<std::string>;
using Builtin = CommandOutcome (*)(host::Host&, const Args&);

// Where the script last put the pointer, in script coordinates, before scaling. While known is
// false the next move is dispatched whatever its target, even 0 0.
struct PointerState {
    bool known = false;
    Point at;
};
PointerState g_pointer;

// Built at the first call, so a command registered during static initialization already finds the
// map constructed.
std::map<std::string, CommandHandler, std::less<>>& extra_commands() {
    static std::map<std::string, CommandHandler, std::less<>> m;
    return m;
}

// The whole word must be a number: "12px" stops before the end and fails, as does an empty word.
// from_chars ignores the locale, so the decimal sign is a point everywhere.
bool to_double(const std::string& s, double& out) {
    const char* end = s.data() + s.size();
    auto r = std::from_chars(s.data(), end, out);
    return r.ec == std::errc() && r.ptr == end;
}

// Takes whole decimal numbers: "1.5" stops at the point and fails, and a value too large for long
// long fails through r.ec.
bool to_int(const std::string& s, long long& out) {
    const char* end = s.data() + s.size();
    auto r = std::from_chars(s.data(), end, out);
    return r.ec == std::errc() && r.ptr == end;
}

CommandOutcome usage(std::string_view text) {
    return CommandOutcome::failure("usage: " + std::string(text));
}

// Lets posted events run and paints, so the next command hits the rectangles of a fresh frame.
void settle(host::Host& h) {
    h.process_events();
    h.paint_now();
}

// Reads the optional button word at index i; a missing word means left. The closing test also
// refuses words after it, so with i = 2 a fourth argument makes the command fail.
bool parse_button(const Args& a, std::size_t i, event::PointerButton& out) {
    if (a.size() <= i || a[i] == "left") {
        out = event::PointerButton::Primary;
    } else if (a[i] == "right") {
        out = event::PointerButton::Secondary;
    } else if (a[i] == "middle") {
        out = event::PointerButton::Middle;
    } else {
        return false;
    }
    return a.size() <= i + 1;
}

// Ten significant digits without trailing zeros: 12.0 prints as "12" and 0.5 as "0.5".
std::string fmt(double v) {
    QString s = QString::number(v, 'g', 10);
    return s.toStdString();
}

// Events carry scaled positions: at scale 2, the script point 10 20 is sent as 20 40. A move to
// the point where the pointer already is sends nothing, so a click after a move to the same place
// adds no second move.
void move_to(host::Host& h, Point p) {
    const double s = h.scale();
    if (!g_pointer.known || !(g_pointer.at == p)) {
        h.dispatch(event::PointerMove{{p.x * s, p.y * s}, s});
        g_pointer = {true, p};
    }
}

// Sends the button event alone; the caller moves the pointer to p first.
void button(host::Host& h, Point p, event::PointerButton b, bool pressed) {
    const double s = h.scale();
    event::PointerButtonEvent e;
    e.button = b;
    e.pressed = pressed;
    e.position = {p.x * s, p.y * s};
    e.scale = s;
    h.dispatch(e);
}

// The shared body of move, press, release and click. Arguments are checked in full before the
// first event goes out, so a malformed line leaves the window untouched.
CommandOutcome pointer_command(host::Host& h, const Args& a, std::string_view name) {
    Point p;
    event::PointerButton b;
    if (a.size() < 2 || !to_double(a[0], p.x) || !to_double(a[1], p.y)) {
        return usage(std::string(name) + " X Y" + (name == "move" ? "" : " [left|right]"));
    }
    if (name == "move") {
        if (a.size() != 2)
            return usage("move X Y");
        move_to(h, p);
    } else {
        if (!parse_button(a, 2, b))
            return usage(std::string(name) + " X Y [left|right]");
        move_to(h, p);
        if (name == "press" || name == "click")
            button(h, p, b, true);
        // Painting between the two halves lets the release meet the window as the press left it,
        // for example with widgets that have moved or appeared.
        if (name == "click")
            settle(h);
        if (name == "release" || name == "click")
            button(h, p, b, false);
    }
    settle(h);
    std::string out = std::string(name) + " " + fmt(p.x) + " " + fmt(p.y);
    // The reply names the button even if the script left it out: "click 10 20" answers "click 10
    // 20 left".
    if (name != "move")
        out += a.size() > 2 ? " " + a[2] : " left";
    return CommandOutcome::success(out);
}

CommandOutcome cmd_move(host::Host& h, const Args& a) {
    return pointer_command(h, a, "move");
}
CommandOutcome cmd_press(host::Host& h, const Args& a) {
    return pointer_command(h, a, "press");
}
CommandOutcome cmd_release(host::Host& h, const Args& a) {
    return pointer_command(h, a, "release");
}
CommandOutcome cmd_click(host::Host& h, const Args& a) {
    return pointer_command(h, a, "click");
}

// The range is tested on the long long values, before the casts, so a huge number cannot wrap into
// a valid int.
CommandOutcome cmd_size(host::Host& h, const Args& a) {
    long long w = 0, hh = 0;
    if (a.size() != 2 || !to_int(a[0], w) || !to_int(a[1], hh) || w < 1 || hh < 1 || w > 16384 ||
        hh > 16384) {
        return usage("size W H (1..16384)");
    }
    h.resize(static_cast<int>(w), static_cast<int>(hh));
    settle(h);
    return CommandOutcome::success("size " + a[0] + " " + a[1]);
}

CommandOutcome cmd_wait_idle(host::Host& h, const Args& a) {
    // Without an argument the wait is limited to ten seconds. Running out of time is a failure and
    // therefore ends the script.
    long long ms = 10000;
    if (a.size() > 1 || (a.size() == 1 && (!to_int(a[0], ms) || ms < 0))) {
        return usage("wait-idle [MS]");
    }
    QElapsedTimer t;
    t.start();
    if (!h.wait_idle(std::chrono::milliseconds(ms))) {
        return CommandOutcome::failure("the window is still busy after " + std::to_string(ms) +
                                       " ms");
    }
    settle(h);
    // The time is read after settle, so it includes the closing event run and paint.
    return CommandOutcome::success("idle after " + std::to_string(t.elapsed()) + " ms");
}

CommandOutcome cmd_sleep(host::Host& h, const Args& a) {
    long long ms = 0;
    if (a.size() != 1 || !to_int(a[0], ms) || ms < 0)
        return usage("sleep MS");
    // An event loop that a timer ends: the window keeps working, and the wait costs no CPU
    // (processEvents with a time limit returns at once when nothing is pending).
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(std::min<long long>(ms, INT_MAX)), &loop,
                       &QEventLoop::quit);
    loop.exec();
    settle(h);
    return CommandOutcome::success("slept " + a[0] + " ms");
}

CommandOutcome cmd_wheel(host::Host& h, const Args& a) {
    Point p;
    double dx = 0, dy = 0;
    if (a.size() < 5 || a.size() > 6 || !to_double(a[0], p.x) || !to_double(a[1], p.y) ||
        !to_double(a[2], dx) || !to_double(a[3], dy) || (a[4] != "lines" && a[4] != "pixels") ||
        (a.size() == 6 && a[5] != "shift")) {
        return usage("wheel X Y DX DY lines|pixels [shift]");
    }
    const double s = h.scale();
    // The pointer goes to the position first, so the window knows of it before the wheel event
    // arrives.
    move_to(h, p);
    event::WheelEvent w;
    w.unit = a[4] == "lines" ? event::WheelEvent::Unit::Lines : event::WheelEvent::Unit::Pixels;
    // Pixel distances are scaled like positions, while lines are a count and stay as given: at
    // scale 2, "0 30 pixels" sends 60 and "0 3 lines" sends 3.
    w.dx = w.unit == event::WheelEvent::Unit::Pixels ? dx * s : dx;
    w.dy = w.unit == event::WheelEvent::Unit::Pixels ? dy * s : dy;
    w.position = {p.x * s, p.y * s};
    w.scale = s;
    // A sixth word was accepted above only if it is "shift", so the count alone decides.
    w.modifiers.shift = a.size() == 6;
    h.dispatch(w);
    settle(h);
    return CommandOutcome::success("wheel " + a[2] + " " + a[3] + " " + a[4]);
}

// Number of bytes of the UTF-8 sequence starting with `c`.
std::size_t utf8_len(unsigned char c) {
    // The leading one bits of the first byte tell the length: 0xc3 >> 5 is 0x6, so two bytes; 0xe2
    // >> 4 is 0xe, so three; 0xf0 >> 3 is 0x1e, so four.
    if (c < 0x80)
        return 1;
    if ((c >> 5) == 0x6)
        return 2;
    if ((c >> 4) == 0xe)
        return 3;
    if ((c >> 3) == 0x1e)
        return 4;
    // A stray continuation byte or an invalid lead byte counts as one, so a loop over the text
    // always advances.
    return 1;
}

// The word is tried as a key name first, then as exactly one character: "ab" is neither, because
// its first byte announces one byte and the word has two. Modifiers are checked before the
// dispatch, so a misspelt one sends no event.
CommandOutcome cmd_key(host::Host& h, const Args& a) {
    if (a.empty())
        return usage("key NAME [ctrl] [shift] [alt] [meta]");
    event::KeyEvent k;
    event::NamedKey named;
    if (host::parse_named_key(a[0], named)) {
        k.has_named = true;
        k.named = named;
        k.code = static_cast<std::uint32_t>(host::qt_key_of(named));
        // Space is a named key that also types something, so it carries text as well.
        if (named == event::NamedKey::Space)
            k.text = " ";
    } else if (!a[0].empty() && utf8_len(static_cast<unsigned char>(a[0][0])) == a[0].size()) {
        k.text = a[0];
        // Qt's codes for Latin letters are those of the capitals, so "a" gets code 65 while its
        // text stays "a".
        QString q = QString::fromStdString(a[0]).toUpper();
        k.code = q.isEmpty() ? 0 : q.at(0).unicode();
    } else {
        return CommandOutcome::failure("unknown key \"" + a[0] + "\"");
    }
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] == "ctrl") {
            k.modifiers.control = true;
        } else if (a[i] == "shift") {
            k.modifiers.shift = true;
        } else if (a[i] == "alt") {
            k.modifiers.alt = true;
        } else if (a[i] == "meta") {
            k.modifiers.meta = true;
        } else {
            return CommandOutcome::failure("unknown modifier \"" + a[i] + "\"");
        }
    }
    h.dispatch(k);
    settle(h);
    std::string out = "key";
    for (const auto& s : a)
        out += " " + s;
    return CommandOutcome::success(out);
}

// Sends one key event per character and settles once, after the last. Newline and tab go out as
// the Enter and Tab keys, and each counts as one character in the reply.
CommandOutcome cmd_type(host::Host& h, const Args& a) {
    if (a.size() != 1)
        return usage("type TEXT");
    const std::string& t = a[0];
    std::size_t count = 0;
    for (std::size_t i = 0; i < t.size();) {
        // A sequence cut off by the end of the text is taken as the bytes that are left, so i
        // never passes the end.
        std::size_t n = std::min(utf8_len(static_cast<unsigned char>(t[i])), t.size() - i);
        event::KeyEvent k;
        if (t[i] == '\n') {
            k.has_named = true;
            k.named = event::NamedKey::Enter;
            k.code = static_cast<std::uint32_t>(host::qt_key_of(event::NamedKey::Enter));
        } else if (t[i] == '\t') {
            k.has_named = true;
            k.named = event::NamedKey::Tab;
            k.code = static_cast<std::uint32_t>(host::qt_key_of(event::NamedKey::Tab));
        } else {
            k.text = t.substr(i, n);
        }
        h.dispatch(k);
        i += n;
        ++count;
    }
    settle(h);
    return CommandOutcome::success("typed " + std::to_string(count) + " characters");
}

CommandOutcome cmd_semantic(host::Host& h, const Args& a) {
    a11y::SemanticRequest req;
    if (a.size() < 2 || a.size() > 3 || !a11y::parse_semantic_kind(a[1], req.kind)) {
        return usage(
            "semantic ID default|press|toggle|increment|decrement|set-value|show-menu|focus "
            "[VALUE]");
    }
    if (a.size() == 3)
        req.value = a[2];
    bool taken = h.semantic_request(a[0], req);
    settle(h);
    // A refused request is still a successful command: the script goes on, and the answer is in
    // the text.
    return CommandOutcome::success(taken ? "taken" : "refused");
}

CommandOutcome cmd_status(host::Host& h, const Args& a) {
    if (!a.empty())
        return usage("status");
    widget::Widget* root = h.root();
    if (root == nullptr)
        return CommandOutcome::failure("the window is closed");
    // A root that offers the interface gives both the kind and the text of the status.
    if (auto* s = widget::interface_of<widget::StatusSource>(*root)) {
        return CommandOutcome::success(s->status_kind() + " " + s->status_text());
    }
    // Without the interface the status node of the accessibility tree still tells the text.
    std::function<const host::AccessEntry*(const host::AccessEntry&)> find =
        [&](const host::AccessEntry& e) -> const host::AccessEntry* {
        // A node is tested before its children, so the first status node in tree order is taken.
        if (e.node.role == a11y::Role::Status)
            return &e;
        for (const auto& c : e.children) {
            if (auto* f = find(c))
                return f;
        }
        return nullptr;
    };
    // The tree needs a name here, because find returns a pointer into it.
    host::AccessEntry tree = h.access_tree();
    if (const host::AccessEntry* s = find(tree)) {
        // The node tells the text alone, so "unknown" stands where the kind would be.
        return CommandOutcome::success("unknown " + s->node.label);
    }
    return CommandOutcome::failure("the window shows no status");
}

// Replaces an existing file. Binary mode keeps the line ends as they are in data. On failure error
// is set and false returned.
bool write_file(const std::string& path, const std::string& data, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    out << data;
    // Closing flushes the buffer, so a failure such as a full disk may show only now; hence the
    // second test of the stream.
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

CommandOutcome cmd_capture(host::Host& h, const Args& a) {
    if (a.size() != 1)
        return usage("capture PATH");
    std::string error;
    if (!h.capture_png(a[0], error))
        return CommandOutcome::failure(error);
    return CommandOutcome::success("captured " + a[0]);
}

// Writes one node and, by recursion, its subtree. The ordered type keeps the keys in the order of
// insertion, and an absent optional becomes null instead of vanishing, so every node has the same
// keys.
nlohmann::ordered_json node_json(const host::AccessEntry& e) {
    const a11y::AccessNode& n = e.node;
    nlohmann::ordered_json j;
    j["role"] = std::string(a11y::role_name(n.role));
    j["label"] = n.label;
    j["description"] = n.description ? nlohmann::ordered_json(*n.description) : nullptr;
    // A protected node gets null here even if its entry still holds a value.
    j["value"] = n.value && !n.states.protected_ ? nlohmann::ordered_json(*n.value) : nullptr;
    j["id"] = n.id ? nlohmann::ordered_json(*n.id) : nullptr;
    if (n.bounds) {
        j["bounds"] = {
            {"x0", n.bounds->x0}, {"y0", n.bounds->y0}, {"x1", n.bounds->x1}, {"y1", n.bounds->y1}};
    } else {
        j["bounds"] = nullptr;
    }
    nlohmann::ordered_json states = nlohmann::ordered_json::array();
    if (n.states.selected)
        states.push_back("selected");
    if (n.states.focused)
        states.push_back("focused");
    if (n.states.disabled)
        states.push_back("disabled");
    if (n.states.protected_)
        states.push_back("protected");
    // Expanded and checked have three cases: unset adds no word, while true and false each add
    // their own. A node that cannot be expanded thus differs from a collapsed one.
    if (n.states.expanded)
        states.push_back(*n.states.expanded ? "expanded" : "collapsed");
    if (n.states.checked)
        states.push_back(*n.states.checked ? "checked" : "unchecked");
    if (n.states.busy)
        states.push_back("busy");
    if (n.states.connected)
        states.push_back("connected");
    if (n.states.focusable)
        states.push_back("focusable");
    j["states"] = std::move(states);
    nlohmann::ordered_json kids = nlohmann::ordered_json::array();
    for (const auto& c : e.children)
        kids.push_back(node_json(c));
    j["children"] = std::move(kids);
    return j;
}

CommandOutcome cmd_a11y(host::Host& h, const Args& a) {
    if (a.size() != 1)
        return usage("a11y PATH");
    std::string error;
    // The tree is built for this call, so the file shows the widgets as they are now.
    if (!write_file(a[0], node_json(h.access_tree()).dump(2) + "\n", error)) {
        return CommandOutcome::failure(error);
    }
    return CommandOutcome::success("a11y " + a[0]);
}

CommandOutcome cmd_doc(host::Host& h, const Args& a) {
    if (a.size() != 1)
        return usage("doc PATH");
    velm_crdt::Document* d = h.document();
    if (d == nullptr)
        return CommandOutcome::failure("the window has no document");
    std::string error;
    if (!write_file(a[0], d->to_json() + "\n", error))
        return CommandOutcome::failure(error);
    return CommandOutcome::success("doc " + a[0]);
}

const std::map<std::string_view, Builtin>& builtins() {
    // The keys are views of string literals, which last as long as the program.
    static const std::map<std::string_view, Builtin> m = {
        {"size", cmd_size},       {"wait-idle", cmd_wait_idle},
        {"move", cmd_move},       {"press", cmd_press},
        {"release", cmd_release}, {"click", cmd_click},
        {"wheel", cmd_wheel},     {"key", cmd_key},
        {"type", cmd_type},       {"semantic", cmd_semantic},
        {"status", cmd_status},   {"capture", cmd_capture},
        {"a11y", cmd_a11y},       {"doc", cmd_doc},
        {"sleep", cmd_sleep},
    };
    return m;
}

// Each continuation byte carries six bits. U+20AC takes the three-byte branch: 0xe0 | 0x2 gives
// e2, 0x80 | 0x02 gives 82 and 0x80 | 0x2c gives ac. The caller has already turned surrogates into
// full code points or refused them.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// Reads exactly four hex digits of either case at the given place, "00e9" giving 0xe9. Returns
// false if fewer characters remain or one is not a digit; out may then hold a partial value. The
// caller moves its own index.
bool hex4(std::string_view s, std::size_t at, std::uint32_t& out) {
    if (at + 4 > s.size())
        return false;
    out = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        char c = s[i];
        out <<= 4;
        if (c >= '0' && c <= '9')
            out |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            out |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            out |= static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return false;
    }
    return true;
}

}  // namespace

// A built-in name or an empty handler is refused. Registering the same extra name again replaces
// the earlier handler.
bool register_command(std::string name, CommandHandler handler) {
    if (builtins().count(name) != 0 || !handler)
        return false;
    extra_commands()[std::move(name)] = std::move(handler);
    return true;
}

// Splits at white space, with double quotes around words that need spaces or escapes. Bad quoting
// gives nullopt and sets error; a blank or comment line gives an empty list, which is not an
// error.
std::optional<std::vector<std::string>> split_line(std::string_view line, std::string& error) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        // Starts a comment only where a word would begin: a#b is a single word.
        if (c == '#')
            break;
        std::string word;
        if (c != '"') {
            // Outside quotes nothing is special up to the next white space, so a backslash or a
            // quote inside the word is kept as it is.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                   line[i] != '\n') {
                word += line[i++];
            }
            words.push_back(std::move(word));
            continue;
        }
        // A quoted word may hold spaces and #, and may be empty: "" yields an empty argument.
        ++i;
        bool closed = false;
        while (i < line.size()) {
            char d = line[i++];
            if (d == '"') {
                closed = true;
                break;
            }
            if (d != '\\') {
                word += d;
                continue;
            }
            // A backslash at the very end leaves closed false, so the line is reported as
            // unterminated.
            if (i >= line.size())
                break;
            char e = line[i++];
            switch (e) {
                case '"':
                    word += '"';
                    break;
                case '\\':
                    word += '\\';
                    break;
                case '/':
                    word += '/';
                    break;
                case 'b':
                    word += '\b';
                    break;
                case 'f':
                    word += '\f';
                    break;
                case 'n':
                    word += '\n';
                    break;
                case 'r':
                    word += '\r';
                    break;
                case 't':
                    word += '\t';
                    break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(line, i, cp)) {
                        error = "bad \\u escape";
                        return std::nullopt;
                    }
                    i += 4;
                    if (cp >= 0xd800 && cp < 0xdc00) {
                        std::uint32_t lo = 0;
                        // The length is tested first, since the second half takes six characters:
                        // backslash, u and four digits.
                        if (i + 6 > line.size() || line[i] != '\\' || line[i + 1] != 'u' ||
                            !hex4(line, i + 2, lo) || lo < 0xdc00 || lo >= 0xe000) {
                            error = "unpaired surrogate in \\u escape";
                            return std::nullopt;
                        }
                        i += 6;
                        // Each half brings ten bits: d83d and de00 give 0x10000 + (0x3d << 10) +
                        // 0x200 = 0x1f600.
                        cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
                    } else if (cp >= 0xdc00 && cp < 0xe000) {
                        // A low half with no high half before it.
                        error = "unpaired surrogate in \\u escape";
                        return std::nullopt;
                    }
                    append_utf8(word, cp);
                    break;
                }
                default:
                    error = std::string("bad escape \\") + e;
                    return std::nullopt;
            }
        }
        if (!closed) {
            error = "unterminated string";
            return std::nullopt;
        }
        // A closing quote must end the word: "a"b is refused, not joined into one word.
        if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            error = "text right after a closing quote";
            return std::nullopt;
        }
        words.push_back(std::move(word));
    }
    return words;
}

// Runs one line. A blank or comment line succeeds with empty text, even when the window is closed.
CommandOutcome run_line(host::Host& host, std::string_view line) {
    std::string error;
    std::optional<std::vector<std::string>> words = split_line(line, error);
    if (!words)
        return CommandOutcome::failure(error);
    if (words->empty())
        return CommandOutcome::success("");
    std::string name = (*words)[0];
    std::vector<std::string> args(words->begin() + 1, words->end());
    // Tested before the lookup, so handlers are not called on a closed window.
    if (host.closed())
        return CommandOutcome::failure(name + ": the window is closed");
    CommandOutcome out;
    if (auto it = builtins().find(name); it != builtins().end()) {
        out = it->second(host, args);
    } else if (auto e = extra_commands().find(name); e != extra_commands().end()) {
        out = e->second(host, args);
    } else {
        return CommandOutcome::failure("unknown command \"" + name + "\"");
    }
    // Errors from a command get its name in front; the returns above have already worded theirs.
    if (!out.ok)
        out.text = name + ": " + out.text;
    return out;
}

// Returns 0 when all lines succeed, and 1 when the script cannot be read or at the first failing
// line; the lines after that one do not run.
int run_script(host::Host& host, const std::filesystem::path& path, std::ostream& out,
               std::ostream& err) {
    std::ifstream in(path);
    if (!in) {
        err << "automation: cannot read " << path.string() << "\n";
        return 1;
    }
    // Forgets where an earlier script left the pointer, so the first move here is dispatched even
    // to that same point.
    g_pointer = {};
    // The first command, too, needs a painted frame to work on.
    host.paint_now();
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count as well, so the number in an error matches the line in the
        // file.
        ++number;
        CommandOutcome r = run_line(host, line);
        if (!r.ok) {
            // Flushed before the error is written, so the replies come ahead of it when both
            // streams end up in one place.
            out.flush();
            err << path.filename().string() << ":" << number << ": " << r.text << "\n";
            return 1;
        }
        if (!r.text.empty())
            out << r.text << "\n";
    }
    out.flush();
    return 0;
}

}  // namespace velm_ui::automation
