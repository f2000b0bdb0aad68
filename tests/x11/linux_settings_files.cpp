// The desktop platform's files: settings stores and the autostart entry. No display needed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/linux/xdg_autostart.hpp"
#include "platform/linux/xdg_files.hpp"
#include "scratch_folder.hpp"
#include "platform/linux/xdg_settings_store.hpp"

namespace vellumin {
namespace {

namespace fs = std::filesystem;

// Each test gets its own scratch folder as `root`. `store_in` makes an `XdgSettingsStore` whose
// folder provider always returns the given path.
class TempFolder : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch{"shell-files"};

  // Reads the whole file as bytes.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Creates any missing parent folders, then replaces the file's contents.
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // Sorted, so comparisons do not depend on directory order.
  std::vector<std::string> names_in(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  XdgSettingsStore store_in(const fs::path& folder) {
    return XdgSettingsStore([folder]() -> Result<fs::path> { return folder; });
  }

  // `scratch` is declared above, so it is constructed before `root` reads its path.
  fs::path root = scratch.path();
};

using SettingsFiles = TempFolder;

// Loading the same name twice gives the same store object, so a `set` through one is seen through
// the other. A different name gets its own store. `find` returns only stores that were loaded, and
// nothing reaches the disk before a save, not even the folder.
TEST_F(SettingsFiles, OneStorePerFileNameSharedByEveryCaller) {
  auto settings = store_in(root / "org.example.app");
  auto first = settings.load("settings.json");
  auto second = settings.load("settings.json");
  auto other = settings.load("other.json");
  ASSERT_TRUE(first && second && other);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_NE(first->get(), other->get());
  (*first)->set("format", "png");
  EXPECT_EQ((*second)->get("format"), Json("png"));
  EXPECT_FALSE((*other)->has("format"));
  EXPECT_EQ(settings.find("settings.json"), *first);
  EXPECT_EQ(settings.find("never.json"), nullptr);
  // Nothing is written before a save, not even the folder.
  EXPECT_FALSE(fs::exists(root / "org.example.app"));
}

// A missing file, an empty file and a whitespace-only file all load silently as empty stores.
// Nothing is set aside and the missing file is not created.
TEST_F(SettingsFiles, AMissingOrBlankFileGivesAnEmptyStore) {
  auto folder = root / "app";
  write(folder / "empty.json", "");
  write(folder / "blank.json", " \n");
  auto settings = store_in(folder);
  for (const char* name : {"missing.json", "empty.json", "blank.json"}) {
    ::testing::internal::CaptureStderr();
    auto store = settings.load(name);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << name;
    ASSERT_TRUE(store.has_value()) << name << ": " << store.error();
    EXPECT_EQ((*store)->length(), 0u) << name;
  }
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"blank.json", "empty.json"}));
}

// Each broken file loads as an empty store. The file itself is moved, byte for byte, to a name
// beginning "settings.json.unreadable-", with one line on standard error giving the reason. The
// limits are 1 MiB of size (the padded case is 10 MiB) and 128 levels of nesting (the deep case
// has 201).
TEST_F(SettingsFiles, AFileThatCannotBeReadIsSetAsideSaidAndNeverWrittenOver) {
  const std::string hotkeys = R"({"hotkeys": {"region": "F9"}, "recorder": {"micEnabled": false}, "mine": 1)";
  struct Case {
    const char* what;
    std::string text, why;
  } cases[] = {
      {"a trailing comma", hotkeys + ",}", "is not valid JSON"},
      {"an invalid UTF-8 byte", R"({"format": "p)" "\xff" R"(ng"})", "is not valid UTF-8"},
      {"null", "null", "holds null, not a JSON object"},
      {"an array", "[1, 2]", "holds array, not a JSON object"},
      {"10 MB", hotkeys + R"(, "pad": ")" + std::string(10 << 20, 'x') + R"("})", "is larger than 1 MiB"},
      {"too deep", R"({"recorder": )" + std::string(200, '[') + std::string(200, ']') + "}",
       "nests deeper than 128 levels"},
  };
  // Each case gets its own folder (app0, app1, ...) so no case sees another's files.
  int n = 0;
  for (const auto& c : cases) {
    auto folder = root / ("app" + std::to_string(n++));
    write(folder / "settings.json", c.text);
    ::testing::internal::CaptureStderr();
    auto settings = store_in(folder);
    auto store = settings.load("settings.json");
    std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store.has_value()) << c.what << ": " << store.error();
    EXPECT_EQ((*store)->length(), 0u) << c.what;
    // Beside the file, whole, under a name that says why it is there.
    auto names = names_in(folder);
    ASSERT_EQ(names.size(), 1u) << c.what;
    ASSERT_TRUE(names[0].starts_with("settings.json.unreadable-")) << names[0];
    auto aside = folder / names[0];
    EXPECT_EQ(read(aside), c.text) << c.what;
    EXPECT_EQ(said, "[settings] settings.json " + c.why + "; it was moved to " + aside.string() +
                        " and the settings start empty\n");
    // A save writes a new file and leaves the old one where it was put.
    (*store)->set("format", "png");
    ASSERT_TRUE((*store)->save().has_value()) << c.what;
    // A save writes JSON indented by two spaces, with no trailing newline.
    EXPECT_EQ(read(folder / "settings.json"), "{\n  \"format\": \"png\"\n}") << c.what;
    EXPECT_EQ(read(aside), c.text) << c.what;
  }
}

