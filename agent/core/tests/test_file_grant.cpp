// Which paths a request may name: the user's choices in the dialogs and the configured folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/file_grant.h"
#include "platform/testing/temp_machine.h"

namespace {

using tarnwick::FileGrants;

// The caller the grants were made for: a local program.
const std::string kLocal;
using tarnwick::FileUse;

// Lays out one tree of files, links and settings per test. SetUp runs anew for each test on a
// machine_ of its own, so a test may rewrite cfg_ or replace a file without disturbing the others.
class FileGrantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_ = machine_.scratch();
    // The names are near misses on purpose: dir2 begins with the granted name dir, and notrusted
    // ends with the configured name trusted, so comparing paths as bare text would grant too much.
    for (const char* f :
         {"chosen/a.txt", "chosen/other.txt", "chosen/sub/c.txt", "dir/x.txt", "dir/sub/y.txt",
          "dir2/z.txt", "other/b.txt", "trusted/t.txt", "trusted2/t.txt", "notrusted/t.txt"})
      machine_.writeFile(s_ + "/" + f, "content");
    // Leads from the folder that tests grant to a file nobody grants, so the path looks inside
    // while its target is outside.
    std::filesystem::create_symlink(s_ + "/other/b.txt", s_ + "/dir/link.txt");
    // Links inside a granted folder: to a file beside them, to nowhere, to a folder outside, and
    // to themselves.
    std::filesystem::create_symlink(s_ + "/dir/x.txt", s_ + "/dir/inner-link.txt");
    // other/never.txt is never created. A write through this link would create it outside the
    // granted folder, so the link must not pass as a new file of dir.
    std::filesystem::create_symlink(s_ + "/other/never.txt", s_ + "/dir/dangling.txt");
    std::filesystem::create_symlink(s_ + "/other", s_ + "/dir/outside");
    // A link to itself has no final target, so resolving it fails instead of ending at a file.
    std::filesystem::create_symlink(s_ + "/dir/loop", s_ + "/dir/loop");
    // The same trap in the folder of a chosen file, where names not yet taken are granted for
    // writing.
    std::filesystem::create_symlink(s_ + "/other/never.txt", s_ + "/chosen/dangling.txt");
    machine_.writeFile(machine_.root() + "/drive_c/users/Someone/Doc.txt", "content");
    // The list mixes what a hand-edited setting may hold: blanks around an entry, a relative
    // folder, an empty entry and a closing slash. The two absolute folders must still count.
    cfg_ = machine_.writeFile(
        s_ + "/cfg.ini",
        "[FILE]\r\nTRUSTEDDIRS= " + s_ + "/trusted ; relative\\dir;;" + s_ + "/trusted2/\r\n");
  }

  platform::testing::TempMachine machine_;
  std::string s_, cfg_;
};

