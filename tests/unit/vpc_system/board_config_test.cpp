#include "vpc/board_config.h"

#include <gtest/gtest.h>

namespace {

using vpc::BoardConfig;
using vpc::ParseBoardConfig;

// The comparison with BoardConfig{} alone would not notice a changed default, as both sides would
// change together, so the literal values after it pin the defaults themselves. Tests elsewhere
// lean on them, for instance on the flash size of 0x100000.
TEST(BoardConfig, EmptyObjectIsTheDefaultBoard) {
  std::string error;
  const auto c = ParseBoardConfig("{}", error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(*c, BoardConfig{});
  EXPECT_EQ(c->FlashSize(), 0x100000u);
  EXPECT_EQ(c->sectors.size(), 16u);
  ASSERT_TRUE(c->mp_processors);
  EXPECT_EQ(c->mp_processors->size(), 2u);
  EXPECT_EQ(c->cpu_vendor, "GenuineIntel");
  EXPECT_TRUE(c->board_id);
  EXPECT_EQ(c->recovery, vpc::RecoverySwitch::kNormal);
}

TEST(BoardConfig, WrittenTextReadsBackTheSameBoard) {
  BoardConfig c;
  c.board_id = std::nullopt;
  c.recovery = vpc::RecoverySwitch::kNotReported;
  c.release_limit = 0x41150000u;
  c.mp_processors = std::nullopt;
  c.identity_block = vpc::IdentityBlock{2, "ACME", true};
  c.zirava_lock = vpc::ZiRavaLock{0x26, 1};
  c.api_header = vpc::ApiHeaderState::kBadChecksum;
  c.sectors = {0x8000, 0x8000, 0x10000};
  c.sector_fail = vpc::SectorFault{2, 3, 0x1234};
  c.power_off_after_sector = 1;
  c.nvram_error = 5;
  c.diskette_change = vpc::DisketteChange{4, "CMOSCONF.OMF", "OTHER"};
  c.nvram_size = 0xFFF8F;  // the largest whose image fits the configuration work area
  c.fixed_clock = "2024-02-29T23:59:58";
  c.flash_zirava_settings = vpc::ZiRavaSettings{0x100, 0x00};
  std::string error;
  const auto back = ParseBoardConfig(vpc::BoardConfigToJson(c), error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, c);
}

// Numbers may be written as JSON numbers or as hex strings with either 0x or 0X, and both forms
// may be mixed in one array. 1665 is 0x681, and 131072 is 0x20000, so the two sectors add up to a
// flash of 0x40000. A null identity_block removes a block that the default board has.
TEST(BoardConfig, HexTextsNumbersAndNull) {
  std::string error;
  const auto c = ParseBoardConfig(
      R"({"board_id": "0x12345678", "bios_release": 1091963392, "release_limit": "0X41150000",
          "mp_processors": ["0x0686", 1665], "zirava_lock": {"version": "0x26", "state": 0},
          "identity_block": null, "sectors": ["0x20000", 131072]})",
      error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->board_id, 0x12345678u);
  EXPECT_EQ(c->bios_release, 1091963392u);
  EXPECT_EQ(c->release_limit, 0x41150000u);
  EXPECT_EQ(*c->mp_processors, (std::vector<uint32_t>{0x686, 0x681}));
  EXPECT_EQ(c->zirava_lock->version, 0x26);
  EXPECT_FALSE(c->identity_block);
  EXPECT_EQ(c->FlashSize(), 0x40000u);
}

// One well-formed JSON text with a single bad knob. The field is a path: a dot leads into a nested
// object and [n], counted from 0, picks an array element.
struct BadCase {
  const char* json;
  const char* field;  // the error must name it
};

class BoardConfigRefuses : public testing::TestWithParam<BadCase> {};