// A save applies only the store's own changes over the file as it is now. The hand edits survive,
// and `hotkeys` is removed because the store removed it.
TEST_F(SettingsFiles, ASaveKeepsWhatChangedInTheFileSinceItWasRead) {
  auto folder = root / "app";
  write(folder / "settings.json",
        R"({"hotkeys": {"region": "F1"}, "format": "png", "recorder": {"micEnabled": true}, "unknown": 1})");
  auto store = *store_in(folder).load("settings.json");
  // Edited by hand while the program runs.
  write(folder / "settings.json",
        R"({"hotkeys": {"region": "F1"}, "format": "png", "recorder": {"micEnabled": false}, "added": "by hand"})");
  store->set("format", "jpeg");
  store->remove("hotkeys");
  ASSERT_TRUE(store->save().has_value());
  auto merged = Json::parse(R"({"format": "jpeg", "recorder": {"micEnabled": false}, "added": "by hand"})");
  EXPECT_EQ(Json::parse(read(folder / "settings.json")), merged);
  // After the save, the store holds the merged result too.
  EXPECT_EQ(store->entries(), merged);

  // Nothing changed here: the file's own edits stay as they are.
  write(folder / "settings.json", R"({"format": "png"})");
  ASSERT_TRUE(store->save().has_value());
  EXPECT_EQ(Json::parse(read(folder / "settings.json")), Json::parse(R"({"format": "png"})"));

  // A file broken since it was read is set aside; what was known of it is saved with the change.
  write(folder / "settings.json", R"({"format": "png",)");
  store->set("showNotifications", false);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(store->save().has_value());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("is not valid JSON; it was moved to "), std::string::npos);
  EXPECT_EQ(Json::parse(read(folder / "settings.json")), Json::parse(R"({"format": "png", "showNotifications": false})"));
  EXPECT_EQ(names_in(folder).size(), 2u);
}

TEST_F(SettingsFiles, ReadsTheStoredSettings) {
  auto folder = root / "app";
  write(folder / "settings.json", R"({"hotkeys": {"region": "CmdOrCtrl+Shift+S"}, "format": "png"})");
  auto store = store_in(folder).load("settings.json");
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ((*store)->get("hotkeys"), Json::parse(R"({"region": "CmdOrCtrl+Shift+S"})"));
  // Keys come back in the file's order.
  EXPECT_EQ((*store)->keys(), (std::vector<std::string>{"hotkeys", "format"}));
}

// A new file is made 0600 and its folder 0700.
TEST_F(SettingsFiles, SaveReplacesTheFileWholeThroughARename) {
  auto folder = root / "config" / "org.example.app";
  auto settings = store_in(folder);
  auto store = *settings.load("settings.json");
  store->set("format", "png");
  ASSERT_TRUE(store->save().has_value());
  struct stat before{};
  ASSERT_EQ(::stat((folder / "settings.json").c_str(), &before), 0);
  EXPECT_EQ(before.st_mode & 0777, 0600u);
  struct stat made{};
  ASSERT_EQ(::stat(folder.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0700u);

  // A reader holding the old file keeps seeing it whole; the name now points at a new file.
  std::ifstream held(folder / "settings.json");
  store->set("recorder", Json::parse(R"({"fps": 30})"));
  ASSERT_TRUE(store->save().has_value());
  struct stat after{};
  ASSERT_EQ(::stat((folder / "settings.json").c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  std::stringstream old_text;
  old_text << held.rdbuf();
  EXPECT_EQ(Json::parse(old_text.str()), Json::parse(R"({"format": "png"})"));
  EXPECT_EQ(Json::parse(read(folder / "settings.json")), Json::parse(R"({"format": "png", "recorder": {"fps": 30}})"));
  // No temporary file is left beside it.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"settings.json"});
}

// A folder at the file's name makes the rename fail. The error names the file, no temporary file
// is left, and the folder stays as it was.
TEST_F(SettingsFiles, AFailedSaveLeavesNoPartOfAFile) {
  auto folder = root / "app";
  auto store = *store_in(folder).load("settings.json");
  // A folder where the file should be: the rename cannot replace it.
  fs::create_directories(folder / "settings.json");
  store->set("format", "png");
  auto saved = store->save();
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("settings.json"), std::string::npos) << saved.error();
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"settings.json"});
  EXPECT_TRUE(fs::is_directory(folder / "settings.json"));
}

