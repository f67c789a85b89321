// Document::to_json: the whole tree as JSON, for the automation driver and for tests that
// compare replicas.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "crdt/codec.h"
#include "crdt/document.h"
#include "crdt/document_internal.h"

namespace velm_crdt {

namespace {

// Appends s as a JSON string literal. Bytes from 0x80 up pass through unchanged, so UTF-8 input
// comes out as the same UTF-8.
void quote(std::string& out, std::string_view s) {
    out.push_back('"');
    for (char ch : s) {
        // Where char is signed, a byte of a multi-byte character would be negative and pass the `c
        // < 0x20` test below; the cast prevents that.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

// `write` finishes scalars and text at once, but for a map or list it puts out the opening bracket
// and pushes an Open. The loop below then writes one item of the top Open per turn. For {"a":[1]}
// the map is pushed, then the list, and each is closed when its items run out.
void Document::Impl::json(std::string& out, Value root) const {
    // Iterative, with the open maps and lists on a stack of its own: a document nested
    // arbitrarily deep (which any peer can send) must not overflow the call stack.
    struct Open {
        bool map = false;
        std::vector<Value> items;
        std::vector<const std::string*> keys;  // map
        // Index of the next item to write; above 0 it also means that a comma is due.
        std::size_t next = 0;
    };
    std::vector<Open> stack;
    auto write = [&](const Value& v) {
        switch (v.kind) {
            case Kind::Null:
                out += "null";
                return;
            case Kind::String:
                quote(out, v.str);
                return;
            case Kind::Int:
                out += std::to_string(v.i);
                return;
            case Kind::Uint:
                out += std::to_string(v.u);
                return;
            case Kind::Bool:
                out += v.b ? "true" : "false";
                return;
            case Kind::F64: {
                // JSON has no way to write NaN or infinity.
                if (!std::isfinite(v.f)) {
                    out += "null";
                    return;
                }
                char buf[32];
                // 17 significant digits are enough to read the same double back.
                std::snprintf(buf, sizeof buf, "%.17g", v.f);
                out += buf;
                return;
            }
            case Kind::Map:
            case Kind::List:
            case Kind::Text:
                break;
        }
        // From here the object's own kind decides the output; the kind in the value only led to
        // this lookup.
        auto it = objects.find(detail::obj_key(to_id(v.obj)));
        if (it == objects.end()) {
            out += "null";
            return;
        }
        const detail::Object& o = it->second;
        switch (o.kind) {
            case Kind::Map: {
                std::vector<const std::pair<const std::string, detail::MapEntry>*> entries;
                for (const auto& e : o.entries) {
                    // Deleted keys stay in the map with present false, so they are left out here.
                    if (e.second.present) {
                        entries.push_back(&e);
                    }
                }
                // The map's iteration order is unspecified; sorting by key lets replicas with
                // equal content give equal text.
                std::sort(entries.begin(), entries.end(),
                          [](auto* a, auto* b) { return a->first < b->first; });
                Open m;
                m.map = true;
                for (auto* e : entries) {
                    // A pointer into the object's entries, which stay put because nothing changes
                    // the document while this runs.
                    m.keys.push_back(&e->first);
                    m.items.push_back(e->second.value);
                }
                out.push_back('{');
                stack.push_back(std::move(m));
                return;
            }
            case Kind::List: {
                Open l;
                // The sequence reports stretches of positions, and the values lie in insertion
                // order with deleted ones included. A stretch at 4 of length 3 copies values 4 to
                // 6.
                o.seq->for_each_visible([&](std::uint32_t at, std::uint32_t n) {
                    l.items.insert(l.items.end(), o.values.begin() + at, o.values.begin() + at + n);
                });
                out.push_back('[');
                stack.push_back(std::move(l));
                return;
            }
            case Kind::Text: {
                std::string s;
                o.seq->for_each_visible([&](std::uint32_t at, std::uint32_t n) {
                    // Positions count code points, not bytes, so the slice is cut from the UTF-32
                    // text and encoded afterwards.
                    detail::append_utf8(s, std::u32string_view(o.chars).substr(at, n));
                });
                quote(out, s);
                return;
            }
            case Kind::Null:
            case Kind::String:
            case Kind::Int:
            case Kind::Uint:
            case Kind::Bool:
            case Kind::F64:
                out += "null";
                return;
        }
    };
    write(root);
    while (!stack.empty()) {
        Open& top = stack.back();
        // An empty map or list also ends here, on its first turn, as {} or [].
        if (top.next == top.items.size()) {
            out.push_back(top.map ? '}' : ']');
            stack.pop_back();
            continue;
        }
        if (top.next > 0) {
            out.push_back(',');
        }
        if (top.map) {
            quote(out, *top.keys[top.next]);
            out.push_back(':');
        }
        Value v = std::move(top.items[top.next++]);  // `top` may move when write opens another
        write(v);
    }
}

// An id that names no object yields a Null value and so the text null.
std::string Document::to_json(ObjId obj) const {
    std::string out;
    auto it = impl_->objects.find(detail::obj_key(impl_->to_id(obj)));
    Value v = Value::object(it == impl_->objects.end() ? Kind::Null : it->second.kind, obj);
    impl_->json(out, v);
    return out;
}

}  // namespace velm_crdt
