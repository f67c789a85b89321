// Document::to_json: the whole tree as JSON, for the automation driver and for tests that
// compare replicas.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "crdt/codec.h"
#include "crdt/document.h"
#include "crdt/document_internal.h"

namespace velm_crdt {

namespace {

void quote(std::string& out, std::string_view s) {
    out.push_back('"');
    for (char ch : s) {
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

void Document::Impl::json(std::string& out, Value v) const {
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
            if (!std::isfinite(v.f)) {
                out += "null";
                return;
            }
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.17g", v.f);
            out += buf;
            return;
        }
        case Kind::Map:
        case Kind::List:
        case Kind::Text:
            break;
    }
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
                if (e.second.present) {
                    entries.push_back(&e);
                }
            }
            std::sort(entries.begin(), entries.end(),
                      [](auto* a, auto* b) { return a->first < b->first; });
            out.push_back('{');
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (i) {
                    out.push_back(',');
                }
                quote(out, entries[i]->first);
                out.push_back(':');
                json(out, entries[i]->second.value);
            }
            out.push_back('}');
            return;
        }
        case Kind::List: {
            out.push_back('[');
            bool first = true;
            o.seq->for_each_visible([&](std::uint32_t at, std::uint32_t n) {
                for (std::uint32_t k = 0; k < n; ++k) {
                    if (!first) {
                        out.push_back(',');
                    }
                    first = false;
                    json(out, o.values[at + k]);
                }
            });
            out.push_back(']');
            return;
        }
        case Kind::Text: {
            std::string s;
            o.seq->for_each_visible([&](std::uint32_t at, std::uint32_t n) {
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
}

std::string Document::to_json(ObjId obj) const {
    std::string out;
    auto it = impl_->objects.find(detail::obj_key(impl_->to_id(obj)));
    Value v = Value::object(it == impl_->objects.end() ? Kind::Null : it->second.kind, obj);
    impl_->json(out, v);
    return out;
}

}  // namespace velm_crdt