// A folder and a FIFO with no writer are both refused with their kind named, without blocking on
// the FIFO, and neither is moved aside.
TEST_F(SettingsFiles, WhatIsNotARegularFileIsRefusedWithoutWaitingOnIt) {
  auto folder = root / "app";
  fs::create_directories(folder / "folder.json");
  // No writer: opening it to read the usual way waits for one for good.
  ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);
  for (auto [name, kind] : {std::pair{"folder.json", "a folder"}, {"fifo.json", "a FIFO"}}) {
    auto store = store_in(folder).load(name);
    ASSERT_FALSE(store.has_value()) << name;
    EXPECT_EQ(store.error(), "cannot read " + (folder / name).string() + ": it is " + kind + ", not a regular file");
  }
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"fifo.json", "folder.json"}));
}

// The settings folder's path is a regular file, so the load fails.
TEST_F(SettingsFiles, AFolderThatIsAFileCannotBeUsed) {
  write(root / "app", "not a folder");
  auto store = store_in(root / "app").load("settings.json");
  ASSERT_FALSE(store.has_value());
}

// `reload` reads the disk into the same store object handed out before. Reloading a name that was
// never loaded fails.
TEST_F(SettingsFiles, ReloadReadsTheFileAgain) {
  auto folder = root / "app";
  write(folder / "settings.json", R"({"format": "png"})");
  auto settings = store_in(folder);
  auto store = *settings.load("settings.json");
  write(folder / "settings.json", R"({"format": "jpg"})");
  ASSERT_TRUE(settings.reload("settings.json").has_value());
  EXPECT_EQ(store->get("format"), Json("jpg"));
  EXPECT_FALSE(settings.reload("not-loaded.json").has_value());
}

// Links are followed to their targets. Saves go through the link, keep the link itself, and keep
// the target's existing mode. A link to a missing file makes the file at the target, and temporary
// files are made beside the targets.
TEST_F(SettingsFiles, TheUsersLinkToADotfilesFolderIsReadAndWrittenThrough) {
  auto folder = root / "config" / "app";
  auto dotfiles = root / "dotfiles" / "app";
  write(dotfiles / "settings.json", R"({"format": "jpeg", "mine": 1})");
  ::chmod((dotfiles / "settings.json").c_str(), 0644);
  fs::create_directories(folder);
  // Relative, as stow makes them; absolute, to a file not there yet; a link to a link.
  fs::create_symlink("../../dotfiles/app/settings.json", folder / "settings.json");
  fs::create_symlink(dotfiles / "new.json", folder / "new.json");
  fs::create_symlink(folder / "settings.json", folder / "alias.json");
  auto settings = store_in(folder);

  auto store = settings.load("settings.json");
  ASSERT_TRUE(store.has_value()) << store.error();
  EXPECT_EQ((*store)->get("format"), Json("jpeg"));
  (*store)->set("format", "png");
  ASSERT_TRUE((*store)->save().has_value());
  EXPECT_TRUE(fs::is_symlink(folder / "settings.json"));
  EXPECT_EQ(Json::parse(read(dotfiles / "settings.json")), Json::parse(R"({"format": "png", "mine": 1})"));
  struct stat info{};
  ASSERT_EQ(::stat((dotfiles / "settings.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  auto fresh = settings.load("new.json");
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ((*fresh)->length(), 0u);
  (*fresh)->set("format", "png");
  ASSERT_TRUE((*fresh)->save().has_value());
  EXPECT_TRUE(fs::is_symlink(folder / "new.json"));
  EXPECT_EQ(Json::parse(read(dotfiles / "new.json")), Json::parse(R"({"format": "png"})"));

  auto alias = settings.load("alias.json");
  ASSERT_TRUE(alias.has_value()) << alias.error();
  EXPECT_EQ((*alias)->get("format"), Json("png"));
  // The temporary files were made beside the files they replaced, and are gone.
  EXPECT_EQ(names_in(dotfiles), (std::vector<std::string>{"new.json", "settings.json"}));
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"alias.json", "new.json", "settings.json"}));

  // A file behind the link that cannot be read is set aside where it is.
  write(dotfiles / "settings.json", "null");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(settings.reload("settings.json").has_value());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("it was moved to " + dotfiles.string() + "/settings.json.unreadable-"),
            std::string::npos);
  EXPECT_TRUE(fs::is_symlink(folder / "settings.json"));
}

