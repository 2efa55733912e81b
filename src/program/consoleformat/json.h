// JSON, as far as the update record and the tools that read it need it: a writer of one
// object per line, and a reader of such a line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// text as a JSON string, quotes included. UTF-8 passes as it is; a byte that is no part of a
// UTF-8 character (a code page 437 text of the phone) becomes the character of its value.
std::string JsonQuote(const std::string& text);

// Builds one object: members in the order they are added.
class JsonObject {
public:
    JsonObject& Add(const char* name, const std::string& text);
    JsonObject& Add(const char* name, const char* text); // nullptr: null
    JsonObject& Add(const char* name, int64_t number);
    JsonObject& Add(const char* name, int number) { return Add(name, static_cast<int64_t>(number)); }
    JsonObject& Add(const char* name, uint32_t number) { return Add(name, static_cast<int64_t>(number)); }
    JsonObject& Add(const char* name, double number);
    JsonObject& Add(const char* name, bool value);
    JsonObject& Add(const char* name, const JsonObject& object);
    JsonObject& AddNull(const char* name);
    JsonObject& AddRaw(const char* name, const std::string& json); // an array or object already written
    std::string Text() const { return "{" + body_ + "}"; }

private:
    void Name(const char* name);
    std::string body_;
};

struct JsonMember;

struct JsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;                          // an array's
    std::vector<JsonMember> members; // an object's, in their order

    // The member of that name (a path "a.b" goes into objects), or nullptr.
    const JsonValue* Find(const std::string& path) const;
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

// One JSON text, with nothing but white space after it. false when it is none.
bool JsonParse(const std::string& text, JsonValue& value);
