// What the app writes for the user stays the user's: folders 0700 and files 0600, whatever the
// umask, and what an earlier version left readable is narrowed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fixtures/scoped_umask.h"
#include "fixtures/temp_dir.h"
#include "lib/services/database/conversation_aside.h"
#include "lib/services/database/notebook_store.h"
#include "lib/services/prompts/prompt_library.h"
#include "lib/utils/private_paths.h"
#include "lib/utils/proxy_core/config_writer.h"
#include "lib/utils/settings_file.h"

namespace corvelo {
namespace {

namespace fs = std::filesystem;

// lstat reports a symlink's own mode, not its target's, and the mask keeps the permission, setuid,
// setgid and sticky bits while dropping the file-type bits, so the result compares directly with
// 0700 or 0600. If lstat fails, the expectation records it and the zeroed struct yields 0, which
// then fails the mode check too.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

using testing::ScopedUmask;

// Under 022, modes left to the umask would come out 0755 and 0644; under 000 they would be 0777
// and 0666. Seeing 0700 and 0600 under both shows the modes are set explicitly.
constexpr mode_t kUmasks[] = {022, 000};

TEST(PrivateModes, EveryFolderAndFileTheAppWritesIsTheUsersAlone) {
  for (mode_t mask : kUmasks) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    ScopedUmask scoped(mask);
    // A new folder on each pass, so the second umask is tested on files it makes itself rather
    // than on ones the first pass already left narrowed.
    testing::TempDir dir;
    const fs::path support = dir / "share" / "com.corvelo.corvelo";
    makePrivateFolder(support);

    database::NotebookStore store;
    store.initialize(support.string());
    store.createLocalNotebook("Work");
    store.closeCurrentDatabase();
    const fs::path notebooks = support / "corvelo" / "conversations";
    const std::string aside = database::keepConversationTextAside(notebooks.string(), "Work",
                                                                  "note", "text", 1);
    const fs::path prompts = support / "prompts";
    makePrivateFolder(prompts);
    PromptLibrary::writePromptFile(prompts, "Letter", "Dear", "");
    proxy_core::writeFileAtomically(support / "defCfg.conf", "debug 0\n");
    makePrivateFolder(support / "rules");
    proxy_core::writeFileAtomically(support / "rules" / "Mine.txt", "DOMAIN,a.b,DIRECT\n");
    ASSERT_TRUE(SettingsFile::write(support / "settings.json", "{}"));

    // The parent "share" is checked too: it is made on the way by makePrivateFolder(support) and
    // must be 0700 as well, not only the last folder.
    for (const fs::path& folder : {dir / "share", support, support / "corvelo", notebooks,
                                   fs::path(aside).parent_path(), prompts, support / "rules"})
      EXPECT_EQ(modeOf(folder), 0700u) << folder;
    // Default.covdata is expected although only "Work" was created, because initialize makes the
    // default notebook.
    for (const fs::path& file :
         {notebooks / "Default.covdata", notebooks / "Work.covdata", fs::path(aside),
          prompts / "Letter.txt", support / "defCfg.conf", support / "rules" / "Mine.txt",
          support / "settings.json"})
      EXPECT_EQ(modeOf(file), 0600u) << file;
    // The PAC script is fetched by the browser anyway and may stay readable.
    proxy_core::writeFileAtomically(support / "auto.pac", "function FindProxyForURL() {}",
                                    proxy_core::kReadableConfigMode);
    // The readable mode is passed explicitly, so it also comes out 0644 under umask 000, not 0666.
    EXPECT_EQ(modeOf(support / "auto.pac"), 0644u);
  }
}

TEST(PrivateModes, WhatAnEarlierVersionLeftReadableIsNarrowed) {
  testing::TempDir dir;
  const fs::path support = dir / "support";
  fs::create_directories(support / "corvelo" / "conversations");
  // Mode 0755 stands for what an earlier version left behind.
  for (const fs::path& folder : {support, support / "corvelo", support / "corvelo" / "conversations"})
    fs::permissions(folder, fs::perms(0755));
  const fs::path notebook = support / "corvelo" / "conversations" / "Default.covdata";
  for (const fs::path& file : {notebook, support / "Default.acl", support / "auto.pac"}) {
    std::ofstream(file) << "x";
    fs::permissions(file, fs::perms(0644));
  }
  std::ofstream(dir / "outside") << "x";
  fs::permissions(dir / "outside", fs::perms(0644));
  fs::create_symlink(dir / "outside", support / "link");

  // Worked count: 3 folders plus Default.covdata and Default.acl make 5. auto.pac is excluded by
  // the list, and the link is neither counted nor followed to "outside".
  EXPECT_EQ(private_files::narrowTree(support.string(), {"auto.pac"}), 5);
  for (const fs::path& folder : {support, support / "corvelo", support / "corvelo" / "conversations"})
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  EXPECT_EQ(modeOf(notebook), 0600u);
  EXPECT_EQ(modeOf(support / "Default.acl"), 0600u);
  EXPECT_EQ(modeOf(support / "auto.pac"), 0644u) << "left readable";
  EXPECT_EQ(modeOf(dir / "outside"), 0644u) << "a link is not followed";
  // Running it a second time changes nothing, so calling it on every start is harmless once the
  // tree is narrow.
  EXPECT_EQ(private_files::narrowTree(support.string(), {"auto.pac"}), 0)
      << "nothing left to narrow";
}

TEST(PrivateModes, AFolderThatCannotBeMadeSaysWhichOne) {
  testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  try {
    // The path runs through a regular file, so creation fails with ENOTDIR. The error names the
    // folder that was asked for, not the file component that got in the way.
    makePrivateFolder(dir / "file" / "inner");
    ADD_FAILURE() << "made a folder below a file";
  } catch (const PathError& e) {
    EXPECT_EQ(e.kind(), PathKind::folder);
    EXPECT_EQ(e.path1(), dir / "file" / "inner");
    EXPECT_EQ(e.code(), std::errc::not_a_directory);
  }
}

}  // namespace
}  // namespace corvelo