// Each case below is refused with a reason instead of loading as empty: a link to a folder outside
// (even for a file that does not exist), a link into a world-writable sticky folder (mode 01777),
// and a link owned by another user. A folder that turns into a link after the load is refused at
// save time, and nothing is written outside. A link that stays inside the folder is followed.
TEST_F(SettingsFiles, NoLinkLeadsAStoreSomewhereUnsafe) {
  auto folder = root / "app";
  auto outside = root / "outside";
  auto open = root / "open";
  write(outside / "secret.json", R"({"secret": 1})");
  write(open / "planted.json", R"({"secret": 1})");
  ::chmod(open.c_str(), 01777);
  write(folder / "settings.json", R"({"format": "png"})");
  fs::create_symlink(outside, folder / "dirlink");
  fs::create_symlink(open / "planted.json", folder / "open.json");
  fs::create_symlink(outside / "secret.json", folder / "theirs.json");
  const bool root_user = ::getuid() == 0;
  // Giving a link to user 65534 needs root, so the ownership case exists only when running as
  // root.
  if (root_user) {
    ASSERT_EQ(::lchown((folder / "theirs.json").c_str(), 65534, 65534), 0);
  }
  fs::create_directories(folder / "later");
  fs::create_directories(folder / "sub");
  fs::create_symlink("../settings.json", folder / "sub" / "alias.json");
  auto settings = store_in(folder);

  // Reading: refused with a reason, never taken for an empty store.
  struct Case {
    std::string name, error;
  } cases[] = {
      {"dirlink/secret.json", "it leads out of " + folder.string() + " through a symbolic link"},
      {"dirlink/escaped.json", "it leads out of " + folder.string() + " through a symbolic link"},
      {"open.json", "it leads to " + (open / "planted.json").string() + ", in a folder other users can change"},
      {"theirs.json",
       "the symbolic link " + (folder / "theirs.json").string() + " may have been made by another user"},
  };
  for (const auto& c : cases) {
    // Without root the link is the tester's own, so this case cannot be set up.
    if (c.name == "theirs.json" && !root_user) continue;  // only root can give a link away
    auto store = settings.load(c.name);
    ASSERT_FALSE(store.has_value()) << c.name;
    EXPECT_EQ(store.error(), "cannot read " + (folder / c.name).string() + ": " + c.error);
  }
  // Writing through a folder that became a link after the load: refused, nothing written outside.
  auto escaped = settings.load("later/escaped.json");
  ASSERT_TRUE(escaped.has_value()) << escaped.error();
  fs::remove(folder / "later");
  fs::create_symlink(outside, folder / "later");
  (*escaped)->set("format", "png");
  auto saved = (*escaped)->save();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "cannot save later/escaped.json: cannot read " + (folder / "later/escaped.json").string() +
                               ": it leads out of " + folder.string() + " through a symbolic link");
  EXPECT_EQ(names_in(outside), std::vector<std::string>{"secret.json"});
  EXPECT_EQ(names_in(open), std::vector<std::string>{"planted.json"});
  // A link that stays inside the folder is followed.
  auto alias = settings.load("sub/alias.json");
  ASSERT_TRUE(alias.has_value()) << alias.error();
  EXPECT_EQ((*alias)->get("format"), Json("png"));
}