// Makes every grant first, then runs one table of paths against them, so a refused row also shows
// that no other grant reaches that path.
TEST_F(FileGrantTest, OnlyChosenFilesTheirFolderForNewFilesChosenFoldersAndTrustedFolders) {
  FileGrants grants(cfg_);
  // One chosen file gives two rights: a.txt itself for reading and writing, and names not yet
  // present in chosen for writing only. Its existing neighbour other.txt stays closed, as does the
  // subfolder.
  grants.GrantChosenFile(s_ + "/chosen/a.txt", kLocal);
  grants.GrantChosenFolder(s_ + "/dir", kLocal);
  // Spelt in lower case while the disk has Someone/Doc.txt, so the grant and later checks must
  // meet in the spelling found on disk.
  grants.GrantChosenFile("C:\\Users\\someone\\doc.txt", kLocal);
  // Nothing is granted by what cannot be a choice.
  grants.GrantChosenFile(s_ + "/other", kLocal);             // a folder
  grants.GrantChosenFolder(s_ + "/other/b.txt", kLocal);     // a file
  grants.GrantChosenFile("other/b.txt", kLocal);             // relative
  grants.GrantChosenFolder(s_ + "/missing-folder", kLocal);  // not there

  const struct {
    std::string path;
    FileUse use;
    bool granted;
    std::string normalised;  // when granted; empty: the path itself
  } cases[] = {
      {s_ + "/chosen/a.txt", FileUse::kRead, true, ""},
      {s_ + "/chosen/a.txt", FileUse::kWrite, true, ""},
      {s_ + "/chosen/new.txt", FileUse::kWrite, true, ""},
      {s_ + "/chosen/new.txt", FileUse::kRead, false, ""},
      {s_ + "/chosen/other.txt", FileUse::kRead, false, ""},
      {s_ + "/chosen/other.txt", FileUse::kWrite, false, ""},
      {s_ + "/chosen/sub/new.txt", FileUse::kWrite, false, ""},
      {s_ + "/chosen/sub/c.txt", FileUse::kRead, false, ""},
      {s_ + "/dir/x.txt", FileUse::kRead, true, ""},
      {s_ + "/dir/x.txt", FileUse::kWrite, true, ""},
      {s_ + "/dir/sub/y.txt", FileUse::kRead, true, ""},
      {s_ + "/dir/new.txt", FileUse::kWrite, true, ""},
      // A granted folder grants a file that is not there for reading too: reading it fails.
      {s_ + "/dir/new.txt", FileUse::kRead, true, ""},
      {s_ + "/trusted/new.txt", FileUse::kRead, true, ""},
      {s_ + "/dir/./sub/../x.txt", FileUse::kRead, true, s_ + "/dir/x.txt"},
      {s_ + "/dir", FileUse::kRead, false, ""},
      {s_ + "/dir/sub", FileUse::kWrite, false, ""},
      {s_ + "/dir2/z.txt", FileUse::kRead, false, ""},
      {s_ + "/dir/../other/b.txt", FileUse::kRead, false, ""},
      {s_ + "/dir/link.txt", FileUse::kRead, false, ""},
      {s_ + "/dir/link.txt", FileUse::kWrite, false, ""},
      {s_ + "/dir/inner-link.txt", FileUse::kRead, true, s_ + "/dir/x.txt"},
      {s_ + "/dir/dangling.txt", FileUse::kWrite, false, ""},
      {s_ + "/dir/dangling.txt", FileUse::kRead, false, ""},
      {s_ + "/chosen/dangling.txt", FileUse::kWrite, false, ""},
      {s_ + "/dir/outside/b.txt", FileUse::kRead, false, ""},
      {s_ + "/dir/outside/new.txt", FileUse::kWrite, false, ""},
      {s_ + "/dir/loop", FileUse::kWrite, false, ""},
      {s_ + "/dir/sub/../../other/new.txt", FileUse::kWrite, false, ""},
      {s_ + "/dir/missing/new.txt", FileUse::kWrite, false, ""},
      {s_ + "/trusted/t.txt", FileUse::kRead, true, ""},
      {s_ + "/trusted/new.txt", FileUse::kWrite, true, ""},
      {s_ + "/trusted2/t.txt", FileUse::kRead, true, ""},
      {s_ + "/notrusted/t.txt", FileUse::kRead, false, ""},
      {"c:\\USERS\\someone\\DOC.TXT", FileUse::kRead, true,
       machine_.root() + "/drive_c/users/Someone/Doc.txt"},
      {"C:/users/someone/new.txt", FileUse::kWrite, true,
       machine_.root() + "/drive_c/users/Someone/new.txt"},
      {"chosen/a.txt", FileUse::kRead, false, ""},
      {"\\chosen\\a.txt", FileUse::kRead, false, ""},
      {"C:a.txt", FileUse::kRead, false, ""},
      {"", FileUse::kRead, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.use == FileUse::kRead ? " read" : " write"));
    // A marker no path can equal: after a refusal it must still be there, which shows that Check
    // writes its output only when it grants.
    std::string normalised = "unchanged";
    EXPECT_EQ(grants.Check(c.path, c.use, kLocal, &normalised), c.granted);
    if (c.granted) {
      EXPECT_EQ(normalised, c.normalised.empty() ? c.path : c.normalised);
    } else {
      EXPECT_EQ(normalised, "unchanged");
    }
  }
}

