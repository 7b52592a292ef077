/*
 * Reads the relay server list setting into records and turns each record into the name-keyed map
 * the pages use. Small UTF-8 helpers count and cut text by code point rather than by byte.
 * parseServerList splits the list at ";" into records and at "," into fields, and keeps only
 * records with twelve fields and a suf of at least two characters. toMap then picks the displayed
 * name by language and takes flagImg from the first two characters of suf. defaultServerListString
 * holds the list used when the setting is absent.
 */
#include "lib/utils/proxy_core/server_list.h"

#include "lib/utils/proxy_core/text_split.h"

namespace corvelo::proxy_core {

namespace {

// A UTF-8 continuation byte has the bit pattern 10xxxxxx; any other byte starts a code point.
bool isContinuationByte(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Byte offset just past the first `count` code points of `text`.
size_t offsetAfter(std::string_view text, size_t count) {
  size_t i = 0;
  // Each step passes one lead byte and the continuation bytes after it. Asking for more code
  // points than exist stops at the end: offsetAfter("é", 5) is 2, the whole two-byte text.
  while (i < text.size() && count > 0) {
    ++i;
    while (i < text.size() && isContinuationByte(static_cast<unsigned char>(text[i]))) ++i;
    --count;
  }
  return i;
}

}  // namespace

size_t characterCount(std::string_view text) {
  size_t n = 0;
  // Counts one per lead byte and skips the continuation bytes that follow, so "é" (two bytes)
  // counts 1 and "tw01" counts 4.
  for (size_t i = 0; i < text.size();) {
    ++i;
    while (i < text.size() && isContinuationByte(static_cast<unsigned char>(text[i]))) ++i;
    ++n;
  }
  return n;
}

std::string leadingCharacters(std::string_view text, size_t count) {
  return std::string(text.substr(0, offsetAfter(text, count)));
}

// Users who are not Chinese see nameen under both name keys. flagImg is the first two code points
// of suf, so "tw01" gives "tw".
ServerRecordMap ServerRecord::toMap(bool chineseUser) const {
  return ServerRecordMap{
      {"id", id},
      {"suf", suf},
      {"num", num},
      {"nameen", nameen},
      {"namecn", chineseUser ? namecn : nameen},
      {"group", group},
      {"notcp", notcp},
      {"flag", flag},
      {"type", type},
      {"kcptun", kcptun},
      {"shake", shake},
      {"port", port},
      {"flagImg", leadingCharacters(suf, 2)},
  };
}

std::vector<ServerRecord> parseServerList(std::string_view text) {
  std::vector<ServerRecord> records;
  for (std::string_view piece : splitAll(text, ";")) {
    std::vector<std::string_view> f = splitAll(piece, ",");
    if (f.size() < 12) continue;
    // suf must hold two code points so that flagImg always has two: "x" is dropped and "tw01" is
    // kept.
    if (characterCount(f[1]) < 2) continue;
    records.push_back(ServerRecord{std::string(f[0]), std::string(f[1]), std::string(f[2]),
                                   std::string(f[3]), std::string(f[4]), std::string(f[5]),
                                   std::string(f[6]), std::string(f[7]), std::string(f[8]),
                                   std::string(f[9]), std::string(f[10]), std::string(f[11])});
  }
  return records;
}

// Built once, on the first call, as a function-local static and returned by reference after that.
// Each record's fields follow the order in the comment below.
const std::string& defaultServerListString() {
  // id,suf,num,nameen,namecn,group,notcp,flag,type,kcptun,shake,port
  static const std::string list =
      "16,tw01,2,Taiwan of China 01 Back,中国台湾(超速协议01),0,1,1,2,0,0,8888;"
      "17,us01,1,USA 01 Back,美国(超速协议01),0,1,2,2,0,0,8888;"
      "1,tw01,2,Taiwan of China 01,中国台湾 01,0,1,1,4,0,0,443;"
      "2,us01,2,USA 01,美国 01,0,1,2,4,0,0,443;"
      "3,de01,1,Germany 01,德国 01,0,1,3,4,0,0,443;"
      "4,nl01,1,Netherlands,荷兰,0,1,4,4,0,0,443;"
      "5,ca01,1,Canada,加拿大,0,1,6,4,0,0,443;"
      "6,sg01,2,Singapore 01,新加坡 01,0,1,7,4,0,0,443;"
      "7,hk01,1,Hong Kong Of China 01,中国香港 01,0,1,5,4,0,0,443;"
      "8,uk01,1,United Kingdom 01,英国 01,1,1,8,4,0,0,443;"
      "9,au01,1,Australia,澳大利亚,1,1,10,4,0,0,443;"
      "10,jp01,2,Japan 01,日本 01,1,1,11,4,0,0,443;"
      "11,my01,1,Malaysia,马来西亚,1,1,12,4,0,0,443;"
      "12,in01,1,India,印度,1,1,13,4,0,0,443;"
      "13,br01,1,Brazil,巴西,1,1,14,4,0,0,443;"
      "14,sg02,1,Singapore 02,新加坡 02,1,1,7,4,0,0,443;"
      "15,hk03,4,Hong Kong Of China 03,中国香港 03,2,1,5,4,0,0,443;"
      "18,tw02,1,Taiwan of China 02,中国台湾 02,2,1,1,4,0,0,443;"
      "19,us02,1,USA 02,美国 02,2,1,2,4,0,0,443;"
      "20,jp02,1,Japan 02,日本 02,2,1,11,4,0,0,443;"
      "21,hk02,1,Hong Kong Of China 02,中国香港 02,2,1,5,4,0,0,443;"
      "22,uk02,1,United Kingdom 02,英国 02,2,1,8,4,0,0,443;"
      "23,de02,1,Germany 02,德国 02,2,1,3,4,0,0,443;"
      "24,us03,1,USA 03,美国 03,2,1,2,4,0,0,443;"
      "25,fr01,1,France,法国,1,1,9,4,0,0,443";
  return list;
}

}  // namespace corvelo::proxy_core