// The first load of a name removes regular files named "." + that name + "." + six letters and
// digits, also in subfolders. Other names, another file's temporaries and links with a matching
// name are kept.
TEST_F(SettingsFiles, TheFirstLoadRemovesWhatInterruptedSavesLeft) {
  auto folder = root / "app";
  write(folder / "settings.json", R"({"format": "png"})");
  // One MiB of `{` is removed unread, whatever it holds.
  write(folder / ".settings.json.Ab3dE9", std::string(1 << 20, '{'));
  write(folder / "sub" / ".x.json.q1W2e3", "{");
  // Not a temporary of this file, or not a file.
  write(folder / ".settings.json.bak", "{}");
  write(folder / ".other.json.Ab3dE9", "{}");
  fs::create_symlink(root / "elsewhere", folder / ".settings.json.Zz9Zz9");
  auto settings = store_in(folder);
  auto store = settings.load("settings.json");
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ((*store)->get("format"), Json("png"));
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{".other.json.Ab3dE9", ".settings.json.Zz9Zz9",
                                                        ".settings.json.bak", "settings.json", "sub"}));
  ASSERT_TRUE(settings.load("sub/x.json").has_value());
  EXPECT_EQ(names_in(folder / "sub"), std::vector<std::string>{});
}

// "../escape.json" is refused before the folder provider is ever called, so `asked` stays false.
TEST(StoreNames, ANameOutsideTheFolderIsRefusedBeforeTheFolderIsAsked) {
  bool asked = false;
  auto refused = XdgSettingsStore([&]() -> Result<fs::path> {
                   asked = true;
                   return fs::path("/tmp");
                 }).load("../escape.json");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "invalid store path \"../escape.json\": a file name inside the settings folder is expected");
  EXPECT_FALSE(asked);
}