// What is no regular file is never handed on, even inside a granted folder: a FIFO's open would
// hold the worker until someone writes to it, a device's may do anything.
TEST_F(FileGrantTest, OnlyRegularFilesAreGranted) {
  // mkfifo only makes the node and opens nothing, so the test itself cannot block on it.
  ASSERT_EQ(::mkfifo((s_ + "/dir/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((s_ + "/chosen/fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(s_ + "/dir/fifo", s_ + "/dir/fifo-link");
  std::filesystem::create_symlink("/dev/zero", s_ + "/dir/device-link");
  FileGrants grants(cfg_);
  grants.GrantChosenFolder(s_ + "/dir", kLocal);
  // Names the FIFO outright as the chosen file, so its refusal below shows that even a direct
  // choice does not lift the rule.
  grants.GrantChosenFile(s_ + "/chosen/fifo", kLocal);
  grants.GrantChosenFile(s_ + "/chosen/a.txt", kLocal);
  for (const std::string& path :
       {s_ + "/dir/fifo", s_ + "/dir/fifo-link", s_ + "/dir/device-link", s_ + "/chosen/fifo"}) {
    for (FileUse use : {FileUse::kRead, FileUse::kWrite}) {
      SCOPED_TRACE(path + (use == FileUse::kRead ? " read" : " write"));
      std::string normalised;
      EXPECT_FALSE(grants.Check(path, use, kLocal, &normalised));
    }
  }
  // The regular files beside them are served as before.
  std::string normalised;
  EXPECT_TRUE(grants.Check(s_ + "/dir/x.txt", FileUse::kRead, kLocal, &normalised));
  EXPECT_TRUE(grants.Check(s_ + "/chosen/a.txt", FileUse::kWrite, kLocal, &normalised));
}

TEST_F(FileGrantTest, TheTrustedFoldersAreReadAtEveryCheck) {
  FileGrants grants(machine_.scratch() + "/no-such-cfg.ini");
  std::string normalised;
  EXPECT_FALSE(grants.Check(s_ + "/trusted/t.txt", FileUse::kRead, kLocal, &normalised));
  FileGrants configured(cfg_);
  EXPECT_TRUE(configured.Check(s_ + "/trusted/t.txt", FileUse::kRead, kLocal, &normalised));
  // Empties the setting under a living object. The next check must refuse what the last one
  // granted, which a list kept from construction would not do.
  machine_.writeFile(cfg_, "[FILE]\r\nTRUSTEDDIRS=\r\n");
  EXPECT_FALSE(configured.Check(s_ + "/trusted/t.txt", FileUse::kRead, kLocal, &normalised));
}

TEST_F(FileGrantTest, WhatADialogGrantedServesOnlyTheCallerThatOpenedIt) {
  FileGrants grants(cfg_);
  const std::string pageA = "https://a.example", pageB = "https://b.example";
  grants.GrantChosenFile(s_ + "/chosen/a.txt", pageA);
  grants.GrantChosenFolder(s_ + "/dir", pageA);
  // z.txt is an ordinary file that any named caller could be granted, so its refusal below, even
  // to "null" itself, comes from the caller alone.
  grants.GrantChosenFile(s_ + "/dir2/z.txt", "null");  // an anonymous page earns nothing
  std::string normalised;
  for (const std::string& caller : {pageA, pageB, kLocal, std::string("null")}) {
    SCOPED_TRACE(caller);
    const bool mine = caller == pageA;
    EXPECT_EQ(grants.Check(s_ + "/chosen/a.txt", FileUse::kRead, caller, &normalised), mine);
    EXPECT_EQ(grants.Check(s_ + "/chosen/new.txt", FileUse::kWrite, caller, &normalised), mine);
    EXPECT_EQ(grants.Check(s_ + "/dir/x.txt", FileUse::kWrite, caller, &normalised), mine);
    EXPECT_FALSE(grants.Check(s_ + "/dir2/z.txt", FileUse::kRead, caller, &normalised));
    // The configured folders serve every caller.
    EXPECT_TRUE(grants.Check(s_ + "/trusted/t.txt", FileUse::kRead, caller, &normalised));
  }
}

TEST_F(FileGrantTest, AFileIsItselfUnderEveryName) {
  // A hard link is a second name for one file, so path text cannot tell. Nor can contents: z.txt
  // holds the same text as x.txt and must still count as different.
  std::filesystem::create_hard_link(s_ + "/dir/x.txt", s_ + "/dir/hard.txt");
  EXPECT_TRUE(tarnwick::SameFile(s_ + "/dir/x.txt", s_ + "/dir/x.txt"));
  EXPECT_TRUE(tarnwick::SameFile(s_ + "/dir/x.txt", s_ + "/dir/hard.txt"));
  EXPECT_FALSE(tarnwick::SameFile(s_ + "/dir/x.txt", s_ + "/dir2/z.txt"));
  EXPECT_FALSE(tarnwick::SameFile(s_ + "/dir/x.txt", s_ + "/dir/new.txt"));
}

TEST_F(FileGrantTest, AnOutputTakesTheDestinationsPlaceOnlyWhenCommitted) {
  // Sets a mode that a newly created file would hardly get by itself, so the check at the end can
  // tell that the replacement took over the destination's mode.
  const std::string destination = s_ + "/dir/x.txt";
  ::chmod(destination.c_str(), 0640);
  {
    // The inner block ends without Commit, so the output's destructor has to discard the
    // half-written file.
    tarnwick::OutputFile output;
    ASSERT_TRUE(output.Open(destination));
    // Staying in the destination's folder keeps both names on one file system, where a rename can
    // swap the file in one step.
    EXPECT_EQ(std::filesystem::path(output.path()).parent_path(), s_ + "/dir");
    std::ofstream(output.path()) << "half";
  }
  // Given up: the destination is as it was and nothing is left beside it.
  EXPECT_EQ(platform::testing::TempMachine::readFile(destination), "content");
  const auto count = [&] {
    return std::distance(std::filesystem::directory_iterator(s_ + "/dir"),
                         std::filesystem::directory_iterator());
  };
  // Counted while no output is open. An equal count after Commit means the working file took over
  // the name x.txt and did not stay as an extra entry.
  const auto before = count();
  tarnwick::OutputFile output;
  ASSERT_TRUE(output.Open(destination));
  std::ofstream(output.path()) << "whole";
  EXPECT_EQ(platform::testing::TempMachine::readFile(destination), "content");
  ASSERT_TRUE(output.Commit());
  EXPECT_EQ(platform::testing::TempMachine::readFile(destination), "whole");
  EXPECT_EQ(count(), before);
  struct stat st;
  ASSERT_EQ(::stat(destination.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions, so 0100640 compares
  // as 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Open does not make missing folders: with no folder to hold the working file, it reports
  // failure.
  EXPECT_FALSE(tarnwick::OutputFile().Open(s_ + "/missing-folder/x.txt"));
}

}  // namespace
