// The pieces of the update record: SHA-256 against known digests, and JSON written and read.
#include <gtest/gtest.h>

#include <string>

#include "consoleformat/json.h"
#include "consoleformat/sha256.h"

namespace {

std::string Digest(const std::string& message, size_t piece) {
    Sha256 hash;
    for (size_t at = 0; at < message.size(); at += piece) hash.Update(message.data() + at, std::min(piece, message.size() - at));
    return hash.FinalHex();
}

// The FIPS 180-2 examples, and messages whose padding ends just before, at and after a block.
TEST(Sha256, KnownDigestsWholeAndInPieces) {
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.size());
        for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{100000}})
            EXPECT_EQ(Digest(c.message, piece), c.digest) << "pieces of " << piece;
    }
}

// What the writer quotes comes back the same from the reader; text that is no UTF-8 (a code
// page 437 byte) comes out as valid UTF-8.
TEST(Json, QuotedTextReadsBack) {
    const struct {
        std::string text;
        const char* quoted;
        std::string reads; // what the reader makes of the quoted text
    } cases[] = {
        {"plain", R"("plain")", "plain"},
        {"a \"b\" \\ c", R"("a \"b\" \\ c")", "a \"b\" \\ c"},
        {"line\nend\t\x01", R"("line\u000aend\u0009\u0001")", "line\nend\t\x01"},
        {"/media/t\xC3\xA9" "ch", "\"/media/t\xC3\xA9" "ch\"", "/media/t\xC3\xA9" "ch"},
        {"\x81" "ber", "\"\xC2\x81" "ber\"", "\xC2\x81" "ber"}, // a lone byte: the character of its value
        {"\xE2\x82", "\"\xC3\xA2\xC2\x82\"", "\xC3\xA2\xC2\x82"}, // a cut character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(JsonQuote(c.text), c.quoted);
        JsonValue v;
        ASSERT_TRUE(JsonParse(JsonQuote(c.text), v));
        EXPECT_EQ(v.kind, JsonValue::String);
        EXPECT_EQ(v.text, c.reads);
    }
}

TEST(Json, ObjectWrittenReadsBackByPath) {
    JsonObject inner;
    inner.Add("n", 82).Add("ok", false).AddNull("none");
    JsonObject outer;
    outer.Add("name", "S.XBI").Add("size", uint32_t{4000000000u}).Add("ms", 1.5).Add("inner", inner);
    EXPECT_EQ(outer.Text(), R"({"name":"S.XBI","size":4000000000,"ms":1.500,"inner":{"n":82,"ok":false,"none":null}})");
    JsonValue v;
    ASSERT_TRUE(JsonParse(outer.Text(), v));
    EXPECT_EQ(v.Find("name")->text, "S.XBI");
    EXPECT_EQ(v.Find("size")->number, 4000000000.0);
    EXPECT_EQ(v.Find("inner.n")->number, 82);
    EXPECT_EQ(v.Find("inner.ok")->kind, JsonValue::Bool);
    EXPECT_EQ(v.Find("inner.none")->kind, JsonValue::Null);
    EXPECT_EQ(v.Find("inner.missing"), nullptr);
    EXPECT_EQ(v.Find("name.deeper"), nullptr);
}

// A line cut or joined with another (what interleaved writers would leave) is no JSON text.
TEST(Json, BrokenLinesAreRefused) {
    const char* broken[] = {
        R"({"a":1)",          R"({"a":1}{"b":2})", R"({"a":"x)", R"({"a":1,})", R"([1,2)",
        R"({"a":tru})",       R"({"a":"\q"})",     R"({"a":"\u12"})", "", R"({"a":1} x)",
    };
    for (const char* text : broken) {
        JsonValue v;
        EXPECT_FALSE(JsonParse(text, v)) << text;
    }
    JsonValue v;
    EXPECT_TRUE(JsonParse(R"( {"a":[1,-2.5e3,"x",[],{}]} )", v));
    ASSERT_EQ(v.Find("a")->items.size(), 5u);
    EXPECT_EQ(v.Find("a")->items[1].number, -2500);
}

} // namespace