// The colon after the field is part of the search, so the path must match to its end: an error
// about sectors[1] does not satisfy a case that expects sectors, nor board_idd one that expects
// board_id.
TEST_P(BoardConfigRefuses, NamingTheField) {
  std::string error;
  EXPECT_FALSE(ParseBoardConfig(GetParam().json, error));
  EXPECT_NE(error.find(std::string("board.json: ") + GetParam().field + ":"), std::string::npos)
      << error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoardConfigRefuses,
    testing::Values(
        BadCase{R"({"board_idd": 1})", "board_idd"},  // unknown knob
        BadCase{R"({"board_id": true})", "board_id"},
        BadCase{R"({"board_id": "12345678"})", "board_id"},  // hex needs 0x
        BadCase{R"({"board_id": "0x1G"})", "board_id"},
        BadCase{R"({"board_id": "0x100000000"})", "board_id"},
        BadCase{R"({"board_id": -1})", "board_id"}, BadCase{R"({"recovery": "on"})", "recovery"},
        BadCase{R"({"flash_protect": 1})", "flash_protect"},
        BadCase{R"({"cpu_vendor": "Intel"})", "cpu_vendor"},
        BadCase{R"({"cpu_platform_id": 8})", "cpu_platform_id"},
        BadCase{R"({"ram_mb": 8})", "ram_mb"},
        BadCase{R"({"bios_date": "2026-12-21"})", "bios_date"},
        BadCase{R"({"bios_date": "13/01/26"})", "bios_date"},
        BadCase{R"({"identity_block": {"type": 1, "colour": 2}})", "identity_block.colour"},
        BadCase{R"({"identity_block": {"type": 256}})", "identity_block.type"},
        BadCase{R"({"mp_processors": "0x683"})", "mp_processors"},
        BadCase{R"({"mp_processors": ["0x683", "x"]})", "mp_processors[1]"},
        BadCase{R"({"mp_disabled": [2]})", "mp_disabled[0]"},
        BadCase{R"({"mp_disabled": 1})", "mp_disabled"},
        BadCase{R"({"zirava_lock": {"version": 300}})", "zirava_lock.version"},
        BadCase{R"({"api_header": "broken"})", "api_header"},
        BadCase{R"({"sectors": []})", "sectors"},
        BadCase{R"({"sectors": [4096,4096,4096,4096,4096,4096,4096,4096,4096,4096,4096,4096,
                                4096,4096,4096,4096,4096]})",
                "sectors"},
        BadCase{R"({"sectors": [65536, 5000]})", "sectors[1]"},
        BadCase{R"({"nvram_size": "0x200000"})", "nvram_size"},
        // Its image would not fit the utility's configuration work area.
        BadCase{R"({"nvram_size": "0xFFF90"})", "nvram_size"},
        BadCase{R"({"sectors": [65536, 65536], "sector_fail": {"sector": 2}})",
                "sector_fail.sector"},
        BadCase{R"({"sector_fail": {"sector": 0, "status": 0}})", "sector_fail.status"},
        BadCase{R"({"sectors": [65536], "power_off_after_sector": 1})", "power_off_after_sector"},
        BadCase{R"({"sectors": ["0x4000000", "0x10000"]})", "sectors"},
        BadCase{R"({"power_off_after_programming": 0})", "power_off_after_programming"},
        BadCase{R"({"nvram_error": 8})", "nvram_error"},
        BadCase{R"({"diskette_change": {"open": 0, "file": "A.OMF", "from": "B.OMF"}})",
                "diskette_change.open"},
        BadCase{R"({"diskette_change": {"open": 1, "file": "C:\\A.OMF", "from": "B.OMF"}})",
                "diskette_change.file"},
        BadCase{R"({"diskette_change": {"open": 1, "file": "A.OMF", "from": "LONGNAME1.OMF"}})",
                "diskette_change.from"},
        BadCase{R"({"diskette_change": {"open": 1, "file": "A.OMF"}})", "diskette_change"},
        BadCase{R"({"diskette_change": {"file": "A.OMF", "from": "B", "when": 2}})",
                "diskette_change.when"},
        BadCase{R"({"fixed_clock": "2024-02-30T00:00:00"})", "fixed_clock"},
        BadCase{R"({"fixed_clock": "2024-01-01 10:00:00"})", "fixed_clock"},
        BadCase{R"({"fixed_clock": "1979-12-31T23:59:59"})", "fixed_clock"},
        BadCase{R"({"flash_zirava_settings": {"offset": "0xFFFF0"}})",
                "flash_zirava_settings.offset"}));

// An array is valid JSON, so this error carries no line or column, unlike the syntax errors below.
TEST(BoardConfig, NotAnObject) {
  std::string error;
  EXPECT_FALSE(ParseBoardConfig("[]", error));
  EXPECT_EQ(error, "board.json: must be a JSON object");
}

// Where the text goes wrong, in the operator's terms: line, column (in
// characters) and what was expected there.
struct TextFault {
  const char* json;
  const char* error;
};

class BoardConfigTextFault : public testing::TestWithParam<TextFault> {};

