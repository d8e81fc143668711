/*
 * Pins the exact text that the JSON writers produce and the input that the strict reader refuses.
 * One sample document feeds both the indented file form and the round trip, so a change to it must
 * be matched in the expected string. The one-line forms are checked on small documents of their
 * own, which bring out their differences in key order and escaping.
 */
#include "json_form.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

Json sample()
{
    Json doc = Json::object();
    doc["version"] = 2;
    doc["stop_bits"] = 1.0;
    doc["half"] = 1.5;
    doc["name"] = "端口 \"A\"\\\n\t\x01";
    doc["on"] = true;
    doc["none"] = nullptr;
    doc["list"] = Json::array({1, "a"});
    doc["empty_list"] = Json::array();
    doc["empty_object"] = Json::object();
    return doc;
}

TEST(JsonForm, FileFormKeepsOrderFloatsAndNonAscii)
{
    const std::string expected = "{\n"
                                 "  \"version\": 2,\n"
                                 "  \"stop_bits\": 1.0,\n"
                                 "  \"half\": 1.5,\n"
                                 "  \"name\": \"端口 \\\"A\\\"\\\\\\n\\t\\u0001\",\n"
                                 "  \"on\": true,\n"
                                 "  \"none\": null,\n"
                                 "  \"list\": [\n"
                                 "    1,\n"
                                 "    \"a\"\n"
                                 "  ],\n"
                                 "  \"empty_list\": [],\n"
                                 "  \"empty_object\": {}\n"
                                 "}";
    EXPECT_EQ(dump_file(sample()), expected);
}

TEST(JsonForm, OneLineForms)
{
    Json doc = Json::object();
    doc["b"] = "é";
    doc["a"] = Json::array({1, 2.0, Json::object({{"z", 1}, {"y", 2}})});
    EXPECT_EQ(dump_line(doc), R"({"b": "é", "a": [1, 2.0, {"z": 1, "y": 2}]})");
    EXPECT_EQ(dump_line_sorted(doc), R"({"a": [1, 2.0, {"y": 2, "z": 1}], "b": "é"})");
    // U+1F600 does not fit in 16 bits, so the ASCII form has to write it as the surrogate pair
    // d83d, de00.
    EXPECT_EQ(dump_line_ascii(Json::array({"é中\U0001F600", 5, true, nullptr})),
              R"(["\u00e9\u4e2d\ud83d\ude00", 5, true, null])");
    EXPECT_EQ(dump_line(Json::object()), "{}");
    EXPECT_EQ(dump_line(Json::array()), "[]");
}

TEST(JsonForm, StrictReadingRefusesWhatIsNotOneCleanValue)
{
    // The last two entries pass their length of 10 explicitly. Built from the bare literal, each
    // would stop at its NUL, and the first of them would shrink to "{}", which is valid.
    const std::string bad[] = {
        "\xEF\xBB\xBF{}",                               // byte-order mark
        "{\"a\": \"\xFF\"}",                            // invalid UTF-8
        "{\"a\": 1",                                    // truncated
        "{} {}",                                        // trailing text
        "",                                             // nothing
        "NaN",                                          // not JSON
        std::string(600, '[') + std::string(600, ']'),  // too deep
        std::string("{}\0garbage", 10),                 // a NUL ends nothing
        std::string("{\"a\": \"\0\"}", 10),             // raw NUL in a string
    };
    for (const std::string& text : bad) {
        JsonReadError error;
        EXPECT_FALSE(parse_strict(text, &error).has_value()) << text.substr(0, 20);
        EXPECT_FALSE(error.message.empty());
    }
    const auto good = parse_strict(R"({"b": 1, "a": [true, 5.0], "b": 2})");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(dump_line(*good), R"({"b": 2, "a": [true, 5.0]})");  // the last duplicate wins
    EXPECT_TRUE((*good)["a"][1].is_number_float());
}

TEST(JsonForm, RoundTripOfTheFileForm)
{
    const auto again = parse_strict(dump_file(sample()));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, sample());
}

}  // namespace
}  // namespace nv