// An absolute `XDG_CONFIG_HOME` is used as is; a relative or unset one falls back to
// `$HOME/.config`. Both variables are put back at the end, or unset if they were unset.
TEST(ConfigHome, FollowsXdgConfigHomeElseHome) {
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  std::optional<std::string> config = saved_config ? std::optional<std::string>(saved_config) : std::nullopt;
  std::optional<std::string> home = saved_home ? std::optional<std::string>(saved_home) : std::nullopt;

  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/custom/config", 1);
  EXPECT_EQ(xdg_config_home(), fs::path("/custom/config"));
  // A relative value is to be ignored.
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(xdg_config_home(), fs::path("/home/someone/.config"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(xdg_config_home(), fs::path("/home/someone/.config"));

  if (config) ::setenv("XDG_CONFIG_HOME", config->c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
  if (home) ::setenv("HOME", home->c_str(), 1);
  else ::unsetenv("HOME");
}

// Each argument is wrapped in double quotes. Inside them, a backslash goes before `"`, `` ` ``,
// `$` and `\`, and then every backslash is doubled, so `"` becomes `\\"` and `\` becomes `\\\\`.
// `%` is doubled, newline and tab become `\n` and `\t`, and the other shell characters stay as
// they are.
TEST(DesktopExec, QuotesEachArgumentAsTheDesktopEntrySpecAsks) {
  struct Case {
    const char* argument;
    const char* exec;
  } cases[] = {
      {"/usr/bin/vellumin", R"("/usr/bin/vellumin")"},
      {"/opt/Vellumin App/vellumin", R"("/opt/Vellumin App/vellumin")"},
      // Inside the quotes '"', '`', '$' and '\' take a backslash; the string
      // escapes then double every backslash.
      {R"(/opt/a"b)", R"("/opt/a\\"b")"},
      {"/opt/a`b", R"("/opt/a\\`b")"},
      {"/opt/$HOME/v", R"("/opt/\\$HOME/v")"},
      {R"(/opt/a\b)", R"("/opt/a\\\\b")"},
      // '%' would start a field code.
      {"/opt/100%/v", R"("/opt/100%%/v")"},
      {"/opt/a;b&c|d<e>f*g?h#i(j)k~l'm", R"("/opt/a;b&c|d<e>f*g?h#i(j)k~l'm")"},
      {"/opt/line\nbreak", R"("/opt/line\nbreak")"},
      {"/opt/tab\there", R"("/opt/tab\there")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.argument), c.exec) << c.argument;
}

using AutostartEntry = TempFolder;

// `enable` writes this exact entry at mode 0644 with the Exec path quoted. Enabling twice still
// leaves one file. `disable` removes the entry, and disabling again succeeds.
TEST_F(AutostartEntry, EnableWritesTheEntryAndDisableRemovesIt) {
  auto entry = root / "config" / "autostart" / "org.example.app.desktop";
  auto autostart = make_xdg_autostart([&]() -> Result<AutostartTarget> {
    return AutostartTarget{entry, "Vellumin", "/opt/Vellumin App/vellumin"};
  });
  EXPECT_EQ(autostart->is_enabled(), Result<bool>(false));
  ASSERT_TRUE(autostart->enable().has_value());
  EXPECT_EQ(autostart->is_enabled(), Result<bool>(true));
  EXPECT_EQ(read(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Vellumin\n"
            "Comment=Starts Vellumin at log-on\n"
            "Exec=\"/opt/Vellumin App/vellumin\"\n"
            "Terminal=false\n"
            "StartupNotify=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  struct stat info{};
  ASSERT_EQ(::stat(entry.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_TRUE(autostart->enable().has_value());
  EXPECT_EQ(names_in(entry.parent_path()), std::vector<std::string>{"org.example.app.desktop"});

  ASSERT_TRUE(autostart->disable().has_value());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(autostart->is_enabled(), Result<bool>(false));
  // Disabling what is not enabled is not an error.
  EXPECT_TRUE(autostart->disable().has_value());
}

// A file where the autostart folder belongs makes `enable` fail with "autostart" in the message.
// An error from the target provider is passed through unchanged by `is_enabled`.
TEST_F(AutostartEntry, ReportsWhyItCannotWrite) {
  write(root / "config" / "autostart", "a file where the folder should be");
  auto autostart = make_xdg_autostart([&]() -> Result<AutostartTarget> {
    return AutostartTarget{root / "config" / "autostart" / "x.desktop", "Vellumin", "/usr/bin/vellumin"};
  });
  auto enabled = autostart->enable();
  ASSERT_FALSE(enabled.has_value());
  EXPECT_NE(enabled.error().find("autostart"), std::string::npos) << enabled.error();

  auto unknown = make_xdg_autostart([]() -> Result<AutostartTarget> { return fail("no identifier yet"); });
  EXPECT_EQ(unknown->is_enabled().error(), "no identifier yet");
}

TEST(RunningExecutable, IsThisTestProgram) {
  auto exe = running_executable();
  ASSERT_TRUE(exe.has_value());
  // The file name must be this test binary's name.
  EXPECT_EQ(exe->filename(), "vellumin_x11_tests");
}

using RunningProgram = TempFolder;

// A program that runs from `path` until killed.
pid_t start_from(const fs::path& path) {
  // The child runs the file at `path` with the argument 30. If exec fails, the child leaves with
  // `_exit(127)`, skipping the parent's exit handlers. The parent gets the pid, or -1 if the fork
  // failed.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(path.c_str(), path.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Both files are copies of `sleep`. One is really named with the " (deleted)" suffix that Linux
// adds to `/proc/<pid>/exe` once a running program's file is removed, so that suffix in the name
// alone must not read as removed.
TEST_F(RunningProgram, AFileRemovedOrReplacedWhileItRunsIsNotTakenForIt) {
  auto program = root / "prog";
  auto named = root / "prog (deleted)";
  fs::copy_file("/bin/sleep", program);
  fs::copy_file("/bin/sleep", named);
  pid_t running = start_from(program), really_named = start_from(named);
  ASSERT_GT(running, 0);
  ASSERT_GT(really_named, 0);
  auto link = [](pid_t pid) { return fs::path("/proc") / std::to_string(pid) / "exe"; };
  // The exec has happened once the link names the copy.
  for (int i = 0; i < 500 && fs::read_symlink(link(running)) != program; ++i) ::usleep(10000);
  EXPECT_EQ(executable_behind(link(running)), Result<fs::path>(program));
  const std::string gone = "the running program's file " + program.string() +
                           " was replaced or removed since it started; start the program again";
  // After removal, and after a new copy at the same path, the answer is the same error, because
  // the new file is not the one running.
  fs::remove(program);
  EXPECT_EQ(executable_behind(link(running)), Result<fs::path>(fail(gone)));
  // A new file at the old path is another program.
  fs::copy_file("/bin/sleep", program);
  EXPECT_EQ(executable_behind(link(running)), Result<fs::path>(fail(gone)));
  // A file really named so is the program.
  for (int i = 0; i < 500 && fs::read_symlink(link(really_named)) != named; ++i) ::usleep(10000);
  EXPECT_EQ(executable_behind(link(really_named)), Result<fs::path>(named));
  // Both children are killed and reaped so none outlives the test.
  for (pid_t pid : {running, really_named}) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace
}  // namespace vellumin
