#include "consoleformat/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Length of the UTF-8 character that starts at i, 0 when the bytes there are none.
size_t Utf8Length(const std::string& s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

struct Reader {
    const std::string& s;
    size_t i = 0;

    void Space() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    bool Literal(const char* word) {
        size_t k = 0;
        while (word[k] != '\0') {
            if (i + k >= s.size() || s[i + k] != word[k]) return false;
            ++k;
        }
        i += k;
        return true;
    }
    bool String(std::string& out) {
        if (i >= s.size() || s[i] != '"') return false;
        ++i;
        while (i < s.size() && s[i] != '"') {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c < 0x20) return false;
            if (c != '\\') {
                out += s[i++];
                continue;
            }
            if (++i >= s.size()) return false;
            const char e = s[i++];
            switch (e) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (i + 4 > s.size()) return false;
                char* end = nullptr;
                const std::string hex = s.substr(i, 4);
                const unsigned long code = std::strtoul(hex.c_str(), &end, 16);
                if (end != hex.c_str() + 4) return false;
                i += 4;
                AppendUtf8(out, static_cast<unsigned>(code));
                break;
            }
            default: return false;
            }
        }
        if (i >= s.size()) return false;
        ++i;
        return true;
    }
    bool Value(JsonValue& v, int depth) {
        if (depth > 64) return false;
        Space();
        if (i >= s.size()) return false;
        const char c = s[i];
        if (c == '{') {
            v.kind = JsonValue::Object;
            ++i;
            Space();
            if (i < s.size() && s[i] == '}') return ++i, true;
            for (;;) {
                Space();
                JsonMember member;
                if (!String(member.name)) return false;
                Space();
                if (i >= s.size() || s[i] != ':') return false;
                ++i;
                if (!Value(member.value, depth + 1)) return false;
                v.members.push_back(std::move(member));
                Space();
                if (i < s.size() && s[i] == ',') { ++i; continue; }
                if (i < s.size() && s[i] == '}') return ++i, true;
                return false;
            }
        }
        if (c == '[') {
            v.kind = JsonValue::Array;
            ++i;
            Space();
            if (i < s.size() && s[i] == ']') return ++i, true;
            for (;;) {
                JsonValue item;
                if (!Value(item, depth + 1)) return false;
                v.items.push_back(std::move(item));
                Space();
                if (i < s.size() && s[i] == ',') { ++i; continue; }
                if (i < s.size() && s[i] == ']') return ++i, true;
                return false;
            }
        }
        if (c == '"') {
            v.kind = JsonValue::String;
            return String(v.text);
        }
        if (Literal("true")) { v.kind = JsonValue::Bool; v.boolean = true; return true; }
        if (Literal("false")) { v.kind = JsonValue::Bool; return true; }
        if (Literal("null")) { v.kind = JsonValue::Null; return true; }
        if (c == '-' || (c >= '0' && c <= '9')) {
            const char* start = s.c_str() + i;
            char* end = nullptr;
            v.number = std::strtod(start, &end);
            if (end == start || !std::isfinite(v.number)) return false;
            v.kind = JsonValue::Number;
            i += static_cast<size_t>(end - start);
            return true;
        }
        return false;
    }
};

} // namespace

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += text[i++];
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++i;
        } else if (c < 0x80) {
            out += text[i++];
        } else if (const size_t n = Utf8Length(text, i); n > 0) {
            out.append(text, i, n);
            i += n;
        } else {
            AppendUtf8(out, c);
            ++i;
        }
    }
    return out + "\"";
}

void JsonObject::Name(const char* name) {
    if (!body_.empty()) body_ += ",";
    body_ += JsonQuote(name) + ":";
}

JsonObject& JsonObject::Add(const char* name, const std::string& text) {
    Name(name);
    body_ += JsonQuote(text);
    return *this;
}

JsonObject& JsonObject::Add(const char* name, const char* text) {
    if (text == nullptr) return AddNull(name);
    return Add(name, std::string(text));
}

JsonObject& JsonObject::Add(const char* name, int64_t number) {
    Name(name);
    body_ += std::to_string(number);
    return *this;
}

JsonObject& JsonObject::Add(const char* name, double number) {
    Name(name);
    char text[40];
    std::snprintf(text, sizeof text, "%.3f", number);
    body_ += text;
    return *this;
}

JsonObject& JsonObject::Add(const char* name, bool value) {
    Name(name);
    body_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Add(const char* name, const JsonObject& object) { return AddRaw(name, object.Text()); }

JsonObject& JsonObject::AddNull(const char* name) { return AddRaw(name, "null"); }

JsonObject& JsonObject::AddRaw(const char* name, const std::string& json) {
    Name(name);
    body_ += json;
    return *this;
}

const JsonValue* JsonValue::Find(const std::string& path) const {
    const JsonValue* at = this;
    size_t start = 0;
    while (at != nullptr) {
        const size_t dot = path.find('.', start);
        const std::string name = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const JsonValue* next = nullptr;
        if (at->kind == Object)
            for (const auto& member : at->members)
                if (member.name == name) next = &member.value;
        at = next;
        if (dot == std::string::npos) return at;
        start = dot + 1;
    }
    return nullptr;
}

bool JsonParse(const std::string& text, JsonValue& value) {
    Reader reader{text};
    value = JsonValue{};
    if (!reader.Value(value, 0)) return false;
    reader.Space();
    return reader.i == text.size();
}
