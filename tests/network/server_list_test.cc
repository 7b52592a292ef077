/*
 * Tests the parsing of the server list. The list is a ";"-separated string of records, each with
 * twelve comma-separated fields in a fixed order, parsed into records with named fields. `toMap`
 * turns one record into a string map whose namecn follows the language flag passed to it. The
 * checks cover the built-in default list, which rows it contains, and which bad records are
 * skipped.
 */
#include "lib/utils/proxy_core/server_list.h"

#include <gtest/gtest.h>

#include <map>

namespace corvelo::proxy_core {
namespace {

TEST(ServerList, DefaultListHasTheGivenShape) {
  auto records = parseServerList(defaultServerListString());
  ASSERT_EQ(records.size(), 25u);
  std::map<std::string, int> groups, types, ports, nums;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    // Uses the comma operator to add to all four tallies in one statement.
    ++groups[r.group], ++types[r.type], ++ports[r.port], ++nums[r.num];
    EXPECT_EQ(r.notcp, "1");
    EXPECT_EQ(r.kcptun, "0");
    EXPECT_EQ(r.shake, "0");
    if (r.type == "2") {
      EXPECT_EQ(r.port, "8888");
      EXPECT_TRUE(r.nameen.ends_with(" Back")) << r.nameen;
    }
  }
  std::map<std::string, int> ids;
  for (const auto& r : records) ++ids[r.id];
  // Each id from 1 to 25 appears exactly once, so the list has no gaps or repeats.
  for (int id = 1; id <= 25; ++id) EXPECT_EQ(ids[std::to_string(id)], 1) << id;
  EXPECT_EQ(groups, (std::map<std::string, int>{{"0", 9}, {"1", 8}, {"2", 8}}));
  EXPECT_EQ(types, (std::map<std::string, int>{{"2", 2}, {"4", 23}}));
  EXPECT_EQ(ports, (std::map<std::string, int>{{"443", 23}, {"8888", 2}}));
  // 19 + 5 + 1 = 25, so every record has num 1, 2 or 4.
  EXPECT_EQ(nums, (std::map<std::string, int>{{"1", 19}, {"2", 5}, {"4", 1}}));
  EXPECT_EQ(records.front().id, "16");
  EXPECT_EQ(records.back().id, "25");
}

TEST(ServerList, DefaultListHoldsTheTellingRows) {
  const std::string& list = defaultServerListString();
  EXPECT_TRUE(
      list.starts_with("16,tw01,2,Taiwan of China 01 Back,中国台湾(超速协议01),0,1,1,2,0,0,8888;"));
  EXPECT_NE(list.find(";1,tw01,2,Taiwan of China 01,中国台湾 01,0,1,1,4,0,0,443;"),
            std::string::npos);
  EXPECT_NE(list.find(";15,hk03,4,Hong Kong Of China 03,中国香港 03,2,1,5,4,0,0,443;"),
            std::string::npos);
  EXPECT_TRUE(list.ends_with(";25,fr01,1,France,法国,1,1,9,4,0,0,443"));
}

TEST(ServerList, MapFollowsTheLanguage) {
  auto records = parseServerList(defaultServerListString());
  // With false, namecn holds the English name. The map has 13 keys and no "domain", which the
  // manager adds later.
  auto english = records.front().toMap(false);
  EXPECT_EQ(english["id"], "16");
  EXPECT_EQ(english["namecn"], "Taiwan of China 01 Back");
  EXPECT_EQ(english["nameen"], "Taiwan of China 01 Back");
  EXPECT_EQ(english["flagImg"], "tw");
  EXPECT_EQ(english.size(), 13u);
  EXPECT_FALSE(english.contains("domain"));
  auto chinese = records.front().toMap(true);
  EXPECT_EQ(chinese["namecn"], "中国台湾(超速协议01)");
  EXPECT_EQ(chinese["nameen"], "Taiwan of China 01 Back");
}

TEST(ServerList, OddRecordsAreSkipped) {
  struct Case {
    const char* list;
    std::vector<std::string> ids;
  };
  // An empty record between ";;" is skipped, and so is a record with eleven fields. A
  // two-character suffix such as "cc" is accepted, but a one-character or empty one drops the
  // record.
  const Case cases[] = {
      {"1,aa01,1,A,甲,0,1,1,4,0,0,443;", {"1"}},  // trailing ";"
      {"1,aa01,1,A,甲,0,1,1,4,0,0,443;;2,bb01,1,B,乙,1,1,1,4,0,0,443", {"1", "2"}},
      {"1,aa01,1,A,甲,0,1,1,4,0,0;2,bb01,1,B,乙,1,1,1,4,0,0,443", {"2"}},  // eleven fields
      {"1,a,1,A,甲,0,1,1,4,0,0,443;2,,1,B,乙,1,1,1,4,0,0,443", {}},        // short suf
      {"3,cc,1,C,丙,0,1,1,4,0,0,443,extra", {"3"}},                        // extra field ignored
      {"", {}},
      {"garbage", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& r : parseServerList(c.list)) ids.push_back(r.id);
    EXPECT_EQ(ids, c.ids) << c.list;
  }
}

TEST(ServerList, FieldsStayInOrder) {
  // `at` throws when nothing parsed, so a parse failure fails the test instead of reading out of
  // range.
  auto r = parseServerList("7,de05,3,Germany,德国,2,1,9,4,1,1,8443").at(0);
  EXPECT_EQ(r.id, "7");
  EXPECT_EQ(r.suf, "de05");
  EXPECT_EQ(r.num, "3");
  EXPECT_EQ(r.nameen, "Germany");
  EXPECT_EQ(r.namecn, "德国");
  EXPECT_EQ(r.group, "2");
  EXPECT_EQ(r.notcp, "1");
  EXPECT_EQ(r.flag, "9");
  EXPECT_EQ(r.type, "4");
  EXPECT_EQ(r.kcptun, "1");
  EXPECT_EQ(r.shake, "1");
  EXPECT_EQ(r.port, "8443");
}

}  // namespace
}  // namespace corvelo::proxy_core