// The whole message is compared, so any change to the parser's wording or to its way of counting
// columns has to be made in the table too.
TEST_P(BoardConfigTextFault, NamesLineColumnAndWhatWasExpected) {
  std::string error;
  EXPECT_FALSE(ParseBoardConfig(GetParam().json, error));
  EXPECT_EQ(error, std::string("board.json: ") + GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoardConfigTextFault,
    testing::Values(
        TextFault{"", "line 1, column 1: expected a value, found the end of the text"},
        TextFault{"{\"ram_mb\": 64",
                  "line 1, column 14: expected ',' or '}', found the end of the text"},
        TextFault{"{\n  \"ram_mb\": 64,\n}",
                  "line 3, column 1: expected a key in double quotes, found '}'"},
        TextFault{"{\"ram_mb\" 64}", "line 1, column 11: expected ':' after the key, found '6'"},
        TextFault{"{\"mp_processors\": [1,]}", "line 1, column 22: expected a value, found ']'"},
        TextFault{"{\"bios_date\": tru}", "line 1, column 15: expected a value, found 't'"},
        TextFault{"{} {}", "line 1, column 4: expected the end of the text, found '{'"},
        TextFault{"{\"maker\u00e9\": 01}", "line 1, column 13: expected ',' or '}', found '1'"},
        TextFault{"{\"ram_mb\": -3E325}", "line 1, column 12: the number -3E325 is too large"},
        TextFault{"{\"cpu_vendor\": \"Genuine\tIntel\"}",
                  "line 1, column 24: expected a control character written as \\u00XX, found "
                  "control character \\u0009"},
        TextFault{"{\"bios_date\": \"\\x41\"}",
                  "line 1, column 17: expected an escape (\\\" \\\\ \\/ \\b \\f \\n \\r \\t "
                  "\\uXXXX), found 'x'"},
        TextFault{"{\"bios_date\": \"\xFF\"}",
                  "line 1, column 16: expected UTF-8 text, found byte 0xFF"},
        TextFault{"{\"bios_date\": \"\\uD800\"}",
                  "line 1, column 22: expected \\u and a low surrogate, found '\"'"},
        TextFault{"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]"
                  "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
                  "line 1, column 65: nested deeper than 64 levels"},
        // A key given twice is refused wherever it stands, however it is spelt.
        TextFault{"{\"ram_mb\": 64,\n \"ram_mb\": 32}",
                  "line 2, column 2: the key \"ram_mb\" appears twice (first at line 1, column 2)"},
        TextFault{"{\"identity_block\": {\"type\": 1, \"type\": 2}}",
                  "line 1, column 32: the key \"type\" appears twice (first at line 1, column 21)"},
        TextFault{"{\"ram_mb\": 64, \"ram\\u005Fmb\": 64}",
                  "line 1, column 16: the key \"ram_mb\" appears twice (first at line 1, column "
                  "2)"}));

// Text from the file reaches a message only with its control characters
// escaped: an escape sequence in a knob name must not reach the terminal.
TEST(BoardConfig, ControlCharactersFromTheFileAreEscapedInMessages) {
  // The doubled backslashes put JSON escapes into the text. The parser decodes them to real
  // control characters, and the message must escape them again. U+009B lies above the ASCII
  // controls and also starts terminal sequences, so checking only for values below 0x20 would miss
  // it.
  struct Case {
    const char* json;
    const char* error;
  };
  for (const Case& c : {
           Case{"{\"colour\\u001B[31m\": 1}", "board.json: colour\\u001B[31m: unknown knob"},
           Case{"{\"recovery\": \"on\\u0007\\u009B\"}",
                "board.json: recovery: \"on\\u0007\\u009B\" is not one of \"normal\", \"set\", "
                "\"not_reported\""},
           Case{"{\"x\\u0000\": 1, \"x\\u0000\": 2}",
                "board.json: line 1, column 16: the key \"x\\u0000\" appears twice (first at line "
                "1, column 2)"},
       }) {
    std::string error;
    EXPECT_FALSE(ParseBoardConfig(c.json, error));
    EXPECT_EQ(error, c.error);
  }
}

// 2000 is a leap year because it divides by 400, and 2001 is not. April ends on the 30th, and hour
// 24 is refused even at exactly midnight.
TEST(ClockText, LeapYearsAndFields) {
  vpc::ClockFields f;
  EXPECT_TRUE(vpc::ParseClockText("2000-02-29T12:34:56", f));
  EXPECT_EQ(f.year, 2000);
  EXPECT_EQ(f.day, 29);
  EXPECT_EQ(f.second, 56);
  EXPECT_FALSE(vpc::ParseClockText("2001-02-29T12:34:56", f));
  EXPECT_FALSE(vpc::ParseClockText("2001-04-31T12:34:56", f));
  EXPECT_FALSE(vpc::ParseClockText("2001-04-30T24:00:00", f));
}

}  // namespace
