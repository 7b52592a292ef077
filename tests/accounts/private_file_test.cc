/*
 * Tests the owner-only file helpers and the multipart form builder by their effects.
 * readPrivateFile, writePrivateFile and removePrivateFile work on real files in a temporary
 * folder, and the tests check permission bits, whole replacement and how non-regular files are
 * handled. buildMultipartForm's output is posted to a local BackendStandin server, whose parsed
 * fields are compared with the originals.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include "fixtures/backend_standin.h"
#include "fixtures/temp_dir.h"
#include "lib/services/backend/multipart_form.h"
#include "lib/services/backend/private_file.h"

namespace corvelo {
namespace {

// Masks to the nine permission bits so that file-type bits do not spoil a comparison with 0600. A
// failed stat is reported, and the zeroed mode it returns then fails the caller's check too.
mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(PrivateFile, WrittenForTheOwnerAloneAndReplacedWhole) {
  testing::TempDir dir;
  auto path = dir / "sub" / "session.json";
  // The parent folder "sub" does not exist yet, so this read finds nothing and the write that
  // follows has to create the folder.
  EXPECT_FALSE(readPrivateFile(path));
  writePrivateFile(path, "first");
  EXPECT_EQ(modeOf(path), 0600u);
  writePrivateFile(path, "second");
  EXPECT_EQ(readPrivateFile(path), "second");
  EXPECT_EQ(modeOf(path), 0600u);
  // No temporary file is left beside it.
  auto entries = std::distance(std::filesystem::directory_iterator(path.parent_path()),
                               std::filesystem::directory_iterator());
  // The file must be the only entry, so any temporary used to replace the file whole has to be
  // gone by now.
  EXPECT_EQ(entries, 1);
  EXPECT_TRUE(removePrivateFile(path));
  EXPECT_FALSE(readPrivateFile(path));
}

TEST(PrivateFile, AReadableFileIsNarrowedBeforeReading) {
  testing::TempDir dir;
  dir.write("s", "secret");
  ::chmod((dir / "s").c_str(), 0644);
  // The file starts at 0644; the read must return the content and also narrow the mode to 0600.
  EXPECT_EQ(readPrivateFile(dir / "s"), "secret");
  EXPECT_EQ(modeOf(dir / "s"), 0600u);
}

// A FIFO or a folder where the file stands is refused at once; nothing waits on it.
TEST(PrivateFile, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "folder");
  for (const char* name : {"pipe", "folder"})
    EXPECT_THROW(readPrivateFile(dir / name), std::runtime_error) << name;
}

TEST(MultipartForm, FieldsArriveIntactAtAFormParser) {
  testing::BackendStandin standin;
  std::vector<std::pair<std::string, std::string>> fields = {
      {"name", "forgotpwd"}, {"mail", "a@b.c"}, {"note", "line1\r\nline2 \"q\" --x"}, {"empty", ""}};
  // The note field holds CRLF, quotes and a "--" sequence, and "empty" has no value, so the
  // encoding has to survive content that looks like form syntax.
  auto form = buildMultipartForm(fields);
  httplib::Client client("127.0.0.1", standin.port());
  auto res = client.Post("/legacy/sdk/index2.php", form.body, form.contentType.c_str());
  ASSERT_TRUE(res);
  auto calls = standin.legacyCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].multipart);
  for (const auto& [k, v] : fields) EXPECT_EQ(calls[0].fields[k], v) << k;
}

}  // namespace
}  // namespace corvelo
